// The built "updater.exe", headless, where the start follows the description closely: the
// recovery of an interrupted update logs into the instance's own boot log after its start line,
// and a server update kind that names none of the known kinds updates from the server.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"
#include "UpdaterRunFixture.h"

#include "support/BootLogCapture.h"
#include "support/FolderSnapshot.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using E2e::TRun;

void WriteAll(const QString& AFile, const QByteArray& AContent)
{
    QFile file(AFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(AContent) == AContent.size())
        << AFile.toStdString();
}

class StartFidelityRunTest : public HeadlessRunFixture
{};

TEST_F(StartFidelityRunTest, RecoveryLinesGoToTheInstancesLogAfterItsStartLine)
{
    StartServerAndLayOut();
    // What a run killed while it staged leaves: its journal and a staged file.
    WriteAll(FSetup.ProgramFile(QStringLiteral("MainController.exe.~new")), "half a client");
    WriteAll(FSetup.ProgramFile(QStringLiteral("~update.~jnl")),
             "ClientUpdater update journal 1\nphase staging\nstaged MainController.exe.~new\n");

    const TRun run = RunUpdater({QStringLiteral("/PREFIX:A"), QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(FSetup.ProgramFile(QStringLiteral("~update.~jnl"))));

    const QString instanceLog =
        QFileInfo(FSetup.BootLogFile()).path() + QStringLiteral("/VyrBoot_A.log");
    const QStringList lines = BootLogCapture::ReadLines(instanceLog);
    EXPECT_TRUE(E2e::ContainsInOrder(
        lines, {"Updater is starting..",
                "Recovery: the interrupted update was rolled back (1 staged files removed)",
                "Controller stopping...", "Updater finished"}))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.value(0), QStringLiteral("Updater is starting.."))
        << lines.join('\n').toStdString();
    // Nothing of this instance in the log without prefix.
    EXPECT_TRUE(FSetup.BootLogLines().isEmpty()) << LogText().toStdString();
    ASSERT_TRUE(E2e::WaitUntil([&] { return !FSetup.Records().isEmpty(); }))
        << "the client was not started again";
}

// "client_update_type_default" of 5: a number, so it is taken and stored as it is; no kind of
// the shared folder, so the files come from the server.
TEST_F(StartFidelityRunTest, AnUnknownServerUpdateKindUpdatesFromTheServer)
{
    StartServerAndLayOut(QStringLiteral("5"),
                         "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + '\n');
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(E2e::ContainsInOrder(FSetup.BootLogLines(),
                                     {"Update kind: 5", "Update from server...", "Synchronize..."}))
        << LogText().toStdString();
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
    EXPECT_EQ(LastRunRecord().value("update_kind").toInt(), 5);
    EXPECT_EQ(LastRunRecord().value("transport").toString(), QStringLiteral("HTTP"));
    EXPECT_EQ(TakeFolderSnapshot(FSetup.ProgramFolder()).value("MainController.exe").Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

} // namespace
