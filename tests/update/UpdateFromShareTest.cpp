/*
 * Tests the share-based update engine against a temporary share folder and the fixture's client
 * folder. Each case fills the share with versioned files at set times, optionally writes an older
 * installation, and runs IsUpdateNeeded, PlanUpdate or Update. It then compares client folder
 * snapshots, file times, boot log lines and progress window calls with what it expects. A hooked
 * progress factory lets a test act at a chosen status line, standing in for another program or the
 * end of the session. The failure cases run as one parameterized test that checks the client
 * folder is unchanged and no global transaction outlives the run.
 */
#include "update/UpdateFromShare.h"

#include "UpdateEngineFixture.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "runtime/SessionEndHandler.h"
#include "update/FileOperations.h"

#include "support/FolderSnapshot.h"
#include "support/RecordingUpdateProgress.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <csignal>
#include <functional>
#include <ostream>
#include <vector>

namespace {

// Prefix of the message thrown when a staged copy cannot be made; the CopyFails case appends the
// share-relative name.
const QString UpdateFailed = QStringLiteral("Не удалось обновить файл: ");
// Prefix of each log and status line for a file being copied; the engine appends the relative name
// with backslash separators, as in lib\\core.so.
const QString Copying = QStringLiteral("Копируется файл: ");
// Prefix of each log and status line for a client file being deleted.
const QString Deleting = QStringLiteral("Удаляется файл: ");
// Every update tells first whether it is signed; the test main names no trust file.
const QString Unsigned = QStringLiteral(
    "Release check: unsigned, no trust file /nonexistent/ClientUpdater/trusted-keys");
// The file another program writes in the middle of an update.
const QString Intruder = QStringLiteral("servintf.dll");
// Resources most tests pass to Update; a resource not named here, such as INI, is not applied,
// which keeps settings.ini untouched.
const QStringList AllResources{QStringLiteral("UPDATER"), QStringLiteral("CLIENT")};
// An update never changes the updater itself (StartSet.h): these cases copy another program of
// the root in its resource, one that sorts after the others.
const QString ShareResData =
    QString(TestResData)
        .replace(QStringLiteral("PATH=\"updater.exe\""), QStringLiteral("PATH=\"viewer.exe\""));

// Bytes of two versions of the interface library; the share gets V2 at time 10, the old
// installation V1.
const QByteArray InterfaceV1 = LibraryBytes(INTERFACE_LIBRARY_V1);
const QByteArray InterfaceV2 = LibraryBytes(INTERFACE_LIBRARY_V2);

// A progress window that records its status lines and lets a test act at one of them, as
// another program would while the update runs.
class THookedProgress final : public IUpdateProgress
{
public:
    // Keeps the callback that each status line is passed to; every other window call does nothing.
    explicit THookedProgress(std::function<void(const QString&)> AOnStatus)
        : FOnStatus(std::move(AOnStatus))
    {}
    void SetCaption(const QString&) override {}
    void SetText(const QString&) override {}
    void SetMaximum(int) override {}
    // Only status lines reach the test, in the order the engine sets them, so a hook can match the
    // Copying line of one file.
    void SetStatus(const QString& AValue) override { FOnStatus(AValue); }
    void Show() override {}

private:
    std::function<void(const QString&)> FOnStatus;
};

// Gives every window it creates the same callback, so all windows of a run report to one test
// lambda.
class THookedProgressFactory final : public IUpdateProgressFactory
{
public:
    explicit THookedProgressFactory(std::function<void(const QString&)> AOnStatus)
        : FOnStatus(std::move(AOnStatus))
    {}
    std::unique_ptr<IUpdateProgress> CreateProgress() override
    {
        // Each window gets a copy of the std::function, but a lambda capturing by reference still
        // shares the test's state, such as the staged counter.
        return std::make_unique<THookedProgress>(FOnStatus);
    }

private:
    std::function<void(const QString&)> FOnStatus;
};

// Adds a share folder beside the fixture's client folder and fills it in the constructor, so each
// test starts from the same share: four files the resource masks cover, plus readme.txt, which
// none covers.
class UpdateFromShareTest : public UpdateEngineFixture
{
protected:
    UpdateFromShareTest()
    {
        // Resource data whose second root program is viewer.exe instead of the updater, so the
        // updater's own file is never among the copied files.
        UpdaterParams->SetResData(ShareResData);
        // Times 10 to 50 set the share files apart; a client file of the same size and time is
        // left alone, as AnUpdateReplacesChangedFilesAndDeletesOrphans shows.
        WriteAt(Share, QStringLiteral("servintf.dll"), InterfaceV2, 10);
        // A library, executable as installed.
        QFile::setPermissions(Share.PathOf(QStringLiteral("servintf.dll")),
                              QFile::permissions(Share.PathOf(QStringLiteral("servintf.dll"))) |
                                  QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        WriteAt(Share, QStringLiteral("MainController.exe"), "client v2", 20);
        WriteAt(Share, QStringLiteral("viewer.exe"), "viewer v2", 30);
        WriteAt(Share, QStringLiteral("lib/core.so"), "core v2", 40);
        // Not matched by any mask, so never copied; the first-run test removes it from the
        // expected snapshot.
        WriteAt(Share, QStringLiteral("readme.txt"), "not in any mask", 50);
    }

    // A null path means the share folder, while an empty but non-null string is passed on as it
    // is, which AnEmptySharePathChangesNothing relies on.
    std::shared_ptr<TUpdateFromShare> MakeEngine(const QString& APath = QString())
    {
        return std::make_shared<TUpdateFromShare>(APath.isNull() ? Share.Path() : APath, false);
    }

    // An installation of the previous version: every file differs from the share.
    void WriteOldInstallation()
    {
        WriteAt(Client, QStringLiteral("servintf.dll"), InterfaceV1, 1);
        WriteAt(Client, QStringLiteral("MainController.exe"), "client v1", 2);
        WriteAt(Client, QStringLiteral("viewer.exe"), "viewer v1", 3);
        // Not on the share, so an update deletes it.
        WriteAt(Client, QStringLiteral("old.dll"), "gone in v2", 4);
        // Kept by every update that does not ask for the optional resource.
        WriteAt(Client, QStringLiteral("settings.ini"), "[user]", 5);
    }

    // Files and folders named as staging files anywhere under the client folder.
    QStringList StagingLeftovers() const
    {
        QStringList result;
        // Matches .~new, .~del and .~jnl anywhere in the full path, so an entry inside a staged
        // folder counts too, plus any hidden entry by its own name; an empty list means the run
        // left none of its staging behind.
        QDirIterator it(Client.Path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            if (name.contains(QStringLiteral(".~new")) || name.contains(QStringLiteral(".~del")) ||
                name.contains(QStringLiteral(".~jnl")) ||
                it.fileName().startsWith(QLatin1Char('.')))
                result.append(name);
        }
        return result;
    }

    QMap<QString, qint64> TimesOf(const TempFolder& AFolder) const
    {
        QMap<QString, qint64> result;
        QDirIterator it(AFolder.Path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            // Keys are paths relative to the folder with their leading separator, so maps taken
            // from one folder at two moments compare entry by entry.
            result.insert(name.mid(AFolder.Path().size()), TimeOf(name));
        }
        return result;
    }

    // Source of every update; a test may add or remove files in it before making the engine.
    TempFolder Share;
};

TEST_F(UpdateFromShareTest, AFirstRunCopiesEveryFileWithItsTimeAndMode)
{
    // The share's executable gets mode 0755, and the snapshot comparison below expects the client
    // copy to carry it.
    ASSERT_EQ(
        chmod(QFile::encodeName(Share.PathOf(QStringLiteral("MainController.exe"))).constData(),
              0755),
        0);
    // A file of the user's own, with no counterpart on the share; it must survive the update
    // unchanged.
    Client.WriteFile(QStringLiteral("notes.txt"), "the user's own");
    const auto recording = std::make_shared<TRecordingProgressFactory>();
    // Installs the recording factory for this scope, so the engine's window calls can be compared
    // at the end.
    const TUpdateProgressGuard progress(recording);
    const auto engine = MakeEngine();

    EXPECT_TRUE(engine->IsUpdateNeeded());
    // Only notes.txt exists, so a count of one shows the check neither staged nor created
    // anything.
    EXPECT_EQ(TakeFolderSnapshot(Client.Path()).size(), 1) << "IsUpdateNeeded changes nothing";
    engine->Update(AllResources);

    // Expected client state: the share without readme.txt, plus the user's notes as they are now.
    TFolderSnapshot expected = TakeFolderSnapshot(Share.Path());
    expected.remove(QStringLiteral("readme.txt"));
    expected.insert(QStringLiteral("notes.txt"),
                    TakeFolderSnapshot(Client.Path()).value(QStringLiteral("notes.txt")));
    EXPECT_EQ(SnapshotDifferences(expected, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_EQ(TimeOf(Client.PathOf(QStringLiteral("lib/core.so"))),
              TimeOf(Share.PathOf(QStringLiteral("lib/core.so"))));
    EXPECT_EQ(StagingLeftovers(), QStringList());
    // Copies follow the release-check line in key order without regard to case (MainController.exe
    // comes after lib\\core.so), with backslash-separated names.
    EXPECT_EQ(Log.Lines(), (QStringList{Unsigned, Copying + QStringLiteral("lib\\core.so"),
                                        Copying + QStringLiteral("MainController.exe"),
                                        Copying + QStringLiteral("servintf.dll"),
                                        Copying + QStringLiteral("viewer.exe")}));
    // Maximum 4 is the number of files to copy; each status carries its 1-based position, and the
    // window is freed after the last one.
    EXPECT_EQ(recording->Calls(),
              (QStringList{
                  QStringLiteral("create"), QStringLiteral("caption Обновление файлов программы"),
                  QStringLiteral("text Процесс обновления.."), QStringLiteral("show"),
                  QStringLiteral("maximum 4"),
                  QStringLiteral("status 1 ") + Copying + QStringLiteral("lib\\core.so"),
                  QStringLiteral("status 2 ") + Copying + QStringLiteral("MainController.exe"),
                  QStringLiteral("status 3 ") + Copying + QStringLiteral("servintf.dll"),
                  QStringLiteral("status 4 ") + Copying + QStringLiteral("viewer.exe"),
                  QStringLiteral("free")}));
    // The run ends its transaction, so no global instance outlives Update.
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
}

// A new folder is staged whole and installed by one rename. Another program that makes the
// folder's name meanwhile fails the update before anything installed is touched; its folder
// stays, and nothing staged is left.
TEST_F(UpdateFromShareTest, ANewFolderTakenBeforeTheCommitFailsTheUpdateWhole)
{
    WriteOldInstallation();
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    const TUpdateProgressGuard progress(
        std::make_shared<THookedProgressFactory>([this](const QString& AStatus) {
            // At viewer.exe's status lib\\core.so, which sorts first, is already being staged into
            // lib.~new; the hook then creates lib, the name the commit's rename needs.
            if (AStatus == Copying + QStringLiteral("viewer.exe")) {
                // Its file may still be on its way from a worker.
                EXPECT_TRUE(QFileInfo(Client.PathOf(QStringLiteral("lib.~new"))).isDir());
                Client.WriteFile(QStringLiteral("lib/keep"), "someone else's");
            }
        }));
    // Update must throw, naming the client's lib folder, the rename target that was taken.
    try {
        MakeEngine()->Update(AllResources);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Не удалось скопировать файл: ") +
                                   Client.PathOf(QStringLiteral("lib")));
    }
    TFolderSnapshot after = TakeFolderSnapshot(Client.Path());
    // The other program's file keeps its bytes; it and its folder entry are dropped so the rest
    // compares with the state before.
    EXPECT_EQ(after.take(QStringLiteral("lib/keep")).Content, QByteArray("someone else's"));
    after.remove(QStringLiteral("lib/"));
    EXPECT_EQ(SnapshotDifferences(before, after), QStringList());
    // The rollback removed lib.~new and every staged copy.
    EXPECT_EQ(StagingLeftovers(), QStringList());
}

TEST_F(UpdateFromShareTest, ASecondRunFindsNothingAndTouchesNothing)
{
    WriteOldInstallation();
    // The first run brings the client to the share's state, which becomes the baseline.
    MakeEngine()->Update(AllResources);
    const TFolderSnapshot after = TakeFolderSnapshot(Client.Path());
    // Times are compared as well, since rewriting a file with equal bytes would change them.
    const auto times = TimesOf(Client);
    // Log length after the first run, so only the second run's lines are counted.
    const int lines = static_cast<int>(Log.Lines().size());

    const auto engine = MakeEngine();
    EXPECT_FALSE(engine->IsUpdateNeeded());
    engine->Update(AllResources);
    EXPECT_EQ(SnapshotDifferences(after, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_EQ(TimesOf(Client), times);
    // No change, no line but the release check's.
    EXPECT_EQ(Log.Lines().size(), lines + 1) << Log.Lines().join('\n').toStdString();
    EXPECT_EQ(Log.Lines().last(), Unsigned);
    EXPECT_EQ(StagingLeftovers(), QStringList());
}

TEST_F(UpdateFromShareTest, AnUpdateReplacesChangedFilesAndDeletesOrphans)
{
    WriteOldInstallation();
    // Same size and time as the share's: left alone although the bytes differ.
    QByteArray otherBytes = InterfaceV2;
    // Flips every bit of the last byte, keeping the size; written at time 10 like the share's
    // copy, it is expected to stay as it is.
    otherBytes[otherBytes.size() - 1] = static_cast<char>(~otherBytes.back());
    WriteAt(Client, QStringLiteral("servintf.dll"), otherBytes, 10);
    // Read-only, and spelled in another letter case: replaced under its own name, mode kept.
    QFile::remove(Client.PathOf(QStringLiteral("viewer.exe")));
    // The lowercase copy is removed first, so only the uppercase name exists in the client.
    const QString upper = WriteAt(Client, QStringLiteral("VIEWER.EXE"), "viewer v1", 3);
    ASSERT_EQ(chmod(QFile::encodeName(upper).constData(), 0444), 0);
    const auto engine = MakeEngine();
    EXPECT_TRUE(engine->IsUpdateNeeded());
    engine->Update(AllResources);

    EXPECT_EQ(Client.ReadFile(QStringLiteral("MainController.exe")), QByteArray("client v2"));
    EXPECT_EQ(Client.ReadFile(QStringLiteral("VIEWER.EXE")), QByteArray("viewer v2"));
    // One file remains, under the client's spelling; the share's lowercase name is not added
    // beside it.
    EXPECT_FALSE(Client.Exists(QStringLiteral("viewer.exe"))) << "not doubled";
    // The replaced file keeps the client's read-only mode 0444.
    EXPECT_EQ(TakeFolderSnapshot(Client.Path()).value(QStringLiteral("VIEWER.EXE")).Mode, 0444u);
    EXPECT_EQ(Client.ReadFile(QStringLiteral("servintf.dll")), otherBytes);
    EXPECT_FALSE(Client.Exists(QStringLiteral("old.dll")));
    EXPECT_EQ(Client.ReadFile(QStringLiteral("settings.ini")), QByteArray("[user]"))
        << "the optional resource was not asked for";
    EXPECT_EQ(Client.ReadFile(QStringLiteral("lib/core.so")), QByteArray("core v2"));
    EXPECT_EQ(StagingLeftovers(), QStringList());
    // servintf.dll is not copied, and the deletion of old.dll comes after all copies.
    EXPECT_EQ(Log.Lines(), (QStringList{Unsigned, Copying + QStringLiteral("lib\\core.so"),
                                        Copying + QStringLiteral("MainController.exe"),
                                        Copying + QStringLiteral("viewer.exe"),
                                        Deleting + QStringLiteral("old.dll")}));
    // A fresh engine finds nothing left to do.
    EXPECT_FALSE(MakeEngine()->IsUpdateNeeded());
}

TEST_F(UpdateFromShareTest, AFolderInOtherLetterCaseReceivesTheFiles)
{
    WriteOldInstallation();
    // The client holds LIB in upper case with an older core.so; the share's lib folder must map
    // onto it.
    WriteAt(Client, QStringLiteral("LIB/core.so"), "core v1", 4);
    // A file new to the client must also land in LIB, not in a second lib folder.
    WriteAt(Share, QStringLiteral("lib/extra.so"), "extra v2", 60);
    MakeEngine()->Update(AllResources);
    EXPECT_EQ(Client.ReadFile(QStringLiteral("LIB/core.so")), QByteArray("core v2"));
    EXPECT_EQ(Client.ReadFile(QStringLiteral("LIB/extra.so")), QByteArray("extra v2"));
    EXPECT_FALSE(Client.Exists(QStringLiteral("lib"))) << "no second folder";
    EXPECT_EQ(StagingLeftovers(), QStringList());
}

TEST_F(UpdateFromShareTest, AStagedCopyEqualToTheSourceIsInstalledWithoutCopying)
{
    WriteOldInstallation();
    // Left by an earlier run: same size and time as the share's file, its own bytes.
    WriteAt(Client, QStringLiteral("MainController.exe.~new"), "client vX", 20);
    MakeEngine()->Update(AllResources);
    EXPECT_EQ(Client.ReadFile(QStringLiteral("MainController.exe")), QByteArray("client vX"));
    EXPECT_EQ(StagingLeftovers(), QStringList());
}

TEST_F(UpdateFromShareTest, TwoMasksOverOneFileCopyItOnceAndDeleteNothing)
{
    // Turns the item with an empty path into a *.EXE mask, so the executables fall under two
    // masks.
    UpdaterParams->SetResData(QString(ShareResData)
                                  .replace(QStringLiteral("<ITEM PATH=\"\"/>"),
                                           QStringLiteral("<ITEM PATH=\"*.EXE\"/>")));
    WriteOldInstallation();
    MakeEngine()->Update(AllResources);
    EXPECT_EQ(Client.ReadFile(QStringLiteral("MainController.exe")), QByteArray("client v2"));
    EXPECT_EQ(Client.ReadFile(QStringLiteral("viewer.exe")), QByteArray("viewer v2"));
    EXPECT_EQ(StagingLeftovers(), QStringList());
    // old.dll is deleted once, and no Deleting line names MainController.exe: a file matched by
    // one mask is not treated as missing by the other.
    EXPECT_EQ(Log.Lines().count(Deleting + QStringLiteral("old.dll")), 1);
    EXPECT_FALSE(Log.Lines().join(QLatin1Char('\n')).contains(Deleting + QStringLiteral("Main")));
}

// The end of the session while files are staged stops the run at the next file and rolls it back;
// nothing installed was touched.
TEST_F(UpdateFromShareTest, TheEndOfTheSessionStopsTheStagingAndRollsBack)
{
    WriteOldInstallation();
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    // With the handler alive, the SIGTERM raised below ends in EAbort from Update instead of
    // ending the test process.
    const TSessionEndHandler handler;
    int staged = 0;
    const TUpdateProgressGuard progress(
        std::make_shared<THookedProgressFactory>([&](const QString& AStatus) {
            // Acts only at the second Copying status, MainController.exe's, after lib\\core.so was
            // staged.
            if (!AStatus.startsWith(Copying) || ++staged != 2)
                return;
            std::raise(SIGTERM);
            // Runs pending events so the signal's effect is delivered before the engine moves on.
            QCoreApplication::processEvents();
        }));
    const auto engine = MakeEngine();

    EXPECT_THROW(engine->Update(AllResources), EAbort);
    // The hook saw no third Copying status, so the run stopped at the next file.
    EXPECT_EQ(staged, 2);
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_TRUE(Log.Lines().contains(QStringLiteral("Update stopped: the session ends")));
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
}

TEST_F(UpdateFromShareTest, AnEmptySharePathChangesNothing)
{
    WriteOldInstallation();
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    // Empty but not null, so MakeEngine keeps it instead of using the share folder.
    const auto engine = MakeEngine(QStringLiteral(""));
    EXPECT_FALSE(engine->IsUpdateNeeded());
    engine->Update(AllResources);
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    // Only whether the run was signed is told.
    EXPECT_EQ(Log.Lines(), QStringList{Unsigned});
}

TEST_F(UpdateFromShareTest, EngineParametersNameTheNormalisedShare)
{
    struct TCase
    {
        QString Path;
        QString Expected;
    } const cases[] = {
        {QStringLiteral("/mnt/share/"), QStringLiteral("/UPDATESHAREPATH:/mnt/share")},
        {QStringLiteral("/mnt//client share\\"),
         QStringLiteral("/UPDATESHAREPATH:/mnt/client share")},
        {QString(), QStringLiteral("/UPDATESHAREPATH:")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        // Built with true as its second argument and used through the IUpdateEngine interface.
        const std::shared_ptr<IUpdateEngine> engine =
            std::make_shared<TUpdateFromShare>(c.Path, true);
        QString params;
        engine->GetEngineParams(params);
        EXPECT_EQ(params, c.Expected);
    }
}

// Each failure leaves the client folder exactly as it was, byte for byte, and logs its message.
struct TFailureCase
{
    // Also the test name suffix and what PrintTo shows.
    const char* Name;
    // Prepares the share and the client; returns the expected message.
    std::function<QString(UpdateFromShareTest&)> Arrange;
    // Empty means AllResources.
    QStringList Resources;
    // The expected boot log's last line, when it differs from the message.
    std::function<QString(const QString&)> LastLine;
    // Acts while the update runs, at a status line of the progress window.
    std::function<void(UpdateFromShareTest&, const QString&)> OnStatus;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const TFailureCase& ACase, std::ostream* AStream)
{
    *AStream << ACase.Name;
}

// Exposes the protected share and client folders, so the case lambdas, which get a base-class
// reference, reach them through a static_cast.
class UpdateFailureTest : public UpdateFromShareTest,
                          public ::testing::WithParamInterface<TFailureCase>
{
public:
    const TempFolder& ShareFolder() const { return Share; }
    const TempFolder& ClientFolder() const { return Client; }
};

TEST_P(UpdateFailureTest, LeavesTheOldFilesInPlace)
{
    const TFailureCase& c = GetParam();
    WriteOldInstallation();
    // Arrange runs after the old installation is written, so the snapshot taken next includes what
    // it changed.
    const QString message = c.Arrange(*this);
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    const TUpdateProgressGuard progress(
        std::make_shared<THookedProgressFactory>([&](const QString& AStatus) {
            if (c.OnStatus)
                c.OnStatus(*this, AStatus);
        }));
    const auto engine = MakeEngine();

    try {
        engine->Update(c.Resources.isEmpty() ? AllResources : c.Resources);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), message);
        // Every failure case expects code -1.
        EXPECT_EQ(e.Code(), -1);
    }
    TFolderSnapshot after = TakeFolderSnapshot(Client.Path());
    // What another program wrote while the update ran stays that program's.
    if (c.OnStatus) {
        EXPECT_EQ(after.value(Intruder).Content, QByteArray("someone else's"));
        after.remove(Intruder);
    }
    EXPECT_EQ(SnapshotDifferences(before, after), QStringList());
    const QStringList lines = Log.Lines();
    ASSERT_FALSE(lines.isEmpty());
    // Without LastLine the log's last line is the message itself; some cases log it with an
    // ENError: prefix.
    EXPECT_EQ(lines.last(), c.LastLine ? c.LastLine(message) : message);
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
}

const TFailureCase FailureCases[] = {
    {"ShareMissing",
     [](UpdateFromShareTest& t) {
         // Removing the share folder makes its path unreachable.
         const QString missing = static_cast<UpdateFailureTest&>(t).ShareFolder().Path();
         QDir(missing).removeRecursively();
         return QStringLiteral("Указанный путь: ") + missing + QStringLiteral(" не доступен. ");
     },
     {},
     {},
     {}},
    {"ShareWithoutInterfaceLibrary",
     [](UpdateFromShareTest& t) {
         const TempFolder& share = static_cast<UpdateFailureTest&>(t).ShareFolder();
         // Without servintf.dll the share counts as lacking the needed files.
         QFile::remove(share.PathOf(QStringLiteral("servintf.dll")));
         return QStringLiteral("Папка: ") + share.Path() +
                QStringLiteral(" не содержит необходимых файлов.");
     },
     {},
     {},
     {}},
    {"MasksFindNothing",
     [](UpdateFromShareTest& t) {
         // With only INI asked for, the expected message is the same as for a share without its
         // library.
         return QStringLiteral("Папка: ") +
                static_cast<UpdateFailureTest&>(t).ShareFolder().Path() +
                QStringLiteral(" не содержит необходимых файлов.");
     },
     {QStringLiteral("INI")},
     {},
     {}},
    {"FileCannotBeMovedAside",
     [](UpdateFromShareTest& t) {
         // A folder with content under the ".~del" name blocks the commit's rename.
         const TempFolder& client = static_cast<UpdateFailureTest&>(t).ClientFolder();
         client.WriteFile(QStringLiteral("MainController.exe.~del/keep"), "x");
         return QStringLiteral("Не удалось скопировать файл: ") +
                client.PathOf(QStringLiteral("MainController.exe"));
     },
     {},
     [](const QString& AMessage) { return QStringLiteral("ENError: ") + AMessage; },
     {}},
    {"TargetIsAFolder",
     [](UpdateFromShareTest& t) {
         // A local folder meets a file of the share: it stays, and the copy cannot be installed.
         const TempFolder& client = static_cast<UpdateFailureTest&>(t).ClientFolder();
         QFile::remove(client.PathOf(QStringLiteral("viewer.exe")));
         // A folder named viewer.exe, with content, replaces the old file.
         client.WriteFile(QStringLiteral("viewer.exe/keep"), "x");
         return QStringLiteral("Не удалось скопировать файл: ") +
                client.PathOf(QStringLiteral("viewer.exe"));
     },
     {},
     [](const QString& AMessage) { return QStringLiteral("ENError: ") + AMessage; },
     {}},
    {"CopyFails",
     [](UpdateFromShareTest& t) {
         // A folder under the ".~new" name cannot be replaced by the copy.
         static_cast<UpdateFailureTest&>(t).ClientFolder().WriteFile(
             QStringLiteral("viewer.exe.~new/keep"), "x");
         // Staging viewer.exe fails, so the message is the update-failed prefix with the relative
         // name, logged without a prefix.
         return UpdateFailed + QStringLiteral("viewer.exe");
     },
     {},
     {},
     {}},
    {"CommitFails",
     [](UpdateFromShareTest& t) {
         // servintf.dll, the Intruder name, is removed from the client, so the share's copy
         // becomes a new file added at commit; the hook then creates that name at viewer.exe's
         // status.
         QFile::remove(static_cast<UpdateFailureTest&>(t).ClientFolder().PathOf(
             QStringLiteral("servintf.dll")));
         return QStringLiteral("Не удалось скопировать файл: ") +
                static_cast<UpdateFailureTest&>(t).ClientFolder().PathOf(
                    QStringLiteral("servintf.dll"));
     },
     {},
     [](const QString& AMessage) { return QStringLiteral("ENError: ") + AMessage; },
     // Another program writes the new file's name after it was staged, before the commit.
     [](UpdateFromShareTest& t, const QString& AStatus) {
         if (AStatus == Copying + QStringLiteral("viewer.exe")) {
             const TempFolder& client = static_cast<UpdateFailureTest&>(t).ClientFolder();
             client.WriteFile(Intruder, "someone else's");
         }
     }},
};

// Each case's Name becomes its test name, so names must be unique and valid as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Failures, UpdateFailureTest, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<TFailureCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

} // namespace

// The plan names each change with its action, size and reason, in the order the update stages
// them (share keys in key order, then deletions), and leaves out what is equal; making it changes
// nothing.
TEST_F(UpdateFromShareTest, ThePlanTellsActionSizeAndReason)
{
    WriteAt(Client, QStringLiteral("servintf.dll"), InterfaceV2, 10);       // equal
    WriteAt(Client, QStringLiteral("MainController.exe"), "client v1", 19); // same size, other time
    WriteAt(Client, QStringLiteral("viewer.exe"), "viewer 1", 30);          // another size
    WriteAt(Client, QStringLiteral("old.dll"), "gone in v2", 4);            // not on the share
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    const auto engine = MakeEngine();
    // PlanUpdate only reads; the snapshot check at the end proves it.
    const TUpdatePlan plan = engine->PlanUpdate(AllResources);
    // Sizes are the share file's for adds and replaces ("core v2" 7 bytes, "client v2" 9) and the
    // client file's for the delete ("gone in v2" 10); time 19 against the share's 20 gives Newer.
    const TUpdatePlan expected{
        {QStringLiteral("lib\\core.so"), TPlanAction::Add, 7, TPlanReason::NotPresent},
        {QStringLiteral("MainController.exe"), TPlanAction::Replace, 9, TPlanReason::Newer},
        {QStringLiteral("viewer.exe"), TPlanAction::Replace, 9, TPlanReason::DifferentSize},
        {QStringLiteral("old.dll"), TPlanAction::Delete, 10, TPlanReason::NotInSource},
    };
    ASSERT_EQ(plan.size(), expected.size());
    for (qsizetype i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(expected[i].Name.toStdString());
        EXPECT_EQ(plan[i].Name, expected[i].Name);
        // Actions and reasons are compared through their text, so a mismatch prints readable
        // names.
        EXPECT_EQ(PlanActionText(plan[i].Action), PlanActionText(expected[i].Action));
        EXPECT_EQ(plan[i].Size, expected[i].Size);
        EXPECT_EQ(PlanReasonText(plan[i].Reason), PlanReasonText(expected[i].Reason));
    }
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
}
