// The built "updater.exe" interrupted in the middle of an update, as a scheduled job without a
// display: killed outright during a server download, the next run resumes each file at the offset
// the killed one reached (the user's download cache) and ends with the distribution; ended by the
// session's end (SIGTERM) while a share or server update stages, it stops within seconds, the
// program folder byte for byte as before, nothing staged and no journal left.

#include "DemoSetup.h"
#include "Polling.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using E2e::WaitUntil;

constexpr qint64 PartSize = 100000;
// The file the server update is interrupted in: twenty parts.
const QString BigFile = QStringLiteral("Big.dll");
constexpr qint64 BigFileSize = 2000000;

// ASize bytes that differ from part to part, so that a part written at the wrong place shows.
QByteArray PatternContent(qint64 ASize, int ASeed)
{
    QByteArray data(ASize, '\0');
    for (qint64 i = 0; i < ASize; ++i)
        data[i] = char((i * 13 + i / 977 + ASeed) & 0xFF);
    return data;
}

void WriteAll(const QString& AFile, const QByteArray& AContent)
{
    QFile file(AFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(AContent) == AContent.size())
        << AFile.toStdString();
}

// The offsets of the "get_file" requests for the server's name AName in the request log
// ALogFile, in order, by run: each run begins with its "compare_files". A request the server was
// still answering when its client was killed is logged when the answer is done, so it may come
// after the kill; it still comes before the next run's "compare_files".
QList<QList<qint64>> RequestedOffsetsByRun(const QString& ALogFile, const QString& AName)
{
    QFile file(ALogFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QList<qint64>> runs;
    const QString marker =
        QStringLiteral("task=CLIENTUPDATE.get_file file=") + AName + QStringLiteral(" offset=");
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.contains(QStringLiteral("task=CLIENTUPDATE.compare_files")))
            runs.append(QList<qint64>());
        const qsizetype at = line.indexOf(marker);
        if (at >= 0 && !runs.isEmpty())
            runs.last().append(line.mid(at + marker.size()).section(u' ', 0, 0).toLongLong());
    }
    return runs;
}

// The part offsets of a file of ASize bytes from AFrom on.
QList<qint64> PartOffsetsFrom(qint64 AFrom, qint64 ASize)
{
    QList<qint64> offsets;
    for (qint64 offset = AFrom; offset < ASize; offset += PartSize)
        offsets.append(offset);
    return offsets;
}

// The names in the program folder that an update writes for itself: staged files, old files
// moved aside, the journal.
QStringList UpdateOwnFiles(const QString& AFolder)
{
    QStringList found;
    for (const QString& name : TakeFolderSnapshot(AFolder).keys()) {
        if (name.endsWith(QStringLiteral(".~new")) || name.endsWith(QStringLiteral(".~del")) ||
            name.endsWith(QStringLiteral(".~jnl")))
            found << name;
    }
    return found;
}

class InterruptedUpdateRunTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        FSetup.KillRecordedProcesses();
        const QStringList reports = FSetup.SanitizerReports();
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    }

    // The test's world without a display, as a scheduled job runs.
    QProcessEnvironment Environment() const { return FSetup.HeadlessEnvironment(); }

    // The reference server handing out AUpdateKind with the share as its distribution (and
    // AExtraConfig in "[distribution]"), and the standard world around its port.
    void StartServerAndLayOut(const QString& AUpdateKind, const QByteArray& AExtraConfig)
    {
        QString error;
        const QString config = FSetup.WriteServerConfig(
            AUpdateKind, FSetup.ShareFolder(), {},
            "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n" + AExtraConfig);
        ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
            << error.toStdString();
        const QByteArray settings = TDemoSetup::SettingsFor(FServer.Port());
        FSetup.LayOutDistribution(settings);
        FSetup.LayOutInstallation(settings, QStringLiteral(UPDATER_EXE));
    }

    void StartUpdater(QProcess& AProcess) const
    {
        AProcess.setProcessEnvironment(Environment());
        AProcess.start(FSetup.ProgramFile(QStringLiteral("updater.exe")),
                       {QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(AProcess.waitForStarted());
    }

    // Waits up to ATimeout for AProcess to end by itself; kills it otherwise. True when it ended.
    static bool EndsWithin(QProcess& AProcess, int ATimeoutMs)
    {
        if (AProcess.waitForFinished(ATimeoutMs))
            return true;
        AProcess.kill();
        AProcess.waitForFinished();
        return false;
    }

    QString Log() const { return FSetup.BootLogLines().join('\n'); }

    // AStopLine: the boot log line that tells how the run stopped.
    void ExpectTheEndOfTheSessionStopsStaging(const QString& AUpdateKind, const QByteArray& AConfig,
                                              const QString& AStopLine);

    TDemoSetup FSetup;
    TRefServerHarness FServer;
};

TEST_F(InterruptedUpdateRunTest, AKilledServerUpdateResumesWhereItStopped)
{
    // Each part takes a while, so that the kill lands in the middle of the big file.
    StartServerAndLayOut(QStringLiteral("2"), "part_delay_ms=60\n");
    WriteAll(FSetup.ShareFile(BigFile), PatternContent(BigFileSize, 3));
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    QProcess killed;
    StartUpdater(killed);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto runs = RequestedOffsetsByRun(FSetup.ServerLogFile(), u'\\' + BigFile);
            return !runs.isEmpty() && !runs.last().isEmpty() && runs.last().last() >= 1000000;
        },
        E2e::LongWait))
        << Log().toStdString();
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    killed.waitForFinished();
    // Whatever the kill left in the program folder, the installed files are the old ones.
    TFolderSnapshot left = TakeFolderSnapshot(FSetup.ProgramFolder());
    for (const QString& own : UpdateOwnFiles(FSetup.ProgramFolder()))
        left.remove(own);
    EXPECT_TRUE(SnapshotDifferences(before, left).isEmpty());

    QProcess second;
    StartUpdater(second);
    ASSERT_TRUE(EndsWithin(second, 60000)) << Log().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << Log().toStdString();

    // The second run asks only for the parts the first did not receive: from the part in flight
    // at the kill (or the one after it, when that had been written) to the end.
    const auto runs = RequestedOffsetsByRun(FSetup.ServerLogFile(), u'\\' + BigFile);
    ASSERT_EQ(runs.size(), 2);
    const QList<qint64>& firstRun = runs[0];
    const QList<qint64>& secondRun = runs[1];
    ASSERT_EQ(firstRun, PartOffsetsFrom(0, firstRun.last() + 1));
    ASSERT_FALSE(secondRun.isEmpty());
    EXPECT_TRUE(secondRun.first() == firstRun.last() ||
                secondRun.first() == firstRun.last() + PartSize)
        << secondRun.first() << " after " << firstRun.last();
    EXPECT_EQ(secondRun, PartOffsetsFrom(secondRun.first(), BigFileSize));
    // Every part of the other files is asked for once in all.
    for (const QString& name :
         {QStringLiteral("DemoReports.dll"), QStringLiteral("MainController.exe")}) {
        QList<qint64> asked;
        for (const QList<qint64>& run : RequestedOffsetsByRun(FSetup.ServerLogFile(), u'\\' + name))
            asked += run;
        EXPECT_EQ(asked, PartOffsetsFrom(0, QFileInfo(FSetup.ShareFile(name)).size()))
            << name.toStdString();
    }

    const TFolderSnapshot after = TakeFolderSnapshot(FSetup.ProgramFolder());
    EXPECT_EQ(after.value(BigFile).Content, PatternContent(BigFileSize, 3));
    EXPECT_EQ(after.value(QStringLiteral("MainController.exe")).Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    EXPECT_FALSE(after.contains(QStringLiteral("LegacyReports.dll")));
    EXPECT_TRUE(UpdateOwnFiles(FSetup.ProgramFolder()).isEmpty());
}

// SIGTERM while the update stages: the run stops at the next file or part, rolls back and ends
// within seconds, the program folder byte for byte as before (nothing staged, no journal).
void InterruptedUpdateRunTest::ExpectTheEndOfTheSessionStopsStaging(const QString& AUpdateKind,
                                                                    const QByteArray& AConfig,
                                                                    const QString& AStopLine)
{
    StartServerAndLayOut(AUpdateKind, AConfig);
    // Many files for the share update, so that the signal lands while they are staged; a big
    // file in slow parts for the server update.
    if (AUpdateKind == u"1") {
        for (int i = 0; i < 1500; ++i)
            WriteAll(FSetup.ShareFile(QStringLiteral("Part%1.dll").arg(i, 4, 10, QLatin1Char('0'))),
                     PatternContent(20000, i));
    }
    WriteAll(FSetup.ShareFile(BigFile), PatternContent(BigFileSize, 3));
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    QProcess updater;
    StartUpdater(updater);
    const pid_t pid = static_cast<pid_t>(updater.processId());
    // The first file staged: the updater is held at once, so that the signal arrives while it
    // stages, then let go.
    const QString staging = QStringLiteral("Копируется файл: ");
    QFile bootLog(FSetup.BootLogFile());
    bool seen = false;
    for (int i = 0; i < 60000 && !seen && updater.state() == QProcess::Running; ++i) {
        if (bootLog.open(QIODevice::ReadOnly)) {
            seen = QString::fromUtf8(bootLog.readAll()).contains(staging);
            bootLog.close();
        }
        if (!seen)
            QThread::usleep(1000);
    }
    ASSERT_TRUE(seen) << Log().toStdString();
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(EndsWithin(updater, 5000)) << Log().toStdString();
    EXPECT_TRUE(Log().contains(AStopLine)) << Log().toStdString();
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
}

TEST_F(InterruptedUpdateRunTest, TheEndOfTheSessionWhileAShareUpdateStagesLeavesTheFolderAsItWas)
{
    // Between two files.
    ExpectTheEndOfTheSessionStopsStaging(QStringLiteral("1"), {},
                                         QStringLiteral("Update stopped: the session ends"));
}

TEST_F(InterruptedUpdateRunTest, TheEndOfTheSessionWhileAServerUpdateStagesLeavesTheFolderAsItWas)
{
    // The part in flight is abandoned.
    ExpectTheEndOfTheSessionStopsStaging(QStringLiteral("2"), "part_delay_ms=60\n",
                                         QStringLiteral("System shutdown signal received."));
}

} // namespace
