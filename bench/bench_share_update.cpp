// The shared-folder update of a whole installation, next to `rsync -a --delete` (alone, and with
// a flush of the file system after it) and `cp -a` on the same trees, in three cases: the first
// full copy into an empty folder, a run that finds no change, and a run after 10% of the files
// changed. Two installation shapes, about 2000 files of 200 MB in all and 20000 small files, and
// the no-change case of 200000 tiny files, whose cost per file is printed beside the other two.
//
// Each tool works on its own client folder. The changed case alternates between two versions of
// the share (B differs from A in every tenth file, the rest are hard links to A's files), so
// every iteration changes 10% of the files. Wall time and CPU time (this process for the engine,
// the child processes for the tools) are measured around each run; the summary prints every case
// as a ratio to rsync. Before each run everything written so far is flushed (outside the timing),
// so that the updater's durable commit pays for its own writes only. Everything lives in one
// temporary folder, removed at the end.
//
// "engine+signed" is the engine with a trust file: share A carries a signed release (its manifest
// written here, signed by the minisign program), the engine checks the signature, hashes every
// file it copies and lists nothing of the share; a desktop that is up to date reads the manifest
// and its signature only. It runs the first copy and the no-change case (the changed case would
// alternate between two releases, one of them a rollback). Without minisign it is left out.

#include "common/ReleaseManifest.h"
#include "common/Sha256.h"
#include "runtime/AppGlobals.h"
#include "update/SignedRelease.h"
#include "update/UpdateFromShare.h"
#include "update/UpdaterParams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct TShape
{
    const char* Name;
    int Files;
    int Folders;
    qint64 AverageSize;
    // Only the no-change case: how the cost of a run grows with the number of files.
    bool NoChangeOnly;
};

const TShape Shapes[] = {
    {"large", 2000, 40, 100 * 1024, false}, // about 200 MB
    {"small", 20000, 200, 1024, false},     // about 20 MB
    {"huge", 200000, 2000, 128, true},      // 200000 files, about 25 MB
};

enum TCase { caseFirst, caseNoChange, caseChanged };
const char* const CaseNames[] = {"first", "nochange", "changed10"};
// "rsync+sync" is rsync followed by a flush of the client's file system: what rsync costs when,
// like the updater, it must not return before its writes are on the disk.
enum TTool { toolEngine, toolRsync, toolRsyncSync, toolCp, toolEngineSigned };
const char* const ToolNames[] = {"engine", "rsync", "rsync+sync", "cp", "engine+signed"};

// Whether the minisign program signed share A of each shape (made with the shares).
bool Signing = false;

std::unique_ptr<QTemporaryDir> Root;

QString RootPath(const QString& ARelative)
{
    return Root->path() + QLatin1Char('/') + ARelative;
}

void Fail(const QString& AText)
{
    std::fprintf(stderr, "%s\n", qPrintable(AText));
    std::exit(1);
}

void WriteFile(const QString& APath, const QByteArray& AContent, time_t ATime)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
        Fail(QStringLiteral("cannot write ") + APath);
    file.close();
    const struct timespec times[2] = {{ATime, 0}, {ATime, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0);
}

QString FileName(const TShape& AShape, int AIndex)
{
    return QStringLiteral("dir%1/file%2.bin")
        .arg(AIndex % AShape.Folders, 3, 10, QLatin1Char('0'))
        .arg(AIndex, 5, 10, QLatin1Char('0'));
}

// Share A of the shape and share B, which differs from A in every tenth file.
void BuildShares(const TShape& AShape)
{
    const QString a = RootPath(QStringLiteral("%1/shareA").arg(AShape.Name));
    const QString b = RootPath(QStringLiteral("%1/shareB").arg(AShape.Name));
    std::mt19937 random(12345);
    std::uniform_int_distribution<qint64> size(AShape.AverageSize / 2, AShape.AverageSize * 3 / 2);
    for (int d = 0; d < AShape.Folders; ++d) {
        const QString folder = QStringLiteral("dir%1").arg(d, 3, 10, QLatin1Char('0'));
        QDir().mkpath(a + QLatin1Char('/') + folder);
        QDir().mkpath(b + QLatin1Char('/') + folder);
    }
    // An update installs a new server-interface library only when it loads.
#ifdef SERVER_LIBRARY
    QFile library(QStringLiteral(SERVER_LIBRARY));
    if (!library.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read the sample library ") + library.fileName());
    WriteFile(a + QStringLiteral("/servintf.dll"), library.readAll(), 1600000000);
#else
    WriteFile(a + QStringLiteral("/servintf.dll"), "interface", 1600000000);
#endif
    link(QFile::encodeName(a + QStringLiteral("/servintf.dll")).constData(),
         QFile::encodeName(b + QStringLiteral("/servintf.dll")).constData());
    for (int i = 0; i < AShape.Files; ++i) {
        const QString name = FileName(AShape, i);
        QByteArray content(size(random), Qt::Uninitialized);
        for (qsizetype k = 0; k < content.size(); k += 64)
            content[k] = static_cast<char>(random());
        WriteFile(a + QLatin1Char('/') + name, content, 1600000000 + i);
        if (AShape.NoChangeOnly)
            continue;
        if (i % 10 == 0) {
            content[0] = static_cast<char>(content[0] + 1);
            WriteFile(b + QLatin1Char('/') + name, content, 1700000000 + i);
        } else if (link(QFile::encodeName(a + QLatin1Char('/') + name).constData(),
                        QFile::encodeName(b + QLatin1Char('/') + name).constData()) != 0) {
            Fail(QStringLiteral("cannot link ") + name);
        }
    }
}

bool RunProgramQuietly(const std::vector<std::string>& AArguments);

// The release of share A: its manifest (sizes and SHA-256 of every file) and minisign's
// signature, by the key that the trust file in the temporary folder holds.
void SignShare(const QString& AShare)
{
    const QString keys = RootPath(QStringLiteral("keys"));
    if (!QFile::exists(keys + QStringLiteral("/release.key"))) {
        QDir().mkpath(keys);
        if (!RunProgramQuietly({"minisign", "-G", "-W", "-p", (keys + "/release.pub").toStdString(),
                                "-s", (keys + "/release.key").toStdString()}))
            return;
        QFile::copy(keys + QStringLiteral("/release.pub"), keys + QStringLiteral("/trusted-keys"));
    }
    QByteArray sizes;
    QByteArray digests;
    QStringList files;
    for (const QString& folder : QDir(AShare).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& name : QDir(AShare + '/' + folder).entryList(QDir::Files))
            files.append(folder + '/' + name);
    }
    files.append(QStringLiteral("servintf.dll"));
    files.sort();
    for (const QString& name : files) {
        QFile file(AShare + '/' + name);
        if (!file.open(QIODevice::ReadOnly))
            Fail(QStringLiteral("cannot read ") + name);
        const QByteArray content = file.readAll();
        sizes += "# size " + QByteArray::number(content.size()) + ' ' + name.toUtf8() + '\n';
        digests += TSha256::Of(content).toHex() + "  " + name.toUtf8() + '\n';
    }
    const QString manifest = AShare + '/' + ReleaseManifestName;
    QFile out(manifest);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(sizes + digests) != sizes.size() + digests.size())
        Fail(QStringLiteral("cannot write ") + manifest);
    out.close();
    TReleaseInfo info;
    info.Sequence = 1;
    info.Channel = QStringLiteral("bench");
    info.Expires = QDateTime::currentDateTimeUtc().addDays(1);
    Signing =
        RunProgramQuietly({"minisign", "-S", "-s", (keys + "/release.key").toStdString(), "-m",
                           manifest.toStdString(), "-t", FormatReleaseInfo(info).toStdString()});
}

bool RunProgramQuietly(const std::vector<std::string>& AArguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : AArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void RunProgram(const std::vector<std::string>& AArguments)
{
    if (!RunProgramQuietly(AArguments))
        Fail(QStringLiteral("%1 failed").arg(QString::fromStdString(AArguments[0])));
}

void RunTool(TTool ATool, const QString& AShare, const QString& AClient)
{
    switch (ATool) {
    case toolEngine:
    case toolEngineSigned: {
        // Without the trust file the engine runs unsigned, as on a desktop that has none.
        qputenv("CLIENTUPDATER_TRUST_FILE",
                RootPath(ATool == toolEngineSigned ? QStringLiteral("keys/trusted-keys")
                                                   : QStringLiteral("keys/none"))
                    .toUtf8());
        TUpdateEngine::SetExePath(AClient);
        TUpdateFromShare engine(AShare, false);
        engine.Update({QStringLiteral("ALL")});
        break;
    }
    case toolRsync:
        RunProgram({"rsync", "-a", "--delete", (AShare + QLatin1Char('/')).toStdString(),
                    (AClient + QLatin1Char('/')).toStdString()});
        break;
    case toolRsyncSync: {
        RunTool(toolRsync, AShare, AClient);
        const int folder = open(QFile::encodeName(AClient).constData(), O_RDONLY | O_DIRECTORY);
        if (folder < 0 || syncfs(folder) != 0)
            Fail(QStringLiteral("cannot flush ") + AClient);
        close(folder);
        break;
    }
    case toolCp:
        RunProgram({"cp", "-a", (AShare + QStringLiteral("/.")).toStdString(),
                    (AClient + QLatin1Char('/')).toStdString()});
        break;
    }
}

double CpuSeconds(int AWho)
{
    struct rusage usage = {};
    getrusage(AWho, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TFigure
{
    double Wall = 0;
    double Cpu = 0;
};
// Mean seconds per run, by "shape/case/tool".
std::map<std::string, TFigure> Figures;

void BM_ShareUpdate(benchmark::State& AState, const TShape* AShape, TCase ACase, TTool ATool)
{
    // Built on first use, so that a filter that leaves a shape out does not pay for its files.
    static std::set<const TShape*> built;
    if (built.insert(AShape).second) {
        BuildShares(*AShape);
        SignShare(RootPath(QStringLiteral("%1/shareA").arg(AShape->Name)));
    }
    if (ATool == toolEngineSigned && !Signing) {
        AState.SkipWithError("minisign could not sign the share");
        return;
    }
    const QString base = RootPath(QString::fromLatin1(AShape->Name));
    const QString shareA = base + QStringLiteral("/shareA");
    const QString shareB = base + QStringLiteral("/shareB");
    const QString client =
        base + QStringLiteral("/client_%1_%2").arg(CaseNames[ACase], ToolNames[ATool]);
    QDir(client).removeRecursively();
    QDir().mkpath(client);
    if (ACase != caseFirst) {
        RunTool(toolRsync, shareA, client);
        // The first signed run over a copy it did not install hashes the installed files once;
        // the runs measured know them from what it recorded.
        if (ATool == toolEngineSigned)
            RunTool(ATool, shareA, client);
    }

    TFigure total;
    int runs = 0;
    bool atA = true;
    for (auto _ : AState) {
        AState.PauseTiming();
        if (ACase == caseFirst) {
            QDir(client).removeRecursively();
            QDir().mkpath(client);
        }
        // Nothing written before (the shares, another tool's run) waits for the disk when the
        // timing starts: the updater's flush before its commit pays for its own writes only.
        sync();
        AState.ResumeTiming();
        const QString share = ACase == caseChanged ? (atA ? shareB : shareA) : shareA;
        atA = !atA;
        const int who =
            ATool == toolEngine || ATool == toolEngineSigned ? RUSAGE_SELF : RUSAGE_CHILDREN;
        const double cpu = CpuSeconds(who);
        const auto start = std::chrono::steady_clock::now();
        // Markers for a system call trace (scripts/share-calls.sh): what lies between them is the
        // measured run.
        access("/.bench-run-begin", F_OK);
        RunTool(ATool, share, client);
        access("/.bench-run-end", F_OK);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total.Wall += wall;
        total.Cpu += CpuSeconds(who) - cpu;
        ++runs;
        AState.SetIterationTime(wall);
    }
    Figures[std::string(AShape->Name) + '/' + CaseNames[ACase] + '/' + ToolNames[ATool]] = {
        total.Wall / runs, total.Cpu / runs};
    AState.counters["cpu_ms"] = total.Cpu / runs * 1000;
    QDir(client).removeRecursively();
}

void PrintSummary()
{
    std::printf("\n%-8s %-10s %-10s %10s %10s %9s %9s %12s\n", "shape", "case", "tool", "wall ms",
                "cpu ms", "wall/rsync", "cpu/rsync", "wall/durable");
    for (const TShape& shape : Shapes) {
        for (const char* kase : CaseNames) {
            const std::string prefix = std::string(shape.Name) + '/' + kase + '/';
            const auto rsync = Figures.find(prefix + "rsync");
            const auto durable = Figures.find(prefix + "rsync+sync");
            for (const char* tool : ToolNames) {
                const auto figure = Figures.find(prefix + tool);
                if (figure == Figures.end() || rsync == Figures.end() || durable == Figures.end())
                    continue;
                std::printf("%-8s %-10s %-10s %10.1f %10.1f %9.2fx %9.2fx %11.2fx\n", shape.Name,
                            kase, tool, figure->second.Wall * 1000, figure->second.Cpu * 1000,
                            figure->second.Wall / rsync->second.Wall,
                            rsync->second.Cpu > 0 ? figure->second.Cpu / rsync->second.Cpu : 0.0,
                            figure->second.Wall / durable->second.Wall);
            }
        }
    }
    // A run that finds no change should cost the same per file at every size.
    std::printf("\nno change, wall time per file:");
    for (const TShape& shape : Shapes) {
        const std::string prefix = std::string(shape.Name) + "/nochange/";
        const auto engine = Figures.find(prefix + "engine");
        const auto rsync = Figures.find(prefix + "rsync");
        if (engine != Figures.end() && rsync != Figures.end())
            std::printf("  %d files: engine %.2f us, rsync %.2f us;", shape.Files,
                        engine->second.Wall * 1e6 / shape.Files,
                        rsync->second.Wall * 1e6 / shape.Files);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Root =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_share_XXXXXX"));
    if (!Root->isValid())
        Fail(QStringLiteral("no temporary folder"));

    // The updater's settings in the temporary folder; one resource over the whole tree.
    qputenv("XDG_CONFIG_HOME", RootPath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_STATE_HOME", RootPath(QStringLiteral("state")).toUtf8());
    TUpdaterParams::Init();
    UpdaterParams->SetResData(QStringLiteral(
        "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM>"
        "<ITEM PATH=\"*.*\"/><ITEM PATH=\"*\\*.*\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>"));

    for (const TShape& shape : Shapes) {
        for (int c = caseFirst; c <= caseChanged; ++c) {
            if (shape.NoChangeOnly && c != caseNoChange)
                continue;
            for (int t = toolEngine; t <= toolEngineSigned; ++t) {
                if (shape.NoChangeOnly && t == toolCp)
                    continue;
                if (t == toolEngineSigned && c == caseChanged)
                    continue;
                const std::string name = std::string("BM_ShareUpdate/") + shape.Name + '/' +
                                         CaseNames[c] + '/' + ToolNames[t];
                benchmark::RegisterBenchmark(name.c_str(), BM_ShareUpdate, &shape,
                                             static_cast<TCase>(c), static_cast<TTool>(t))
                    ->Iterations(c == caseFirst ? 3 : 4)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    UpdaterParams.reset();
    Root.reset();
    return 0;
}
