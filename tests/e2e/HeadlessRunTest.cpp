// The built "updater.exe" without a display (HeadlessRunFixture.h). The program must choose the
// offscreen platform itself, show no box (its text goes to standard error and the boot log, its
// default answer is taken), end by itself with the exit code of its outcome and leave its
// last-run record.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"
#include "UpdaterRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using E2e::BoxNotShown;
using E2e::TRun;
using E2e::UpdateErrorText;
using E2e::WaitUntil;

const QString ConnectionErrorText =
    QStringLiteral("Не удалось подключиться к серверу приложения.\r\r");

class HeadlessRunTest : public HeadlessRunFixture
{
protected:
    // A server update whose compare_files task has ATaskConfig ends with AExitCode, and the box
    // with ABoxText was the program's own dialog: told on a line of its own on standard error.
    void RunServerUpdateAndExpectBox(const QByteArray& ATaskConfig, const QString& ABoxText,
                                     int AExitCode)
    {
        StartServerAndLayOut(QStringLiteral("2"),
                             "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() +
                                 "\n[task CLIENTUPDATE.compare_files]\n" + ATaskConfig);
        const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
        ASSERT_TRUE(run.Finished) << "the run hung";
        EXPECT_EQ(run.ExitCode, AExitCode) << run.Err.toStdString();
        const QStringList errLines = run.Err.split(QLatin1Char('\n'));
        EXPECT_TRUE(std::any_of(errLines.begin(), errLines.end(), [&](const QString& ALine) {
            return ALine.trimmed() == BoxNotShown + ABoxText;
        })) << run.Err.toStdString();
        EXPECT_TRUE(FSetup.BootLogLines().contains(BoxNotShown + ABoxText))
            << LogText().toStdString();
    }
};

TEST_F(HeadlessRunTest, ShareUpdateWaitsForTheClientUpdatesAndEndsWithZero)
{
    StartServerAndLayOut();
    // The client that is awaited: it ends a moment after the updater started.
    QProcess client;
    client.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(client.waitForStarted());
    const QString rootProcess =
        QStringLiteral("/ROOTPROCESS:") + QString::number(client.processId());
    const QStringList arguments = {QStringLiteral("/USER:demo"), rootProcess,
                                   QStringLiteral("/UPDATEMODE"),
                                   QStringLiteral("/UPDATESHAREPATH:") + FSetup.ShareFolder()};

    const TRun run = RunUpdater(arguments);
    client.waitForFinished();
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // No box, no warning of the offscreen platform, no failure to find a display.
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();

    EXPECT_EQ(TakeFolderSnapshot(FSetup.ProgramFolder()).value("MainController.exe").Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    EXPECT_FALSE(QFile::exists(FSetup.ProgramFile("LegacyReports.dll")));
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
    const QJsonObject record = LastRunRecord();
    EXPECT_EQ(record.value("update_kind").toInt(), 1);
    EXPECT_EQ(record.value("source").toString(), FSetup.ShareFolder());
    EXPECT_EQ(record.value("client_version").toString(), QStringLiteral("5.2.0.0"));
    EXPECT_TRUE(record.value("error").toString().isEmpty());
    ExpectClientRestartedWith({QStringLiteral("/USER:demo"), rootProcess,
                               QStringLiteral("/UPDATESHAREPATH:") + FSetup.ShareFolder(),
                               QStringLiteral("/AFTERUPDATE")});
    EXPECT_TRUE(E2e::ContainsInOrder(
        FSetup.BootLogLines(), {"Updater is starting..", "Controller stopping...", "Update kind: 1",
                                "Updater finished", "Connection close: ok"}))
        << LogText().toStdString();
}

// A share file named with a line feed and an escape sequence is installed under its own name; the
// boot log's line of its copy shows them escaped, so that no line is forged and nothing reaches
// the terminal of whoever reads the log.
TEST_F(HeadlessRunTest, ControlCharactersOfAFileNameAreEscapedInTheBootLog)
{
    StartServerAndLayOut();
    const QString hostile = QStringLiteral("ev\x1b[31mil\n01.01.2030 00:00:00 Forged.dll");
    QFile file(FSetup.ShareFile(hostile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("hostile") > 0);
    file.close();

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(QFile::exists(FSetup.ProgramFile(hostile)));

    QFile log(FSetup.BootLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_FALSE(text.contains('\x1b')) << text.toStdString();
    EXPECT_FALSE(text.contains("\n01.01.2030")) << text.toStdString();
    EXPECT_TRUE(FSetup.BootLogLines().contains(
        QStringLiteral("Копируется файл: ev\\x1B[31mil\\n01.01.2030 00:00:00 Forged.dll")))
        << text.toStdString();
}

TEST_F(HeadlessRunTest, FailedShareUpdateRollsBackTellsWhyAndEndsWithTwo)
{
    StartServerAndLayOut();
    // A library whose staged copy cannot be named: with ".~new" its name is longer than the file
    // system allows, which holds for every user, root included. Two files before it in key order
    // are staged by then and must be rolled back.
    const QString longName = QString(248, QLatin1Char('x')) + QStringLiteral(".dll");
    QFile library(FSetup.ShareFile(longName));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly) && library.write("a library\n") > 0);
    library.close();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();

    const QString error = UpdateErrorText + QStringLiteral("Не удалось обновить файл: ") + longName;
    // The box that nobody could answer: its text on standard error and in the boot log.
    EXPECT_TRUE(run.Err.contains(BoxNotShown + error)) << run.Err.toStdString();
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(E2e::ContainsInOrder(log, {"Update kind: 1", error, BoxNotShown + error,
                                           "Updater finished", "Connection close: ok"}))
        << LogText().toStdString();
    // The system's reason, which the box leaves out.
    EXPECT_TRUE(LogText().contains(QStringLiteral("Error details: ")) &&
                LogText().contains(QStringLiteral("File name too long")))
        << LogText().toStdString();

    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    ExpectRecord(QStringLiteral("update-failed"), 2, 0, 0);
    EXPECT_TRUE(LastRunRecord().value("error").toString().contains("File name too long"));
    // The client comes back all the same.
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

TEST_F(HeadlessRunTest, UnreachableServerTellsTheUserMessageAndEndsWithThree)
{
    StartServerAndLayOut();
    FServer.Stop();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/USER:demo"), QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 3) << run.Err.toStdString();
    // The box holds the error's message for the user, never the server document it came in.
    EXPECT_TRUE(run.Err.contains(BoxNotShown + ConnectionErrorText +
                                 QStringLiteral("Нет соединения с сервером приложений.")))
        << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("<ERROR"))) << run.Err.toStdString();
    EXPECT_FALSE(LogText().contains(QStringLiteral("<ERROR"))) << LogText().toStdString();
    EXPECT_TRUE(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())).isEmpty());
    EXPECT_FALSE(FSetup.BootLogLines().contains(QStringLiteral("Controller stopping...")));
    ExpectRecord(QStringLiteral("server-unreachable"), 3, 0, 0);
    EXPECT_TRUE(LastRunRecord().value("error").toString().startsWith(
        QStringLiteral("Нет соединения с сервером приложений.")));
    // Nobody can decide in the window: the client comes back as after a failed update, with
    // every switch but "/UPDATEMODE".
    EXPECT_TRUE(E2e::ContainsInOrder(
        FSetup.BootLogLines(),
        {"No connection and nobody to answer: the client is started again without an update",
         "Start client: /USER:demo /AFTERUPDATE", "Updater finished"}))
        << LogText().toStdString();
    ExpectClientRestartedWith({QStringLiteral("/USER:demo"), QStringLiteral("/AFTERUPDATE")});
}

TEST_F(HeadlessRunTest, UnreachableServerWithoutUpdateModeStartsNoClient)
{
    StartServerAndLayOut();
    FServer.Stop();
    const TRun run = RunUpdater({});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 3) << run.Err.toStdString();
    // The settings window would wait for ever: it is not shown either.
    EXPECT_TRUE(
        run.Err.contains(QStringLiteral("No display, the update settings window is not shown")));
    EXPECT_FALSE(LogText().contains(QStringLiteral("Start client"))) << LogText().toStdString();
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "a client was started";
}

TEST_F(HeadlessRunTest, MissingSettingsFileEndsWithOne)
{
    LayOut(QByteArray());
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 1);
    const QString message = "ENError: Не найден файл параметров \"" +
                            FSetup.ProgramFile(QStringLiteral("Vyr2Clnt.ini")) + '"';
    EXPECT_TRUE(run.Err.contains(message)) << run.Err.toStdString();
    EXPECT_EQ(FSetup.BootLogLines(), QStringList({"Updater is starting..", message}));
    ExpectRecord(QStringLiteral("start-error"), 1, 0, 0);
    EXPECT_EQ(LastRunRecord().value("error").toString(), message);
}

TEST_F(HeadlessRunTest, SecondUpdaterEndsAtOnceWithFourAndTheFirstGoesOn)
{
    StartServerAndLayOut();
    // The first updater waits for a client that stays until it is told to end.
    QProcess client;
    client.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(client.waitForStarted());
    QProcess first;
    StartUpdater(first, {QStringLiteral("/UPDATEMODE"),
                         QStringLiteral("/ROOTPROCESS:") + QString::number(client.processId())});
    ASSERT_TRUE(WaitUntil([&] {
        return FSetup.BootLogLines().contains(QStringLiteral("Controller stopping..."));
    })) << LogText().toStdString();
    const QStringList logBefore = FSetup.BootLogLines();

    const QByteArray recordBefore = RecordBytes();
    EXPECT_EQ(LastRunRecord().value("outcome").toString(), QStringLiteral("running"));

    const TRun second = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(second.Finished) << "the second updater hung";
    EXPECT_EQ(second.ExitCode, 4);
    // One line for whoever started it, naming the updater that runs; the log and the record stay
    // the running one's.
    EXPECT_EQ(second.Err, QStringLiteral("Another updater of this user is running (process %1); "
                                         "this one does nothing\n")
                              .arg(first.processId()));
    EXPECT_EQ(FSetup.BootLogLines(), logBefore);
    EXPECT_EQ(RecordBytes(), recordBefore);

    client.kill();
    client.waitForFinished();
    const TRun run = Finish(first);
    ASSERT_TRUE(run.Finished) << "the first updater hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
}

TEST_F(HeadlessRunTest, BrokenLibraryInTheProgramFolderDoesNotStopTheUpdateThatMendsIt)
{
    StartServerAndLayOut();
    QFile broken(FSetup.ProgramFile(QStringLiteral("servintf.dll")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly) && broken.write("not a library\n") > 0);
    broken.close();

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(E2e::ContainsInOrder(
        log, {"The server-interface library is not registered; the start goes on", "Update kind: 1",
              "Копируется файл: servintf.dll", "Updater finished"}))
        << LogText().toStdString();
    EXPECT_TRUE(LogText().contains(QStringLiteral("EOleSysError: Error loading type library/DLL")));
    // The good library of the share replaced the broken one.
    EXPECT_EQ(TakeFolderSnapshot(FSetup.ProgramFolder()).value("servintf.dll").Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("servintf.dll").Content);
    ExpectRecord(QStringLiteral("updated"), 0, 3, 1);
}

// A broken "servintf.dll" that an update brings, by update kind: 1 from the share, 2 from the
// server (which hands out the share as its distribution).
class BrokenNewLibraryTest : public HeadlessRunTest,
                             public ::testing::WithParamInterface<const char*>
{};

TEST_P(BrokenNewLibraryTest, IsRefusedBeforeTheCommitAndRolledBack)
{
    StartServerAndLayOut(QString::fromLatin1(GetParam()),
                         "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n");
    QFile broken(FSetup.ShareFile(QStringLiteral("servintf.dll")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly) && broken.write("not a library\n") > 0);
    broken.close();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(BoxNotShown + UpdateErrorText +
                                 QStringLiteral("Не удалось обновить файл: ")))
        << run.Err.toStdString();
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("Error details: The new server-interface library is not usable: "
                       "Error loading type library/DLL")))
        << LogText().toStdString();
    // Rolled back: the old library and everything else as before.
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    ExpectRecord(QStringLiteral("update-failed"), 2, 0, 0);
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

INSTANTIATE_TEST_SUITE_P(UpdateKinds, BrokenNewLibraryTest, ::testing::Values("1", "2"));

TEST_F(HeadlessRunTest, FailedUpdateBoxShowsTheServerErrorsMessageNotItsDocument)
{
    StartServerAndLayOut(QStringLiteral("2"),
                         "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() +
                             "\n[task CLIENTUPDATE.compare_files]\nfault=error\nfault_code=77\n"
                             "fault_message=Сервер обновлений занят\n"
                             "fault_altermsg=Повторите позже\n");
    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    const QString error = UpdateErrorText + QStringLiteral("Сервер обновлений занят");
    EXPECT_TRUE(run.Err.contains(BoxNotShown + error)) << run.Err.toStdString();
    EXPECT_TRUE(FSetup.BootLogLines().contains(error)) << LogText().toStdString();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("<ERROR"))) << run.Err.toStdString();
    EXPECT_FALSE(LogText().contains(QStringLiteral("<ERROR"))) << LogText().toStdString();
    ExpectRecord(QStringLiteral("update-failed"), 2, 0, 0);
}

// The server client's own boxes reach the user through the dialogs the program sets up at
// start: here their headless forms, which tell each box's text on a line of its own on standard
// error and in the boot log.
TEST_F(HeadlessRunTest, WarningOfTheServersAnswerIsTheProgramsWarningBox)
{
    RunServerUpdateAndExpectBox("warnings=Проверьте свободное место\n",
                                QStringLiteral("Проверьте свободное место"), 0);
}

TEST_F(HeadlessRunTest, ServerErrorTheUserMayIgnoreIsTheProgramsErrorDialog)
{
    RunServerUpdateAndExpectBox(
        "fault=error\nfault_code=77\nfault_message=Файл занят другим пользователем\n"
        "fault_ignorable=true\nfault_ignore=77:A\n",
        QStringLiteral("Файл занят другим пользователем"), 2);
}

// An update whose result would lack a file the client needs to start is refused before
// anything is staged, from the share and from the server alike: the folder stays byte for byte,
// the client comes back, the record and the boot log name the file.
struct TStartSetCase
{
    const char* Name;
    const char* UpdateKind;
    // What the source lacks or holds: "remove:<file>" takes it out of the distribution,
    // "empty:<file>" empties it, "inject:<FILE element>" adds a change to the server's answer.
    const char* Change;
    const char* Message;
};

class StartSetRefusalTest : public HeadlessRunTest,
                            public ::testing::WithParamInterface<TStartSetCase>
{};

TEST_P(StartSetRefusalTest, LeavesTheFolderAsItWasAndStartsTheClient)
{
    const TStartSetCase& row = GetParam();
    const QString change = QString::fromUtf8(row.Change);
    const QString argument = change.section(QLatin1Char(':'), 1);
    QByteArray extra = "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n";
    if (change.startsWith(QLatin1String("inject:")))
        extra += "inject=" + argument.toUtf8() + "\n";
    StartServerAndLayOut(QString::fromLatin1(row.UpdateKind), extra);
    if (change.startsWith(QLatin1String("remove:"))) {
        ASSERT_TRUE(QFile::remove(FSetup.ShareFile(argument)));
    }
    if (change.startsWith(QLatin1String("empty:"))) {
        ASSERT_TRUE(QFile(FSetup.ShareFile(argument)).resize(0));
    }
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    const QString message = QString::fromUtf8(row.Message);
    EXPECT_TRUE(run.Err.contains(BoxNotShown + UpdateErrorText + message)) << run.Err.toStdString();
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    ExpectRecord(QStringLiteral("update-failed"), 2, 0, 0);
    EXPECT_TRUE(LastRunRecord().value("error").toString().startsWith(message))
        << LastRunRecord().value("error").toString().toStdString();
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StartSetRefusalTest,
    ::testing::Values(
        TStartSetCase{"ShareWithoutSettings", "1", "remove:Vyr2Clnt.ini",
                      "Обновление отменено: в источнике нет файла Vyr2Clnt.ini"},
        TStartSetCase{"ShareWithoutClient", "1", "remove:MainController.exe",
                      "Обновление отменено: в источнике нет файла MainController.exe"},
        TStartSetCase{"ShareWithEmptyClient", "1", "empty:MainController.exe",
                      "Обновление отменено: файл MainController.exe в источнике пуст"},
        TStartSetCase{"ServerWithoutSettings", "2", "remove:Vyr2Clnt.ini",
                      "Обновление отменено: в источнике нет файла Vyr2Clnt.ini"},
        TStartSetCase{"ServerDeletesClient", "2", "inject:delete:\\MainController.exe",
                      "Обновление отменено: в источнике нет файла MainController.exe"},
        TStartSetCase{"ServerWithEmptyClient", "2", "empty:MainController.exe",
                      "Обновление отменено: файл MainController.exe в источнике пуст"}),
    [](const ::testing::TestParamInfo<TStartSetCase>& AInfo) { return AInfo.param.Name; });

// A mask whose first level is a lone asterisk covers every file of the program folder's root,
// "updater.exe" among them. The updater stays whatever the source has of it: nothing, or
// another file of that name.
class UpdaterKeptTest : public HeadlessRunTest,
                        public ::testing::WithParamInterface<std::tuple<const char*, bool>>
{};

TEST_P(UpdaterKeptTest, WhicheverMaskCoversIt)
{
    const auto [kind, shareHasUpdater] = GetParam();
    const QByteArray resources =
        "<RESOURCELIST><RESOURCE>"
        "<RESOURCE NAME=\"INI\" REQUIRED=\"1\"><ITEM><ITEM "
        "PATH=\"Vyr2Clnt.ini\"/></ITEM></RESOURCE>"
        "<RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"MainController.exe\"/>"
        "<ITEM PATH=\"*.dll\"/><ITEM PATH=\"*\\*.bpl\"/></ITEM></RESOURCE>"
        "</RESOURCE></RESOURCELIST>";
    // A server compares as it likes: this one is told to delete the updater it lacks.
    QByteArray extra = "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n";
    if (QByteArray(kind) == "2" && !shareHasUpdater)
        extra += "inject=delete:\\updater.exe\n";
    QString error;
    const QString config =
        FSetup.WriteServerConfig(QString::fromLatin1(kind), FSetup.ShareFolder(), resources, extra);
    ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
        << error.toStdString();
    LayOut(TDemoSetup::SettingsFor(FServer.Port()));
    if (shareHasUpdater) {
        QFile other(FSetup.ShareFile(QStringLiteral("updater.exe")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly) && other.write("#!/bin/sh\nexit 0\n") > 0);
    }
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const TFolderSnapshot after = TakeFolderSnapshot(FSetup.ProgramFolder());
    ASSERT_TRUE(after.contains(QStringLiteral("updater.exe")));
    EXPECT_EQ(after.value("updater.exe").Content, before.value("updater.exe").Content);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Kept updater.exe: an update never changes the "
                                                  "updater")))
        << LogText().toStdString();
    // The rest of the update went through.
    EXPECT_EQ(after.value("MainController.exe").Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

INSTANTIATE_TEST_SUITE_P(SourcesAndShares, UpdaterKeptTest,
                         ::testing::Combine(::testing::Values("1", "2"), ::testing::Bool()));

// "--no-start": the update of "/UPDATEMODE" for a folder that a timer keeps up to date, here as
// root would run it; the client is never started, whether the update ran or nothing changed.
TEST_F(HeadlessRunTest, NoStartUpdatesTheFolderAndStartsNoClient)
{
    StartServerAndLayOut();
    ASSERT_TRUE(QFile::setPermissions(FSetup.ProgramFolder(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther));
    for (const int copied : {2, 0}) {
        const TRun run = RunUpdater({QStringLiteral("--no-start"),
                                     QStringLiteral("/UPDATESHAREPATH:") + FSetup.ShareFolder()});
        ASSERT_TRUE(run.Finished) << "the run hung";
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        ExpectRecord(copied ? QStringLiteral("updated") : QStringLiteral("up-to-date"), 0, copied,
                     copied ? 1 : 0);
        EXPECT_EQ(TakeFolderSnapshot(FSetup.ProgramFolder()).value("MainController.exe").Content,
                  TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    }
    const QStringList log = FSetup.BootLogLines();
    EXPECT_EQ(log.count(QStringLiteral("Start client: skipped, --no-start")), 2)
        << LogText().toStdString();
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const QString& ALine) {
        return ALine.startsWith(QLatin1String("Start client: /"));
    })) << LogText().toStdString();
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "a client was started";
}

} // namespace
