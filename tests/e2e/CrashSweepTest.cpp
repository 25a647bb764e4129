// The built "updater.exe" killed with SIGKILL at each file-changing system call of an update, for
// both engines: the shared folder (kind 1) and the application server (kind 2, the reference
// server serving the same distribution). strace's syscall tampering delivers the kill: a
// reference run lists the updater's own calls that change the program folder (creating opens,
// renames, removals, folder creation, flushes), then each one is the kill point of a run of its
// own ("-e inject=<call>:signal=SIGKILL:when=<n>", counted per call and per thread).
//
// After each kill the client must still be able to start: "MainController.exe" is there and every
// file of the installation holds its old or its new content, whole. Then the updater is started
// again, as the client would: it recovers what the killed run left, updates, and the folder ends
// with exactly the new set, nothing staged, no journal, and the client started.
//
// The reference run's trace also shows the order of flushes and renames: every staged content and
// the journal are flushed before the first rename of the commit, and no old ".~del" file is
// removed before the folder that received the new names was flushed.
//
// The signed cases sweep the same update as a signed release: a trust file names the key, the
// share (the server's distribution too) carries the release's manifest and signature. The
// installed state the updater records beside the user's state is swept as well: a kill while it
// is written, or a record left by a run killed before its commit, must never make the next start
// take a half-updated folder for up to date.
//
// The programs run on Qt's offscreen platform: nothing here waits for a window.

#include "DemoSetup.h"
#include "Polling.h"
#include "ReleaseSigning.h"
#include "UpdaterRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <utility>

namespace {

// The sweep runs in the sanitizer build too, where each run is several times slower: there only
// every third kill point of a sweep is taken.
#if defined(__SANITIZE_ADDRESS__)
constexpr int SanitizerSampling = 3;
#else
constexpr int SanitizerSampling = 1;
#endif

constexpr int RunTimeoutMs = 60000;

// The calls that change the program folder, as strace names them.
const QStringList KillCalls = {
    QStringLiteral("openat"),    QStringLiteral("rename"),   QStringLiteral("renameat"),
    QStringLiteral("renameat2"), QStringLiteral("unlink"),   QStringLiteral("unlinkat"),
    QStringLiteral("mkdir"),     QStringLiteral("rmdir"),    QStringLiteral("fsync"),
    QStringLiteral("fdatasync"), QStringLiteral("syncfs"),   QStringLiteral("copy_file_range"),
    QStringLiteral("write"),     QStringLiteral("pwrite64"), QStringLiteral("linkat")};

struct TEngineCase
{
    const char* Name;
    const char* UpdateKind;
    bool FromServer;
    // Every how many kill points one is taken: a server run (its tasks, its downloads) takes
    // several times as long as a share run.
    int SampleEvery;
    // With a trust file and a signed release.
    bool Signed;

    friend void PrintTo(const TEngineCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }
};

std::string CaseName(const ::testing::TestParamInfo<TEngineCase>& AInfo)
{
    return AInfo.param.Name;
}

// One system call of a trace.
struct TCall
{
    int Pid = 0;
    QString Name;
    QString Arguments;
    QString Result;
};

// The calls of an strace log ("-f -y -o"), in order; an interrupted call is taken where it began.
QList<TCall> ReadTrace(const QString& AFile)
{
    static const QRegularExpression line(QStringLiteral("^(\\d+) +(\\w+)\\((.*)$"));
    QFile file(AFile);
    QList<TCall> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (!match.hasMatch())
            continue;
        TCall call;
        call.Pid = match.captured(1).toInt();
        call.Name = match.captured(2);
        const QString rest = match.captured(3);
        const qsizetype equals = rest.lastIndexOf(QStringLiteral(") = "));
        call.Arguments = equals < 0 ? rest : rest.left(equals);
        call.Result = equals < 0 ? QString() : rest.mid(equals + 4);
        calls.append(call);
    }
    return calls;
}

// The quoted strings of a call's arguments (the names it takes), or with ADescriptors the paths
// strace shows for its descriptors too.
QStringList PathsOf(const TCall& ACall, bool ADescriptors = false)
{
    static const QRegularExpression path(QStringLiteral("\"([^\"]*)\"|<([^>]*)>"));
    QStringList paths;
    auto it = path.globalMatch(ACall.Arguments);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.hasCaptured(1))
            paths.append(match.captured(1));
        else if (ADescriptors)
            paths.append(match.captured(2));
    }
    return paths;
}

class CrashSweepTest : public ::testing::TestWithParam<TEngineCase>
{
protected:
    void SetUp() override
    {
        FStrace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        ASSERT_FALSE(FStrace.isEmpty()) << "strace is missing (scripts/install-deps.sh)";
        QString error;
        const QByteArray extra =
            GetParam().FromServer ? "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n"
                                  : QByteArray();
        const QString config =
            FSetup.WriteServerConfig(QString::fromLatin1(GetParam().UpdateKind),
                                     FSetup.ShareFolder(), E2e::ResourcesWithPlugins, extra);
        ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
            << error.toStdString();
        const QByteArray settings = TDemoSetup::SettingsFor(FServer.Port());

        // The distribution: the standard one, plus changed libraries, a bigger one over several
        // download parts and a plug-in in a new folder.
        FSetup.LayOutDistribution(settings);
        FSetup.LayOutInstallation(settings, QStringLiteral(UPDATER_EXE));
        for (int i = 1; i <= 4; ++i) {
            const QString name = QStringLiteral("Data%1.dll").arg(i);
            Write(FSetup.ShareFile(name), "data of 5.2, " + QByteArray::number(i));
            Write(FSetup.ProgramFile(name), "old data of 5.1, " + QByteArray::number(i));
        }
        Write(FSetup.ShareFile(QStringLiteral("Viewer.dll")), QByteArray(250000, 'n'));
        Write(FSetup.ProgramFile(QStringLiteral("Viewer.dll")), QByteArray(240000, 'o'));
        Write(FSetup.ShareFile(QStringLiteral("plugins/Chart.dll")), "chart plug-in");
        if (GetParam().Signed) {
            const QString signing = FSetup.ServerFolder() + QStringLiteral("/signing");
            const E2e::TSigningKey key = E2e::MakeSigningKey(signing, QStringLiteral("release"));
            FTrustFile = signing + QStringLiteral("/trusted-keys");
            E2e::WriteTrustFile(FTrustFile, {key});
            E2e::SignFolder(FSetup.ShareFolder(), key, 1);
        }
        FStateHome = FSetup.ServerFolder() + QStringLiteral("/state");

        // The template every run starts from, and the contents each name may hold.
        FTemplate = FSetup.ProgramFolder() + QStringLiteral(".template");
        std::filesystem::rename(FSetup.ProgramFolder().toStdString(), FTemplate.toStdString());
        FOld = TakeFolderSnapshot(FTemplate);
        FNew = TakeFolderSnapshot(FSetup.ShareFolder());
        FNew[QStringLiteral("updater.exe")] = FOld.value(QStringLiteral("updater.exe"));
        FProgram = QFileInfo(FTemplate).absolutePath() + QStringLiteral("/program");
    }

    static void Write(const QString& AFile, const QByteArray& AContent)
    {
        QDir().mkpath(QFileInfo(AFile).absolutePath());
        QFile file(AFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(AContent), AContent.size());
    }

    // The outdated installation again, as hard links to the template's files (the update never
    // writes into an installed file, it only renames and removes names).
    void ResetProgram(const QString& AFrom = QString())
    {
        std::filesystem::remove_all(FProgram.toStdString());
        std::filesystem::copy((AFrom.isEmpty() ? FTemplate : AFrom).toStdString(),
                              FProgram.toStdString(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::create_hard_links);
        FCanonicalProgram = QFileInfo(FProgram).canonicalFilePath();
        // The desktop had no record of what is installed: the template came from no update.
        std::filesystem::remove_all(FStateHome.toStdString());
        QDir().mkpath(FStateHome);
        FCanonicalState = QFileInfo(FStateHome).canonicalFilePath();
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = FSetup.Environment(QString());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), FStateHome);
        if (GetParam().Signed)
            environment.insert(QStringLiteral("CLIENTUPDATER_TRUST_FILE"), FTrustFile);
        return environment;
    }

    // Runs the updater unattended (through AWrapper's arguments when given) and waits for it.
    // False when it did not end in time (it is killed then).
    bool RunUpdater(const QStringList& AWrapper = {},
                    const QStringList& AArguments = {QStringLiteral("/UPDATEMODE")})
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.setWorkingDirectory(FProgram);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        const QStringList updater =
            QStringList{FProgram + QStringLiteral("/updater.exe")} + AArguments;
        if (AWrapper.isEmpty())
            process.start(updater.first(), updater.mid(1));
        else
            process.start(FStrace, AWrapper + updater);
        if (process.waitForFinished(RunTimeoutMs))
            return true;
        process.kill();
        process.waitForFinished(-1);
        return false;
    }

    // Whether a name belongs to the update's own staging (or is a temporary copy).
    static bool IsUpdaterLeftover(const QString& AName)
    {
        const QString name = AName.section(u'/', -1);
        return name.contains(QStringLiteral(".~new")) || name.contains(QStringLiteral(".~del")) ||
               name.contains(QStringLiteral(".~jnl")) || name.startsWith(u'.');
    }

    // Right after a kill: the client can start and each name holds a whole version.
    void ExpectWholeOldOrNew(const QString& APoint) const
    {
        const TFolderSnapshot now = TakeFolderSnapshot(FProgram);
        EXPECT_TRUE(now.contains(QStringLiteral("MainController.exe"))) << APoint.toStdString();
        QStringList names = FOld.keys() + FNew.keys();
        names.removeDuplicates();
        for (const QString& name : std::as_const(names)) {
            if (name.endsWith(u'/'))
                continue;
            const bool inOld = FOld.contains(name);
            const bool inNew = FNew.contains(name);
            if (!now.contains(name)) {
                EXPECT_FALSE(inOld && inNew)
                    << name.toStdString() << " missing at " << APoint.toStdString();
                continue;
            }
            const QByteArray& content = now.value(name).Content;
            EXPECT_TRUE((inOld && content == FOld.value(name).Content) ||
                        (inNew && content == FNew.value(name).Content))
                << name.toStdString() << " holds neither version at " << APoint.toStdString();
        }
    }

    // After the run that follows: exactly the new set and the client started again.
    void ExpectNewSetAndClient(const QString& APoint, qsizetype AStartsBefore) const
    {
        EXPECT_EQ(SnapshotDifferences(FNew, TakeFolderSnapshot(FProgram)), QStringList())
            << APoint.toStdString();
        const bool started = E2e::WaitUntil(
            [&] {
                return FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).size() > AStartsBefore;
            },
            E2e::LongWait);
        EXPECT_TRUE(started) << "no client started after " << APoint.toStdString();
    }

    // Updates keep the previous release ("HealthCheckSeconds" in the settings file of the
    // installation and of the distribution alike, which stay equal).
    void KeepPreviousReleaseOnUpdate()
    {
        const QString share = FSetup.ShareFile(QStringLiteral("Vyr2Clnt.ini"));
        const QDateTime time = QFileInfo(share).lastModified();
        for (const QString& file : {share, FTemplate + QStringLiteral("/Vyr2Clnt.ini")}) {
            QFile settings(file);
            ASSERT_TRUE(settings.open(QIODevice::Append));
            ASSERT_GT(settings.write("[COMMON]\nHealthCheckSeconds=1\n"), 0);
            ASSERT_TRUE(settings.setFileTime(time, QFileDevice::FileModificationTime));
        }
        FOld = TakeFolderSnapshot(FTemplate);
        FNew = TakeFolderSnapshot(FSetup.ShareFolder());
        FNew[QStringLiteral("updater.exe")] = FOld.value(QStringLiteral("updater.exe"));
    }

    // The program folder is exactly AExpected, but for the kept previous release and its list.
    void ExpectSet(const TFolderSnapshot& AExpected, const QString& APoint) const
    {
        TFolderSnapshot now = TakeFolderSnapshot(FProgram);
        now.removeIf([](const auto& AEntry) { return AEntry.key().startsWith(u"~previous."); });
        EXPECT_EQ(SnapshotDifferences(AExpected, now), QStringList()) << APoint.toStdString();
    }

    QByteArray KeptList() const
    {
        QFile list(FProgram + QStringLiteral("/~previous.~jnl"));
        return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    }

    // strace's arguments that kill the updater at its ANumber-th call ACall. strace counts each
    // thread's calls on its own: the first thread to make that many such calls is killed.
    static QStringList KillAt(const QString& ACall, int ANumber)
    {
        return {QStringLiteral("-e"), QStringLiteral("trace=") + ACall, QStringLiteral("-e"),
                QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(ACall).arg(ANumber)};
    }

    // One kill point from a fresh program folder: the run killed by AKill (strace's arguments)
    // leaves a client that starts, with the journal of its commit when AInCommit; the next start
    // finishes the update. False once a check failed.
    bool KillAndRecover(const QString& APoint, const QStringList& AKill, bool AInCommit)
    {
        SCOPED_TRACE(APoint.toStdString());
        ResetProgram();
        const QStringList quiet = {QStringLiteral("-f"), QStringLiteral("-qq"),
                                   QStringLiteral("-o"), QStringLiteral("/dev/null")};
        if (!RunUpdater(quiet + AKill)) {
            ADD_FAILURE() << "the killed run did not end";
            return false;
        }
        ExpectWholeOldOrNew(APoint);
        if (AInCommit) {
            EXPECT_TRUE(QFileInfo::exists(FProgram + QStringLiteral("/~update.~jnl")))
                << "the killed run left no journal";
        }
        const qsizetype starts = FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).size();
        if (!RunUpdater()) {
            ADD_FAILURE() << "the recovering run did not end";
            return false;
        }
        ExpectNewSetAndClient(APoint, starts);
        return !HasFailure();
    }

    TDemoSetup FSetup;
    TRefServerHarness FServer;
    QString FStrace;
    QString FTemplate;
    QString FProgram;
    QString FCanonicalProgram;
    // The user's state (the last-run record, the installed state), empty at each reset.
    QString FStateHome;
    QString FCanonicalState;
    QString FTrustFile;
    TFolderSnapshot FOld;
    TFolderSnapshot FNew;
};

// Whether APath is a staged name or lies in a staged folder.
bool IsStagedPath(const QString& APath)
{
    return APath.endsWith(QStringLiteral(".~new")) || APath.contains(QStringLiteral(".~new/"));
}

// Whether a call writes the content of a staged file (beside its target or in a staged folder):
// creates it, copies or writes into it.
bool WritesStagedFile(const TCall& ACall)
{
    const QStringList paths = PathsOf(ACall, true);
    // A write names its file by its descriptor, before the data (a hashed copy, of a signed
    // release, writes through a buffer at offsets).
    const bool write =
        ACall.Name == QLatin1String("write") || ACall.Name == QLatin1String("pwrite64");
    if (paths.isEmpty() || !IsStagedPath(write ? paths.first() : paths.last()))
        return false;
    return write || ACall.Name == QLatin1String("copy_file_range") ||
           (ACall.Name == QLatin1String("openat") &&
            ACall.Arguments.contains(QStringLiteral("O_CREAT")));
}

// The kill points of a reference trace: per call name, the numbers of the calls that change the
// program folder or the user's state folder AState (the installed state's record). strace counts
// each thread's calls on its own, and a kill in any thread ends the run: the main thread's calls
// count, and those of the threads that write staged files beside it.
std::map<QString, QList<int>> KillPoints(const QList<TCall>& ACalls, const QString& AProgram,
                                         const QString& AState)
{
    std::map<QString, QList<int>> points;
    if (ACalls.isEmpty())
        return points;
    const int main = ACalls.first().Pid;
    std::map<std::pair<int, QString>, int> counts;
    for (const TCall& call : ACalls) {
        if (!KillCalls.contains(call.Name))
            continue;
        const int number = ++counts[{call.Pid, call.Name}];
        bool inProgram = false;
        for (const QString& path : PathsOf(call, true))
            inProgram = inProgram || path.startsWith(AProgram) || path.startsWith(AState);
        const bool counted = call.Pid == main
                                 ? call.Name != QLatin1String("write") &&
                                       call.Name != QLatin1String("pwrite64") &&
                                       (call.Name != QLatin1String("openat") ||
                                        call.Arguments.contains(QStringLiteral("O_CREAT")))
                                 : WritesStagedFile(call);
        if (!inProgram || !counted)
            continue;
        QList<int>& numbers = points[call.Name];
        if (!numbers.contains(number))
            numbers.append(number);
    }
    for (auto& [name, numbers] : points)
        std::sort(numbers.begin(), numbers.end());
    return points;
}

// The number of kill points, printed with their calls for the test's log.
int CountKillPoints(const std::map<QString, QList<int>>& APoints)
{
    int total = 0;
    QStringList summary;
    for (const auto& [call, numbers] : APoints) {
        total += int(numbers.size());
        summary.append(QStringLiteral("%1 %2").arg(call).arg(numbers.size()));
    }
    std::printf("kill points: %d (%s)\n", total, qPrintable(summary.join(QStringLiteral(", "))));
    return total;
}

// A kill point in a commit step (a rename or a removal of a staged name) that a thread beside the
// main one takes: by number alone the main thread's call of that number would be hit first, so
// the point is the Number-th such call that touches Path ("-P").
struct TPathPoint
{
    QString Call;
    QString Path;
    int Number = 0;
};

QList<TPathPoint> SecondThreadCommitPoints(const QList<TCall>& ACalls, const QString& AProgram)
{
    QList<TPathPoint> points;
    if (ACalls.isEmpty())
        return points;
    const int main = ACalls.first().Pid;
    std::map<std::pair<int, QString>, int> counts;
    for (const TCall& call : ACalls) {
        if (call.Pid == main ||
            !(call.Name.startsWith(u"rename") || call.Name.startsWith(u"unlink")))
            continue;
        const QStringList paths = PathsOf(call);
        for (const QString& path : paths)
            ++counts[{call.Pid, call.Name + u' ' + path}];
        if (paths.isEmpty() || !paths.first().startsWith(AProgram) ||
            !(paths.first().endsWith(QStringLiteral(".~new")) ||
              paths.first().endsWith(QStringLiteral(".~del"))))
            continue;
        points.append(
            {call.Name, paths.first(), counts[{call.Pid, call.Name + u' ' + paths.first()}]});
    }
    return points;
}

// The order of flushes and renames in a reference trace of the updater, its threads in the order
// their calls began.
void ExpectFlushOrder(const QList<TCall>& ACalls, const QString& AProgram)
{
    const QList<TCall>& calls = ACalls;
    const auto isRename = [](const TCall& ACall) { return ACall.Name.startsWith(u"rename"); };
    const auto folderOf = [](const QString& APath) { return APath.section(u'/', 0, -2); };
    // The commit's renames: a staged file swapped with or renamed to its target.
    qsizetype firstCommit = -1;
    QMap<QString, qsizetype> lastCommitInFolder;
    qsizetype lastStaging = -1;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const TCall& call = calls[i];
        const bool write =
            call.Name == QLatin1String("write") || call.Name == QLatin1String("pwrite64");
        const QStringList paths = PathsOf(call, write);
        // A write names its file by its descriptor, before the data.
        const QString last = paths.isEmpty() ? QString() : write ? paths.first() : paths.last();
        if (!last.startsWith(AProgram))
            continue;
        const bool commitRename =
            isRename(call) && paths.size() >= 2 &&
            (call.Arguments.contains(QStringLiteral("RENAME_EXCHANGE")) ||
             (paths[paths.size() - 2].endsWith(QStringLiteral(".~new")) &&
              !last.endsWith(QStringLiteral(".~del")) && !last.endsWith(QStringLiteral(".~new"))));
        if (commitRename) {
            if (firstCommit < 0)
                firstCommit = i;
            lastCommitInFolder[folderOf(last)] = i;
        }
        // Staged content: a file renamed to its ".~new" name, or created, copied or written there
        // or in a staged folder.
        if (firstCommit < 0 &&
            ((isRename(call) && last.endsWith(QStringLiteral(".~new"))) || WritesStagedFile(call)))
            lastStaging = i;
    }
    ASSERT_GE(firstCommit, 0) << "no commit in the trace";
    ASSERT_GE(lastStaging, 0) << "no staging in the trace";

    const auto findBetween = [&](qsizetype AFrom, qsizetype ATo,
                                 const std::function<bool(const TCall&)>& AWhat) {
        for (qsizetype i = AFrom + 1; i < ATo; ++i) {
            if (AWhat(calls[i]))
                return i;
        }
        return qsizetype(-1);
    };
    // Every staged content is flushed before the commit begins.
    EXPECT_GE(findBetween(lastStaging, firstCommit,
                          [&](const TCall& c) {
                              return c.Name == QLatin1String("syncfs") &&
                                     c.Arguments.contains(AProgram);
                          }),
              0)
        << "no flush of the staged files before the first rename of the commit";
    // The journal: flushed, renamed into place, its folder flushed, all before the commit.
    const qsizetype journalRename = findBetween(lastStaging, firstCommit, [&](const TCall& c) {
        return isRename(c) && PathsOf(c).last() == AProgram + QStringLiteral("/~update.~jnl");
    });
    ASSERT_GE(journalRename, 0) << "no journal written before the commit";
    EXPECT_GE(findBetween(lastStaging, journalRename,
                          [](const TCall& c) {
                              return c.Name == QLatin1String("fdatasync") &&
                                     c.Arguments.contains(QStringLiteral("~update.next.~jnl"));
                          }),
              0)
        << "the journal was not flushed before its rename";
    EXPECT_GE(findBetween(journalRename, firstCommit,
                          [&](const TCall& c) {
                              return c.Name == QLatin1String("fsync") &&
                                     c.Arguments.contains(u'<' + AProgram + u'>');
                          }),
              0)
        << "the folder was not flushed after the journal's rename";
    // No ".~del" removed before its folder was flushed after the commit's last rename there: the
    // folder itself, or the whole file system that holds it.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const TCall& call = calls[i];
        if (!call.Name.startsWith(u"unlink") || PathsOf(call).isEmpty() ||
            !PathsOf(call).last().endsWith(QStringLiteral(".~del")) || i < firstCommit)
            continue;
        const QString folder = folderOf(PathsOf(call).last());
        const qsizetype lastRename = lastCommitInFolder.value(folder, firstCommit);
        EXPECT_GE(findBetween(lastRename, i,
                              [&](const TCall& c) {
                                  return (c.Name == QLatin1String("fsync") &&
                                          c.Arguments.contains(u'<' + folder + u'>')) ||
                                         (c.Name == QLatin1String("syncfs") &&
                                          c.Arguments.contains(AProgram));
                              }),
                  0)
            << "removed before its folder was flushed: " << call.Arguments.toStdString();
    }
}

TEST_P(CrashSweepTest, EveryKillLeavesAClientThatStartsAndTheNextStartFinishesTheJob)
{
    // The reference run: what the updater calls, and in which order.
    ResetProgram();
    const QString trace = FSetup.ServerFolder() + QStringLiteral("/reference.trace");
    ASSERT_TRUE(RunUpdater({QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                            QStringLiteral("-o"), trace, QStringLiteral("-e"),
                            QStringLiteral("trace=") + KillCalls.join(u',')}));
    ExpectNewSetAndClient(QStringLiteral("the reference run"), 0);
    const QList<TCall> calls = ReadTrace(trace);
    ASSERT_FALSE(calls.isEmpty());
    ExpectFlushOrder(calls, FCanonicalProgram);

    const std::map<QString, QList<int>> points =
        KillPoints(calls, FCanonicalProgram, FCanonicalState + u'/');
    const int total = CountKillPoints(points);
    // Staging, commit and clean-up each bring their own calls.
    EXPECT_GE(total, 25) << "too few kill points";

    const QList<TPathPoint> pathPoints = SecondThreadCommitPoints(calls, FCanonicalProgram);
    std::printf("kill points in the commit's second thread: %d\n", int(pathPoints.size()));
    // The commit renames and removes the names of some folders on a second thread.
    EXPECT_FALSE(pathPoints.isEmpty()) << "no commit step on a second thread";

    int taken = 0;
    for (const auto& [call, numbers] : points) {
        for (const int number : numbers) {
            if (taken++ % (GetParam().SampleEvery * SanitizerSampling) != 0)
                continue;
            if (!KillAndRecover(QStringLiteral("%1 #%2").arg(call).arg(number),
                                KillAt(call, number), false))
                return;
        }
    }
    // With "-P" only the calls on that name count, so the kill falls on the thread that renames or
    // removes it.
    for (const TPathPoint& point : pathPoints) {
        if (!KillAndRecover(
                QStringLiteral("%1 #%2 of %3").arg(point.Call).arg(point.Number).arg(point.Path),
                QStringList{QStringLiteral("-P"), point.Path} + KillAt(point.Call, point.Number),
                true))
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(, CrashSweepTest,
                         ::testing::Values(TEngineCase{"Share", "1", false, 1, false},
                                           TEngineCase{"Server", "2", true, 2, false},
                                           TEngineCase{"SignedShare", "1", false, 1, true},
                                           TEngineCase{"SignedServer", "2", true, 2, true}),
                         CaseName);

// The previous release put back by "--rollback" after an update that kept it, killed at each of
// the revert's file-changing calls: the folder is whole old or whole new after the kill, and the
// next start finishes what the kill cut short, to the old set once the revert was asked for
// durably, else to the new one. The release put back is not installed again by that start,
// which updates from the same source.
class RevertCrashSweepTest : public CrashSweepTest
{};

TEST_P(RevertCrashSweepTest, EveryKillOfARevertLeavesAWholeFolderAndTheNextStartFinishesIt)
{
    KeepPreviousReleaseOnUpdate();
    const QStringList update = {QStringLiteral("--no-start")};
    const QStringList rollback = {QStringLiteral("--rollback")};
    // The folder after the update that kept the previous release: where every run starts.
    ResetProgram();
    ASSERT_TRUE(RunUpdater({}, update));
    ExpectSet(FNew, QStringLiteral("the update"));
    ASSERT_TRUE(KeptList().contains("state watching")) << KeptList().toStdString();
    const QString updated = FProgram + QStringLiteral(".updated");
    std::filesystem::rename(FProgram.toStdString(), updated.toStdString());

    const QString trace = FSetup.ServerFolder() + QStringLiteral("/revert.trace");
    ResetProgram(updated);
    ASSERT_TRUE(RunUpdater({QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                            QStringLiteral("-o"), trace, QStringLiteral("-e"),
                            QStringLiteral("trace=") + KillCalls.join(u',')},
                           rollback));
    ExpectSet(FOld, QStringLiteral("the reference revert"));
    ASSERT_TRUE(KeptList().contains("state reverted")) << KeptList().toStdString();
    const std::map<QString, QList<int>> points =
        KillPoints(ReadTrace(trace), FCanonicalProgram, FCanonicalState + u'/');
    const int total = CountKillPoints(points);
    // The request, the links of the staging, the journal, the commit, the list, the kept files.
    EXPECT_GE(total, 20) << "too few kill points";
    EXPECT_TRUE(points.count(QStringLiteral("linkat"))) << "the staging linked no kept file";

    int taken = 0;
    for (const auto& [call, numbers] : points) {
        for (const int number : numbers) {
            if (taken++ % SanitizerSampling != 0)
                continue;
            const QString point = QStringLiteral("%1 #%2").arg(call).arg(number);
            SCOPED_TRACE(point.toStdString());
            ResetProgram(updated);
            const QStringList quiet = {QStringLiteral("-f"), QStringLiteral("-qq"),
                                       QStringLiteral("-o"), QStringLiteral("/dev/null")};
            ASSERT_TRUE(RunUpdater(quiet + KillAt(call, number), rollback));
            ExpectWholeOldOrNew(point);
            const bool asked = !KeptList().contains("state watching");
            ASSERT_TRUE(RunUpdater({}, update)) << "the next start did not end";
            ExpectSet(asked ? FOld : FNew, point);
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, RevertCrashSweepTest,
                         ::testing::Values(TEngineCase{"Share", "1", false, 1, false}), CaseName);

} // namespace
