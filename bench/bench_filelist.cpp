// BuildFileList over a tree of 20000 files (200 folders of 100 files), against a plain recursive
// walk with std::filesystem collecting names and sizes, and against the same walk with Qt's
// QDirIterator collecting what an inventory entry needs (name, size, local last-write time).

#include "RatioReporter.h"

#include "update/FileInventory.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int Folders = 200;
constexpr int FilesPerFolder = 100;
// 200 folders of 100 files give 20000.
constexpr int TotalFiles = Folders * FilesPerFolder;

struct TTree
{
    QTemporaryDir Dir;

    TTree()
    {
        // Every file holds 64 bytes, so the size each walk collects is 64 for every file.
        const QByteArray content(64, 'x');
        for (int d = 0; d < Folders; ++d) {
            const QString folder = QStringLiteral("Folder%1").arg(d, 3, 10, QLatin1Char('0'));
            QDir(Dir.path()).mkdir(folder);
            for (int f = 0; f < FilesPerFolder; ++f) {
                // Half the names end in ".dat", half in ".Txt", a few have no dot.
                QString name = QStringLiteral("File%1").arg(f, 3, 10, QLatin1Char('0'));
                // f = 9, 19, ..., 99 stay without a dot; of the other 90, the 40 odd ones get .dat
                // and the 50 even ones get .Txt.
                if (f % 10 != 9)
                    name += f % 2 ? QStringLiteral(".dat") : QStringLiteral(".Txt");
                QFile file(Dir.path() + '/' + folder + '/' + name);
                if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
                    std::exit(1);
                }
            }
        }
    }
};

// Built on first use, so the tree is created once and shared by all four benchmarks; QTemporaryDir
// removes it at exit.
TTree& Tree()
{
    static TTree tree;
    return tree;
}

// A wrong count turns the run into an error, which TRatioReporter leaves out of its ratios.
void CheckCount(benchmark::State& AState, qsizetype ACount, qsizetype AExpected)
{
    if (ACount != AExpected)
        AState.SkipWithError("unexpected number of files");
}

void BuildList(benchmark::State& AState, const QStringList& AMasks, int AExpected)
{
    const QString root = Tree().Dir.path();
    for (auto _ : AState) {
        // A fresh TFilesList in each iteration, so every pass builds the list from scratch.
        TFilesList list;
        list.BuildFileList(AMasks, root);
        CheckCount(AState, list.Count(), AExpected);
        benchmark::DoNotOptimize(list.GetData(0));
    }
    AState.SetItemsProcessed(AState.iterations() * AExpected);
}

void BM_BuildFileList_StarDotStar(benchmark::State& AState)
{
    // The expected 20000 includes the 2000 names without a dot, so the check requires this mask to
    // match them as well.
    BuildList(AState, {QStringLiteral("*\\*.*")}, TotalFiles);
}

void BM_BuildFileList_TwoMasks(benchmark::State& AState)
{
    // Wildcard patterns at both levels: the matcher's general path, not the "*.*" shortcut.
    BuildList(AState, {QStringLiteral("folder1??\\*.DAT"), QStringLiteral("F*\\file[0-4]*.txt")},
              100 * 40 + Folders * 50);
}

void BM_StdFilesystemWalk(benchmark::State& AState)
{
    const std::filesystem::path root = Tree().Dir.path().toStdString();
    for (auto _ : AState) {
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // Only regular files are kept, so the 200 folders themselves do not count toward
            // 20000.
            if (entry.is_regular_file())
                files.emplace_back(entry.path().filename().string(), entry.file_size());
        }
        CheckCount(AState, static_cast<qsizetype>(files.size()), TotalFiles);
        benchmark::DoNotOptimize(files.data());
    }
    AState.SetItemsProcessed(AState.iterations() * TotalFiles);
}

void BM_QDirIteratorWalk(benchmark::State& AState)
{
    const QString root = Tree().Dir.path();
    for (auto _ : AState) {
        struct TEntry
        {
            QString Name;
            qint64 Size;
            QDateTime Time;
        };
        std::vector<TEntry> files;
        // QDir::Files lists no folders, Subdirectories makes the iterator descend, and Hidden and
        // System keep such files in the list.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            // lastModified gives local time, as the inventory entry needs.
            files.push_back({info.fileName(), info.size(), info.lastModified()});
        }
        CheckCount(AState, static_cast<qsizetype>(files.size()), TotalFiles);
        benchmark::DoNotOptimize(files.data());
    }
    AState.SetItemsProcessed(AState.iterations() * TotalFiles);
}

BENCHMARK(BM_BuildFileList_StarDotStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFileList_TwoMasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFilesystemWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QDirIteratorWalk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Each pair is (measured, baseline), and all three are set against the std::filesystem walk.
    TRatioReporter reporter({{"BM_BuildFileList_StarDotStar", "BM_StdFilesystemWalk"},
                             {"BM_BuildFileList_TwoMasks", "BM_StdFilesystemWalk"},
                             {"BM_QDirIteratorWalk", "BM_StdFilesystemWalk"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
