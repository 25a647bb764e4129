// The engines against servers, networks and folders that misbehave: each case ends with a clear
// error, the program folder and what lies beside it exactly as before, and nothing held past its
// bound (memory, time, the folder's own boundary).

#include "update/UpdateFromServer.h"
#include "update/UpdateFromShare.h"

#include "UpdateEngineFixture.h"
#include "UpdateServerHarness.h"
#include "common/HResult.h"
#include "common/InputLimits.h"
#include "common/NError.h"
#include "common/SessionEndRequest.h"
#include "platform/MemIniFile.h"
#include "server/NServer.h"
#include "server/NServerError.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QElapsedTimer>

#include <functional>
#include <thread>
#include <unistd.h>

namespace {

const QStringList ClientResource{QStringLiteral("CLIENT")};

// The whole text of the error a run ends with: an ENError's message and its alternative
// message, or any other exception's message; empty when the run succeeds.
QString FailureOf(const std::function<void()>& ARun)
{
    try {
        ARun();
    } catch (const ENError& e) {
        return e.Msg() + u'\n' + e.Info();
    } catch (const Exception& e) {
        return e.ClassName() + u' ' + e.Message();
    }
    return QString();
}

// Sets the process-wide limits for one test and puts the defaults back after it.
class TLimitsGuard
{
public:
    explicit TLimitsGuard(const TInputLimits& ALimits) { SetInputLimits(ALimits); }
    ~TLimitsGuard()
    {
        SetInputLimits(TInputLimits());
        ClearSessionEndRequest();
    }
    TLimitsGuard(const TLimitsGuard&) = delete;
    TLimitsGuard& operator=(const TLimitsGuard&) = delete;
};

void Link(const QString& ATarget, const QString& ALink)
{
    ASSERT_EQ(symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(ALink).constData()),
              0)
        << ALink.toStdString();
}

class HostileInputTest : public UpdateEngineFixture
{
protected:
    HostileInputTest()
    {
        App = Client.MakeFolder(QStringLiteral("app"));
        Outside = Client.MakeFolder(QStringLiteral("outside"));
        Client.WriteFile(QStringLiteral("outside/victim.txt"), "beside the program folder");
        TUpdateEngine::SetExePath(App);
        FSavedDefaultHandler = TNServerErrorHandlers::DefaultErrorHandler;
        TNServerErrorHandlers::DefaultErrorHandler = nullptr;
        TNServerErrorHandlers::UnregisterHandler(8);
        TNServerErrorHandlers::UnregisterHandler(static_cast<qint64>(E_ABORT));

        WriteAt(Server.Folder(), QStringLiteral("dist/b.dll"), "b v2", 1);
        WriteAt(Server.Folder(), QStringLiteral("dist/lib/core.so"), QByteArray(250000, 'c'), 2);
        WriteAt(Client, QStringLiteral("app/b.dll"), "b v1", 3);
        WriteAt(Client, QStringLiteral("app/old.dll"), "old", 4);
    }
    ~HostileInputTest() override
    {
        SetGlobalServer(FSavedGlobal);
        TNServerErrorHandlers::DefaultErrorHandler = FSavedDefaultHandler;
    }

    // Starts the server with AConfig under [distribution] and opens the main session through
    // the back-end AHttpLib.
    void Connect(const QByteArray& AConfig, const QString& AHttpLib)
    {
        SetGlobalServer(FSavedGlobal);
        Session.Done();
        StartUpdateServer(Server, "[distribution]\nfolder=dist\n" + AConfig);
        TMemIniFile ini;
        ini.SetStrings(SettingsOf(Server) + QStringLiteral("HttpLib=") + AHttpLib + u'\n');
        Session.Init(&ini);
        Session.OpenNoBody();
        SetGlobalServer(&Session);
    }

    QString RunServerUpdate()
    {
        return FailureOf([] {
            TUpdateFromServer engine;
            engine.Prepare();
            engine.Update(ClientResource);
            engine.Finish();
        });
    }

    QString App;
    QString Outside;
    TInProcessRefServer Server;
    TNServer Session;

private:
    TNServer* FSavedGlobal = GlobalServer();
    TNServerResultHandlerProc FSavedDefaultHandler;
};

const QString HttpLibs[] = {QStringLiteral("INDY"), QStringLiteral("WINHTTP")};

TEST_F(HostileInputTest, HostileServersEndTheUpdateAndChangeNothing)
{
    TInputLimits limits;
    limits.MaxAnswerSize = 1 << 20;
    limits.MaxInflatedSize = 1 << 20;
    limits.MaxFileSize = 220000;
    const TLimitsGuard guard(limits);
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QString Error; // a part of the error's text
        int StallSeconds = 60;
    };
    const TCase cases[] = {
        {"a compressed answer that inflates to 64 MiB", "hostile=bomb\n",
         QStringLiteral("The decompressed payload exceeds the limit of 1048576 bytes.")},
        {"a part larger than asked for", "hostile=oversized_part\nhostile_size=100001\n",
         QStringLiteral("holds 100001 bytes, more than the 100000 asked for.")},
        {"a part larger than an answer may be", "hostile=oversized_part\nhostile_size=3000000\n",
         QStringLiteral("The server's answer exceeds the limit of 1048576 bytes.")},
        {"a file that never finishes", "hostile=endless_file\n",
         QStringLiteral("The file's size exceeds the limit of 220000 bytes.")},
        {"a server that accepts and never answers", "hostile=silent\n", QStringLiteral("timed out"),
         1},
        // 4-byte parts would take 55,000 requests to reach the file size limit; the count of
        // requests for the bytes received ends the download after 65.
        {"a file sent in tiny parts that never finishes", "hostile=tiny_parts\nhostile_size=4\n",
         QStringLiteral("The server sent 65 parts holding 260 bytes in all without finishing")},
    };
    for (const QString& lib : HttpLibs) {
        for (const TCase& test : cases) {
            SCOPED_TRACE(lib.toStdString() + ": " + test.Name);
            limits.StallTimeoutSeconds = test.StallSeconds;
            SetInputLimits(limits);
            Connect(test.Config, lib);
            const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
            const QString failure = RunServerUpdate();
            EXPECT_TRUE(failure.contains(test.Error)) << failure.toStdString();
            EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())),
                      QStringList());
            EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
        }
    }
}

// The number of FILE elements one answer may hold: up to the bound the update runs (the extra
// elements are skipped), one more ends it before anything is staged.
TEST_F(HostileInputTest, TheFileElementsOfAnAnswerAreBounded)
{
    // The answer's own changes: b.dll and lib/core.so to copy, old.dll to delete.
    const qint64 ownChanges = 3;
    const qint64 bound = TInputLimits().MaxAnswerElements;
    ASSERT_EQ(bound, 200000);
    struct TCase
    {
        qint64 Elements;
        QString Error;
    };
    const TCase cases[] = {
        {bound, QString()},
        {bound + 1, QStringLiteral("XML format error: more than 200000 elements \"FILE\"")},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Elements);
        WriteAt(Client, QStringLiteral("app/b.dll"), "b v1", 3);
        WriteAt(Client, QStringLiteral("app/old.dll"), "old", 4);
        QFile::remove(Client.PathOf(QStringLiteral("app/lib/core.so")));
        Connect("hostile=many_files\nhostile_size=" +
                    QByteArray::number(test.Elements - ownChanges) + '\n',
                QStringLiteral("INDY"));
        const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
        const QString failure = RunServerUpdate();
        if (test.Error.isEmpty()) {
            EXPECT_EQ(failure, QString());
            EXPECT_TRUE(Log.Lines().contains(QStringLiteral("Changed files: 200000")));
            EXPECT_EQ(Client.ReadFile(QStringLiteral("app/b.dll")), "b v2");
            EXPECT_FALSE(QFile::exists(Client.PathOf(QStringLiteral("app/old.dll"))));
        } else {
            EXPECT_TRUE(failure.contains(test.Error)) << failure.toStdString();
            EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())),
                      QStringList());
        }
        EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
    }
}

// Depth alone does no harm: the FILE elements are collected without recursion and the update
// runs as the answer says.
TEST_F(HostileInputTest, AnAnswerNestedDeepIsReadWithoutRecursion)
{
    for (const QString& lib : HttpLibs) {
        SCOPED_TRACE(lib.toStdString());
        WriteAt(Client, QStringLiteral("app/b.dll"), "b v1", 3);
        Connect("hostile=deep_nesting\n", lib);
        EXPECT_EQ(RunServerUpdate(), QString());
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/b.dll")), "b v2");
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/lib/core.so")), QByteArray(250000, 'c'));
    }
}

TEST_F(HostileInputTest, TheEndOfTheSessionEndsATransferThatHangs)
{
    const TLimitsGuard guard{TInputLimits()};
    for (const QString& lib : HttpLibs) {
        SCOPED_TRACE(lib.toStdString());
        ClearSessionEndRequest();
        Connect("hostile=silent\n", lib);
        const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
        std::thread signal([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            RequestSessionEnd();
        });
        QElapsedTimer clock;
        clock.start();
        const QString failure = RunServerUpdate();
        const qint64 elapsed = clock.elapsed();
        signal.join();
        EXPECT_TRUE(failure.startsWith(QStringLiteral("ESessionEnd"))) << failure.toStdString();
        // Generous for a loaded machine; without the request the transfer would wait for the
        // stall time-out of five minutes.
        EXPECT_LT(elapsed, 10000);
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
        EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
        ClearSessionEndRequest();
    }
}

// Links in the program folder and on the share: nothing outside the folder is written, renamed,
// changed or removed through them, and a link is never installed.
TEST_F(HostileInputTest, LinksLeadNothingOutOfTheFolder)
{
    const QString victim = Client.PathOf(QStringLiteral("outside/victim.txt"));
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QString LinkTarget;
        QString LinkName; // in the program folder
        QString Error;
    };
    const TCase cases[] = {
        {"a copy through a linked folder", "", Outside, QStringLiteral("lib"),
         QStringLiteral("Invalid file name")},
        {"a deletion through a linked folder", "inject=delete:\\lib\\victim.txt\n", Outside,
         QStringLiteral("lib"), QStringLiteral("Invalid file name")},
        {"a link at a staged name", "", victim, QStringLiteral("b.dll.~new"),
         QStringLiteral("A symbolic link stands at the staged name.")},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const QString link = App + u'/' + test.LinkName;
        Link(test.LinkTarget, link);
        ASSERT_EQ(chmod(QFile::encodeName(victim).constData(), 0444), 0);
        Connect(test.Config, QStringLiteral("INDY"));
        const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
        const QString failure = RunServerUpdate();
        EXPECT_TRUE(failure.contains(test.Error)) << failure.toStdString();
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
        QFile::remove(link);
    }
}

// Links on the share, written as absolute or relative paths: one that leads outside the share is
// refused and changes nothing, one that stays inside is copied as the file it names.
TEST_F(HostileInputTest, AShareFileThatLeadsOutsideTheShareIsRefused)
{
    const QString victim = Client.PathOf(QStringLiteral("outside/victim.txt"));
    struct TCase
    {
        const char* Name;
        // The link's text for a share at the given path.
        std::function<QString(const QString&)> Target;
        bool Refused;
    };
    const TCase cases[] = {
        {"absolute, outside", [&](const QString&) { return victim; }, true},
        {"relative, outside",
         [&](const QString& AShare) { return QDir(AShare).relativeFilePath(victim); }, true},
        {"absolute, inside",
         [](const QString& AShare) { return AShare + QStringLiteral("/real/a.bin"); }, false},
        {"relative, inside", [](const QString&) { return QStringLiteral("real/../real/a.bin"); },
         false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TempFolder share;
        WriteAt(share, QStringLiteral("servintf.dll"), LibraryBytes(INTERFACE_LIBRARY_V2), 1);
        WriteAt(share, QStringLiteral("real/a.bin"), "inside the share", 2);
        Link(test.Target(share.Path()), share.PathOf(QStringLiteral("a.dll")));
        const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
        const QString failure = FailureOf([&share] {
            TUpdateFromShare engine(share.Path(), false);
            engine.Update(ClientResource);
        });
        if (!test.Refused) {
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(Client.ReadFile(QStringLiteral("app/a.dll")), "inside the share");
            continue;
        }
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Не удалось обновить файл: a.dll")))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("leads outside the share")))
            << failure.toStdString();
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    }
}

} // namespace
