/*
 * Runs the updater's update step end to end against two temporary folders: a share with newer
 * files and a client folder with older ones, whose modification times differ by seconds so the
 * engine can tell what to copy. A long sleeping child process plays the client the run waits for,
 * and a wait procedure records each wait and ends that process on the second one. Message boxes
 * are answered by a modal driver that records their texts and icons, and an application-wide event
 * filter records the engine's progress window. Each test then checks folder snapshots, the
 * arguments the restarted client received and the boot log lines. The last test checks only how
 * the update kind and switches choose the source path.
 */
#include "RunControlFixture.h"
#include "runtime/SessionEndHandler.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "support/ModalDriver.h"

#include "support/ExceptionMessage.h"
#include "support/FolderSnapshot.h"
#include "support/RecordingUpdateProgress.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <csignal>

namespace {

// Opening text of each failed run's box and error log line; every case's own error text is
// appended to it.
const QString ErrorPrefix = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: ");
// Text of the single Information box that a successful interactive run shows.
const QString Done = QStringLiteral("Процесс обновления завершен");

// The message boxes of a run, answered with their "OK" button.
struct TBoxes
{
    // Texts and Icons are appended together, so the same index in both describes the same box.
    QStringList Texts;
    QList<QMessageBox::Icon> Icons;
};

// What the engine's progress window showed.
struct TEngineWindow
{
    QString Caption;
    QString Text;
    // Maximum and Position stay -1 only until the window's Show event is recorded.
    int Maximum = -1;
    int Position = -1;
    // Status label text read after a progress step has been handled; empty until the first step.
    QString LastStatus;
};

// Records the engine's progress window from the moment it is shown.
class TEngineWindowWatch final : public QObject
{
public:
    // The filter sits on the application, so it sees the Show event of every widget while the
    // watch is alive; the destructor takes it off again.
    TEngineWindowWatch() { qApp->installEventFilter(this); }
    ~TEngineWindowWatch() override { qApp->removeEventFilter(this); }

    // One entry per Show of the engine's form; a second show would add a second entry.
    std::vector<TEngineWindow> Windows;

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override
    {
        auto* form = qobject_cast<TProgForm*>(AObject);
        // Only the form that ProgForm points to at the moment of the Show counts; any other
        // progress window passes unrecorded.
        if (form && form == ProgForm && AEvent->type() == QEvent::Show) {
            // Caption, text and bar range are copied as they stand when the window appears;
            // LastStatus starts empty.
            Windows.push_back({form->windowTitle(), form->StatusLabel()->text(),
                               form->ProgressBar()->maximum(), form->ProgressBar()->value(),
                               QString()});
            // The lambdas keep an index, not a reference, because a later push_back may reallocate
            // Windows.
            const std::size_t index = Windows.size() - 1;
            // Direct connection: Position and the possibly changed Maximum are overwritten on
            // every step, so after the run they hold the last step's values.
            connect(form->ProgressBar(), &QProgressBar::valueChanged, this,
                    [this, index, form](int AValue) {
                        Windows[index].Position = AValue;
                        Windows[index].Maximum = form->ProgressBar()->maximum();
                    });
            // The status line is set right after the step; read it once the window has
            // processed its messages.
            connect(
                form->ProgressBar(), &QProgressBar::valueChanged, this,
                [this, index, window = QPointer<TProgForm>(form)] {
                    // The QPointer goes null if the form was destroyed before the queued call ran;
                    // the status is then left as it was.
                    if (window)
                        Windows[index].LastStatus = window->StatusLabel()->text();
                },
                Qt::QueuedConnection);
        }
        // The filter only observes: every event still reaches its target.
        return false;
    }
};

// Fixture where the share is newer than the client: share files are stamped 10 to 40 seconds,
// client files 1 to 5, so every shared file differs in time.
class RunUpdateTest : public RunControlFixture
{
protected:
    RunUpdateTest()
    {
        // Real libraries: an update refuses a new interface library that cannot be loaded.
        WriteAt(Share, QStringLiteral("servintf.dll"), LibraryBytes(SAMPLE_LIBRARY_B), 10);
        // InstallClient puts the client program into the share; the SetTime that follows stamps
        // that installed file.
        InstallClient(Share.Path());
        SetTime(Share.PathOf(QStringLiteral("MainController.exe")), 20);
        WriteAt(Share, QStringLiteral("updater.exe"), "updater v2", 30);
        WriteAt(Share, QStringLiteral("lib/core.so"), "core v2", 40);

        // The client's interface library is built from the other sample than the share's, so the
        // update copies servintf.dll.
        WriteAt(Client, QStringLiteral("servintf.dll"), LibraryBytes(SAMPLE_LIBRARY_A), 1);
        WriteAt(Client, QStringLiteral("MainController.exe"), "client v1", 2);
        ::chmod(QFile::encodeName(Client.PathOf(QStringLiteral("MainController.exe"))).constData(),
                0755);
        WriteAt(Client, QStringLiteral("updater.exe"), "updater v1", 3);
        // old.dll exists only on the client, so the update deletes it; settings.ini exists only on
        // the client and has to survive.
        WriteAt(Client, QStringLiteral("old.dll"), "gone in v2", 4);
        WriteAt(Client, QStringLiteral("settings.ini"), "[user]", 5);

        // Default source for every test that does not change it: the share kind, logged as "Update
        // kind: 1".
        UpdaterParams->Set_UpdateKind(TUpdateKind::Share);
        UpdaterParams->SetPath(Share.Path());
    }
    ~RunUpdateTest() override
    {
        // Ends the sleep process when a test never reached the second wait, so no 600-second child
        // outlives the test.
        if (Root.state() != QProcess::NotRunning) {
            Root.kill();
            Root.waitForFinished();
        }
    }

    // Reads a sample library whose path comes from a build macro; a failed open fails the test and
    // yields empty bytes.
    static QByteArray LibraryBytes(const char* APath)
    {
        QFile file(QString::fromUtf8(APath));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // Writes the file, stamps it ASecond seconds after the fixed base time and returns its full
    // path.
    static QString WriteAt(const TempFolder& AFolder, const QString& ARelative,
                           const QByteArray& AContent, int ASecond)
    {
        const QString path = AFolder.WriteFile(ARelative, AContent);
        SetTime(path, ASecond);
        return path;
    }
    static void SetTime(const QString& APath, int ASecond)
    {
        // The file is opened first because setFileTime works on an open file; ReadWrite creates it
        // when it is missing.
        QFile file(APath);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        // Only the offset matters: every stamp shares the same base, so a share file at +10 is
        // newer than a client file at +1.
        EXPECT_TRUE(file.setFileTime(QDateTime(QDate(2023, 5, 17), QTime(10, 0)).addSecs(ASecond),
                                     QFileDevice::FileModificationTime));
    }

    // The client process the run waits for; it ends at the second wait.
    void StartRoot()
    {
        // The sleep has only to stay alive; its process id goes into the /ROOTPROCESS switch.
        Root.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        ASSERT_TRUE(Root.waitForStarted());
        RootSwitch = QStringLiteral("/ROOTPROCESS:") + QString::number(Root.processId());
        // Snapshot of the client taken before the run; every wait compares the folder with it,
        // proving nothing changes while the client runs.
        const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
        // First call returns the waiter's result for 0 ms while the process still runs; the second
        // kills it and waits up to 30 s, so the run sees the client end. RootWaits goes 1 then 2.
        SetRootProcessWaitProc([this, before](TProcessWaiter& AWaiter, int AMilliseconds) {
            RootWaits.push_back(AMilliseconds);
            EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList())
                << "nothing changes before the client has ended";
            if (RootWaits.size() < 2)
                return AWaiter.Wait(0);
            Root.kill();
            return AWaiter.Wait(30000);
        });
    }

    // Answers every message box of the run with "OK", recording it.
    std::unique_ptr<TModalDriver> AnswerBoxes()
    {
        return std::make_unique<TModalDriver>([this](QWidget* AWindow) {
            auto* box = qobject_cast<QMessageBox*>(AWindow);
            // A modal window that is not a QMessageBox fails the test, and the lambda returns
            // without answering it.
            ASSERT_NE(box, nullptr);
            Boxes.Texts.append(box->text());
            Boxes.Icons.append(box->icon());
            // Clicking Ok requires each box to have an Ok button; the box then closes and the run
            // continues.
            box->button(QMessageBox::Ok)->click();
        });
    }

    // The client folder as the share's update leaves it: the share's client files, the
    // updater and the settings untouched, the orphaned library gone.
    TFolderSnapshot UpdatedClient() const
    {
        // Call before the run, since the client's current updater and settings are read from the
        // folder: share snapshot, plus the client's updater.exe and settings.ini; old.dll is
        // absent because the share lacks it.
        TFolderSnapshot expected = TakeFolderSnapshot(Share.Path());
        const TFolderSnapshot old = TakeFolderSnapshot(Client.Path());
        expected.insert(QStringLiteral("updater.exe"), old.value(QStringLiteral("updater.exe")));
        expected.insert(QStringLiteral("settings.ini"), old.value(QStringLiteral("settings.ini")));
        return expected;
    }

    static TFolderSnapshot WithoutReport(TFolderSnapshot ASnapshot)
    {
        // Drops argv.txt, which a started client leaves in its folder, so the comparison covers
        // only the update's files.
        ASnapshot.remove(QStringLiteral("argv.txt"));
        return ASnapshot;
    }

    TempFolder Share;
    QProcess Root;
    // "/ROOTPROCESS:" plus the sleep's process id; empty until StartRoot.
    QString RootSwitch;
    // Reset between table cases so each case sees only its own boxes.
    TBoxes Boxes;
};

TEST_F(RunUpdateTest, UnattendedShareUpdateWaitsUpdatesAndRestartsTheClient)
{
    StartRoot();
    ParseCommandLine({QStringLiteral("/UPDATEMODE"), RootSwitch, QStringLiteral("/PREFIX:A")});
    // With ShowProgress on and the real form factory installed by the guard, the engine shows its
    // progress window.
    ShowProgress = true;
    const TUpdateProgressGuard progress(CreateProgFormFactory());
    const TEngineWindowWatch watch;
    const auto driver = AnswerBoxes();
    // Taken before the run, while the client still holds its old updater and settings.
    const TFolderSnapshot expected = UpdatedClient();

    RunUpdate(false);
    // Two waits: the first finds the client running, the second ends it.
    EXPECT_EQ(RootWaits.size(), 2u);
    EXPECT_EQ(Boxes.Texts, QStringList()) << "an unattended run that succeeds shows no box";
    // The restarted client gets the run's switches without /UPDATEMODE and with /AFTERUPDATE
    // appended.
    EXPECT_EQ(
        ReceivedArguments(Client.Path()),
        (QStringList{RootSwitch, QStringLiteral("/PREFIX:A"), QStringLiteral("/AFTERUPDATE")}))
        << "the updated client is started";
    EXPECT_EQ(SnapshotDifferences(expected, WithoutReport(TakeFolderSnapshot(Client.Path()))),
              QStringList());

    ASSERT_EQ(watch.Windows.size(), 1u) << "the engine showed its window";
    const TEngineWindow& window = watch.Windows.front();
    EXPECT_EQ(window.Caption, QStringLiteral("Обновление файлов программы"));
    EXPECT_EQ(window.Text, QStringLiteral("Процесс обновления.."));
    // Four steps: three copies (lib\core.so, MainController.exe, servintf.dll) and one delete
    // (old.dll), the same four actions the log lists.
    EXPECT_EQ(window.Maximum, 4);
    EXPECT_EQ(window.Position, 4);
    // The delete is the last step, so its status is the last one read.
    EXPECT_EQ(window.LastStatus, QStringLiteral("Удаляется файл: old.dll"));
    // After the run the engine's form is gone and no progress window remains.
    EXPECT_EQ(ProgForm, nullptr);
    EXPECT_TRUE(ProgressWindows().isEmpty());

    // Log order: stop, kind, release check, copies in name order, delete, client start; relative
    // paths are written with backslashes.
    EXPECT_EQ(Log.Lines(), (QStringList{QStringLiteral("Controller stopping..."),
                                        QStringLiteral("Update kind: 1"),
                                        QStringLiteral("Release check: unsigned, no trust file "
                                                       "/nonexistent/ClientUpdater/trusted-keys"),
                                        QStringLiteral("Копируется файл: lib\\core.so"),
                                        QStringLiteral("Копируется файл: MainController.exe"),
                                        QStringLiteral("Копируется файл: servintf.dll"),
                                        QStringLiteral("Удаляется файл: old.dll"),
                                        QStringLiteral("Start client: ") + RootSwitch +
                                            QStringLiteral(" /PREFIX:A /AFTERUPDATE")}));
}

TEST_F(RunUpdateTest, AnUnattendedRunThatFailsShowsTheErrorAndRestartsTheClient)
{
    // A client program is put into the client folder so one can be started after each failure.
    InstallClient(Client.Path());
    const TempFolder empty;
    const struct
    {
        const char* Case;
        QStringList Switches;
        QString Path;
        QString Error;
        // Each row names its switches, the share path and the error shown after the prefix.
        QString Why; // the boot log line that tells which check failed (empty: none)
    } cases[] = {
        {"a share without the interface library",
         {QStringLiteral("/UPDATEMODE")},
         empty.Path(),
         QStringLiteral("Папка: ") + empty.Path() +
             QStringLiteral(" не содержит необходимых файлов."),
         QStringLiteral("Share check failed: no servintf.dll in ") + empty.Path()},
        {"a share that does not exist",
         {QStringLiteral("/UPDATEMODE")},
         empty.PathOf(QStringLiteral("gone")),
         QStringLiteral("Указанный путь: ") + empty.PathOf(QStringLiteral("gone")) +
             QStringLiteral(" не доступен. "),
         QString()},
        {"a root process that is no number",
         {QStringLiteral("/ROOTPROCESS:x1"), QStringLiteral("/UPDATEMODE")},
         Share.Path(),
         QStringLiteral("'x1' is not a valid integer value"),
         QString()},
    };
    // One snapshot for all rows: every failure must leave the client folder exactly as it was.
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        // Removing the previous row's argv.txt makes ReceivedArguments reflect this row only.
        QFile::remove(Client.PathOf(QStringLiteral("argv.txt")));
        Boxes = {};
        ParseCommandLine(row.Switches);
        UpdaterParams->SetPath(row.Path);
        // Lines before this mark belong to earlier rows and are skipped below.
        const int logged = static_cast<int>(Log.Lines().size());

        {
            const auto driver = AnswerBoxes();
            EXPECT_NO_THROW(RunUpdate(false));
            // A timed-out driver would mean the box was not answered by the click.
            EXPECT_FALSE(driver->TimedOut());
        }
        EXPECT_EQ(Boxes.Texts, QStringList{ErrorPrefix + row.Error});
        EXPECT_EQ(Boxes.Icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
        // Expected client arguments: for the last row {"/ROOTPROCESS:x1", "/UPDATEMODE"} becomes
        // {"/ROOTPROCESS:x1", "/AFTERUPDATE"}.
        QStringList rest = row.Switches;
        rest.removeAll(QStringLiteral("/UPDATEMODE"));
        EXPECT_EQ(ReceivedArguments(Client.Path()),
                  rest + QStringList{QStringLiteral("/AFTERUPDATE")});
        EXPECT_EQ(SnapshotDifferences(before, WithoutReport(TakeFolderSnapshot(Client.Path()))),
                  QStringList())
            << "the failed update leaves the client's files as they were";
        const QStringList lines = Log.Lines().mid(logged);
        EXPECT_EQ(lines.count(ErrorPrefix + row.Error), 1) << "one log line with the error";
        EXPECT_EQ(lines.filter(QStringLiteral("Share check failed")),
                  row.Why.isEmpty() ? QStringList() : QStringList{row.Why});
        // value() gives an empty string on an empty list, so a missing start line fails the check
        // instead of crashing.
        EXPECT_TRUE(lines.value(lines.size() - 1).startsWith(QStringLiteral("Start client: ")));
    }
}

TEST_F(RunUpdateTest, AnInteractiveRunReportsItsEndAndDoesNotStartTheClient)
{
    // No /UPDATEMODE and RunUpdate(true): the interactive path, with no root process to wait for.
    ParseCommandLine({QStringLiteral("/PREFIX:A")});
    const TFolderSnapshot expected = UpdatedClient();
    {
        const auto driver = AnswerBoxes();
        RunUpdate(true);
    }
    EXPECT_EQ(Boxes.Texts, QStringList{Done});
    EXPECT_EQ(Boxes.Icons, QList<QMessageBox::Icon>{QMessageBox::Information});
    // Full snapshot, not WithoutReport: no client is started, so no argv.txt may appear.
    EXPECT_EQ(SnapshotDifferences(expected, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_FALSE(Log.Lines().join(QLatin1Char('\n')).contains(QStringLiteral("Start client")));
    EXPECT_TRUE(RootWaits.empty());
}

TEST_F(RunUpdateTest, AnInteractiveRunThatFailsRaisesTheErrorAfterShowingIt)
{
    UpdaterParams->SetPath(Share.PathOf(QStringLiteral("gone")));
    const QString error = QStringLiteral("Указанный путь: ") +
                          Share.PathOf(QStringLiteral("gone")) + QStringLiteral(" не доступен. ");
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    {
        const auto driver = AnswerBoxes();
        // MessageOf catches the ENError and returns its text: the bare error, without the box's
        // prefix.
        EXPECT_EQ(MessageOf<ENError>([] { RunUpdate(true); }), error);
    }
    EXPECT_EQ(Boxes.Texts, QStringList{ErrorPrefix + error});
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_FALSE(Log.Lines().join(QLatin1Char('\n')).contains(QStringLiteral("Start client")));
}

TEST_F(RunUpdateTest, TheEndOfTheSessionWhileTheClientIsAwaitedEndsTheRunWithoutAnUpdate)
{
    InstallClient(Client.Path());
    // The handler is created before the run so SIGTERM reaches it instead of ending the process.
    const TSessionEndHandler sessionEnd;
    StartRoot();
    // The session manager ends the session during the first wait; the client is still running.
    SetRootProcessWaitProc([this](TProcessWaiter& AWaiter, int AMilliseconds) {
        RootWaits.push_back(AMilliseconds);
        if (RootWaits.size() == 1)
            std::raise(SIGTERM);
        return AWaiter.Wait(0);
    });
    ParseCommandLine({QStringLiteral("/UPDATEMODE"), RootSwitch});
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    const auto driver = AnswerBoxes();

    EXPECT_NO_THROW(RunUpdate(false));
    // A second wait would mean the run carried on after the session ended.
    EXPECT_EQ(RootWaits.size(), 1u) << "the wait ends with the session";
    EXPECT_EQ(Boxes.Texts, QStringList());
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList())
        << "no update and no client started";
    EXPECT_TRUE(ProgressWindows().isEmpty());
    const QStringList lines = Log.Lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), QStringLiteral("Controller stopping..."));
    EXPECT_EQ(lines.at(1), QStringLiteral("System shutdown signal received."));
    // "Update kind" is never logged, so the run stopped before choosing a source.
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("Update kind")));
}

TEST_F(RunUpdateTest, TheEndOfTheSessionClosesTheErrorBoxAndStartsNoClient)
{
    InstallClient(Client.Path());
    const TSessionEndHandler sessionEnd;
    ParseCommandLine({QStringLiteral("/UPDATEMODE")});
    UpdaterParams->SetPath(Share.PathOf(QStringLiteral("gone")));
    const QString error = ErrorPrefix + QStringLiteral("Указанный путь: ") +
                          Share.PathOf(QStringLiteral("gone")) + QStringLiteral(" не доступен. ");
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    {
        // The box is left open: the signal has to close it.
        const TModalDriver driver([this](QWidget* AWindow) {
            // The cast is unchecked here: the only modal window this run opens is the error box.
            Boxes.Texts.append(qobject_cast<QMessageBox*>(AWindow)->text());
            std::raise(SIGTERM);
        });
        EXPECT_NO_THROW(RunUpdate(false));
        EXPECT_FALSE(driver.TimedOut()) << "the box did not close by itself";
    }
    EXPECT_EQ(Boxes.Texts, QStringList{error});
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList())
        << "no client started";
    const QStringList lines = Log.Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("System shutdown signal received.")));
    // The last log line records the skipped client start.
    EXPECT_EQ(lines.value(lines.size() - 1),
              QStringLiteral("Start client: skipped, the session ends"));
}

TEST_F(RunUpdateTest, TheApplicationServerKindsGoToTheServerNotTheShare)
{
    // Kind 4 under "/UPDATEMODE" without a share path: the path list is not looked through. No
    // session is set up here, so the server engine stops at its first request.
    UpdaterParams->SetExPathes(Share.Path());
    InstallClient(Client.Path());
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    // Kinds 2, 3 and 4: each reaches the server engine and fails there with the same error.
    for (const TUpdateKind kind :
         {TUpdateKind::Server, TUpdateKind::AsServerSays, TUpdateKind::ExPathes}) {
        SCOPED_TRACE(UpdateKindNumber(kind));
        Boxes = {};
        QFile::remove(Client.PathOf(QStringLiteral("argv.txt")));
        ParseCommandLine({QStringLiteral("/UPDATEMODE")});
        UpdaterParams->Set_UpdateKind(kind);
        {
            const auto driver = AnswerBoxes();
            RunUpdate(false);
        }
        EXPECT_EQ(Boxes.Texts, QStringList{ErrorPrefix +
                                           QStringLiteral("Server connection is not initialized")});
        // The client is still started, with /AFTERUPDATE as its only argument.
        EXPECT_EQ(ReceivedArguments(Client.Path()), QStringList{QStringLiteral("/AFTERUPDATE")});
        EXPECT_EQ(SnapshotDifferences(before, WithoutReport(TakeFolderSnapshot(Client.Path()))),
                  QStringList());
    }
}

class ChooseUpdatePathTest : public RunControlFixture
{
protected:
    TempFolder Share;
};

// An empty result is what the rows call going to the server; a non-empty one is the chosen folder.
TEST_F(ChooseUpdatePathTest, TheKindPicksTheSource)
{
    const QString first = Share.MakeFolder(QStringLiteral("first"));
    const QString second = Share.MakeFolder(QStringLiteral("second"));
    // Named but never created, so it is unreachable.
    const QString missing = Share.PathOf(QStringLiteral("missing"));
    const struct
    {
        const char* Case;
        int Kind;
        QStringList Switches;
        QString ExPathes;
        QString Expected;
        QStringList Log;
    } cases[] = {
        {"kind 1 takes the share path", 1, {QStringLiteral("/UPDATEMODE")}, QString(), first, {}},
        {"kind 1 ignores the client's share switch",
         1,
         {QStringLiteral("/UPDATESHAREPATH:") + second},
         QString(),
         first,
         {}},
        {"kind 4 takes the client's share switch",
         4,
         {QStringLiteral("/UPDATEMODE"), QStringLiteral("/UPDATESHAREPATH:") + second},
         missing + QLatin1Char(';') + first,
         second,
         {}},
        {"kind 4 interactively looks through the list",
         4,
         {},
         missing + QLatin1Char(';') + second,
         second,
         {}},
        {"kind 4 unattended does not look through the list",
         4,
         {QStringLiteral("/UPDATEMODE")},
         first,
         QString(),
         {}},
        {"kind 4 with nothing reachable goes to the server",
         4,
         {},
         missing,
         QString(),
         {QStringLiteral("Ни один путь из списка ") + missing + QStringLiteral(" не доступен. ")}},
        {"kind 2 is the server",
         2,
         {QStringLiteral("/UPDATESHAREPATH:") + second},
         first,
         QString(),
         {}},
        {"kind 3 is the server", 3, {}, first, QString(), {}},
        {"kind 0 is the server", 0, {}, first, QString(), {}},
    };
    // The share path is the same for every row; only switches and the path list change.
    UpdaterParams->SetPath(first);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        ParseCommandLine(row.Switches);
        UpdaterParams->SetExPathes(row.ExPathes);
        const int logged = static_cast<int>(Log.Lines().size());
        // Kind 4 interactively skips the missing entry of "missing;second" and takes second; kind
        // 4 with only missing logs one line and returns empty.
        EXPECT_EQ(ChooseUpdatePath(static_cast<TUpdateKind>(row.Kind)), row.Expected);
        EXPECT_EQ(Log.Lines().mid(logged), row.Log);
    }
}

} // namespace
