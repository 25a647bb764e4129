// The built "updater.exe" interrupted in the middle of an update, as a scheduled job without a
// display: killed outright during a server download, the next run resumes each file at the offset
// the killed one reached (the user's download cache) and ends with the distribution; ended by the
// session's end (SIGTERM) while a share or server update stages, it stops within seconds, the
// program folder byte for byte as before, nothing staged and no journal left.

#include "DemoSetup.h"
#include "Polling.h"
#include "RefServerProcess.h"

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
// ALogFile, in order.
QList<qint64> RequestedOffsets(const QString& ALogFile, const QString& AName)
{
    QFile file(ALogFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<qint64> offsets;
    const QString marker =
        QStringLiteral("task=CLIENTUPDATE.get_file file=") + AName + QStringLiteral(" offset=");
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            offsets.append(line.mid(at + marker.size()).section(u' ', 0, 0).toLongLong());
    }
    return offsets;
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
        for (const pid_t pid : FSetup.RecordedProcesses()) {
            if (IsProcessAlive(pid))
                ::kill(pid, SIGKILL);
        }
        const QStringList reports = FSetup.SanitizerReports();
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    }

    // The test's world without a display, as a scheduled job runs.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = FSetup.Environment(QString());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    // The reference server handing out AUpdateKind with the share as its distribution (and
    // AExtraConfig in "[distribution]"), and the standard world around its port.
    void StartServerAndLayOut(const QString& AUpdateKind, const QByteArray& AExtraConfig)
    {
        QString error;
        const QString config = FSetup.WriteServerConfig(
            AUpdateKind, FSetup.ShareFolder(), {},
            "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n" + AExtraConfig);
        ASSERT_TRUE(
            FServer.Start(QStringLiteral(REFSERVER_EXE), config, FSetup.ServerLogFile(), error))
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

    TDemoSetup FSetup;
    TRefServerProcess FServer;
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
            const QList<qint64> asked = RequestedOffsets(FSetup.ServerLogFile(), u'\\' + BigFile);
            return !asked.isEmpty() && asked.last() >= 1000000;
        },
        E2e::LongWait))
        << Log().toStdString();
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    killed.waitForFinished();
    const QList<qint64> firstRun = RequestedOffsets(FSetup.ServerLogFile(), u'\\' + BigFile);
    ASSERT_EQ(firstRun, PartOffsetsFrom(0, firstRun.last() + 1));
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
    const QList<qint64> all = RequestedOffsets(FSetup.ServerLogFile(), u'\\' + BigFile);
    const QList<qint64> secondRun = all.mid(firstRun.size());
    ASSERT_FALSE(secondRun.isEmpty());
    EXPECT_TRUE(secondRun.first() == firstRun.last() ||
                secondRun.first() == firstRun.last() + PartSize)
        << secondRun.first();
    EXPECT_EQ(secondRun, PartOffsetsFrom(secondRun.first(), BigFileSize));
    // The files downloaded whole before the kill are not asked for again.
    EXPECT_EQ(RequestedOffsets(FSetup.ServerLogFile(), QStringLiteral("\\DemoReports.dll")).size(),
              1);

    const TFolderSnapshot after = TakeFolderSnapshot(FSetup.ProgramFolder());
    EXPECT_EQ(after.value(BigFile).Content, PatternContent(BigFileSize, 3));
    EXPECT_EQ(after.value(QStringLiteral("MainController.exe")).Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    EXPECT_FALSE(after.contains(QStringLiteral("LegacyReports.dll")));
    EXPECT_TRUE(UpdateOwnFiles(FSetup.ProgramFolder()).isEmpty());
}

// SIGTERM while the update stages: the run stops at the next file or part, rolls back and ends.
TEST_F(InterruptedUpdateRunTest, TheEndOfTheSessionWhileAnUpdateStagesLeavesTheFolderAsItWas)
{
    const struct
    {
        const char* Name;
        QString UpdateKind;
        QByteArray Config;
    } cases[] = {
        {"share", QStringLiteral("1"), ""},
        {"server", QStringLiteral("2"), "part_delay_ms=60\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartServerAndLayOut(c.UpdateKind, c.Config);
        // Many files for the share update, so that the signal lands while they are staged; a big
        // file in slow parts for the server update.
        if (c.UpdateKind == u"1") {
            for (int i = 0; i < 1500; ++i)
                WriteAll(
                    FSetup.ShareFile(QStringLiteral("Part%1.dll").arg(i, 4, 10, QLatin1Char('0'))),
                    PatternContent(20000, i));
        }
        WriteAll(FSetup.ShareFile(BigFile), PatternContent(BigFileSize, 3));
        const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

        QProcess updater;
        StartUpdater(updater);
        const pid_t pid = static_cast<pid_t>(updater.processId());
        // The first file staged: the updater is held at once, so that the signal arrives while
        // it stages, then let go.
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
        EXPECT_TRUE(Log().contains(QStringLiteral("Update stopped: the session ends")))
            << Log().toStdString();
        const QStringList differences =
            SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
        EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
        FServer.Stop();
        QDir(FSetup.ProgramFolder()).removeRecursively();
        QDir(FSetup.ShareFolder()).removeRecursively();
        QFile::remove(FSetup.BootLogFile());
    }
}

} // namespace
