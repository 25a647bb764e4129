// What making the staged files of an update durable costs, on the shape of a large installation
// (2000 files of about 100 KiB, 200 MB in all, in 40 folders), each way measured in the same run:
//
//   none        the files written and closed, nothing flushed (the baseline);
//   fdatasync   each file flushed with fdatasync before it is closed;
//   syncfs      one syncfs of the file system after all were written (what the commit does);
//   hint+syncfs each file's writeback started (sync_file_range SYNC_FILE_RANGE_WRITE, which does
//               not wait) after it is written, then one syncfs: the disk works while the next
//               files are written.
//
// The summary prints each way's mean wall time and its ratio to the baseline. Everything lives in
// one temporary folder under $TMPDIR (the file system the updater's program folders are on, in a
// usual set-up), removed at the end.

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum TWay { wayNone, wayFdatasync, waySyncfs, wayHintSyncfs };
const char* const WayNames[] = {"none", "fdatasync", "syncfs", "hint+syncfs"};

constexpr int FileCount = 2000;
constexpr int FolderCount = 40;
constexpr size_t AverageSize = 100 * 1024;

std::unique_ptr<QTemporaryDir> Root;
std::vector<char> Content;
std::map<std::string, double> Means;

void WriteFiles(const std::string& AFolder, TWay AWay)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> size(AverageSize / 2, AverageSize * 3 / 2);
    for (int i = 0; i < FileCount; ++i) {
        const std::string name =
            AFolder + "/d" + std::to_string(i % FolderCount) + "/f" + std::to_string(i) + ".~new";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(name.c_str());
            std::exit(1);
        }
        const size_t bytes = size(random);
        if (write(fd, Content.data(), bytes) != static_cast<ssize_t>(bytes))
            std::exit(1);
        if (AWay == wayFdatasync)
            fdatasync(fd);
        else if (AWay == wayHintSyncfs)
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
    }
    if (AWay == waySyncfs || AWay == wayHintSyncfs) {
        const int folder = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        syncfs(folder);
        close(folder);
    }
}

void BM_DurableFlush(benchmark::State& AState, TWay AWay)
{
    const std::string folder = Root->filePath(QString::fromLatin1(WayNames[AWay])).toStdString();
    double total = 0;
    int runs = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        QDir(QString::fromStdString(folder)).removeRecursively();
        for (int d = 0; d < FolderCount; ++d)
            QDir().mkpath(QString::fromStdString(folder + "/d" + std::to_string(d)));
        // Nothing of the last run waits to be written when the timing starts.
        sync();
        AState.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        WriteFiles(folder, AWay);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        AState.SetIterationTime(wall);
        total += wall;
        ++runs;
    }
    Means[WayNames[AWay]] = total / runs;
    QDir(QString::fromStdString(folder)).removeRecursively();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Root =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_flush_XXXXXX"));
    Content.resize(AverageSize * 2);
    std::mt19937 random(3);
    for (char& byte : Content)
        byte = static_cast<char>(random());
    for (int w = wayNone; w <= wayHintSyncfs; ++w)
        benchmark::RegisterBenchmark((std::string("BM_DurableFlush/") + WayNames[w]).c_str(),
                                     BM_DurableFlush, static_cast<TWay>(w))
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-12s %10s %10s\n", "way", "wall ms", "x none");
    for (const char* way : WayNames)
        std::printf("%-12s %10.1f %9.2fx\n", way, Means[way] * 1000, Means[way] / Means["none"]);
    return 0;
}
