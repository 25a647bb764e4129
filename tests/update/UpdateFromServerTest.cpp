// TUpdateFromServer against the reference application server on 127.0.0.1, reached through the
// real session and HTTP connection: the inventory sent, the files downloaded in parts and
// installed, the faults of a download leaving the program folder as it was, and the switch to a
// separate update server and back.

#include "update/UpdateFromServer.h"

#include "UpdateEngineFixture.h"
#include "UpdateServerHarness.h"
#include "common/HResult.h"
#include "common/InputLimits.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "platform/MemIniFile.h"
#include "server/NServer.h"
#include "server/NServerError.h"
#include "update/DownloadCache.h"
#include "update/FileInventory.h"

#include "support/FolderSnapshot.h"
#include "support/RecordingUpdateProgress.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const QByteArray InterfaceV2 = LibraryBytes(INTERFACE_LIBRARY_V2);

const QString UpdateFailed = QStringLiteral("Не удалось обновить файл: ");
const QStringList ClientResource{QStringLiteral("CLIENT")};

// 380000 bytes that differ from part to part: four parts of at most 100000 bytes.
QByteArray CoreContent()
{
    QByteArray data(380000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 13 + i / 977) & 0xFF);
    return data;
}

const QByteArray ElfContent = QByteArray("\x7f"
                                         "ELF",
                                         4) +
                              QByteArray(60, '\1');

unsigned FreshFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

unsigned WithExecute(unsigned AMode)
{
    return AMode | ((AMode & 0444) >> 2);
}

unsigned ModeOf(const QString& APath)
{
    struct stat st = {};
    return stat(QFile::encodeName(APath).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

quint32 CrcOf(const QByteArray& AData)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size())));
}

class UpdateFromServerTest : public UpdateEngineFixture
{
protected:
    UpdateFromServerTest()
    {
        // The program folder is a subfolder, so that a name climbing out of it has somewhere to
        // go that the test can watch.
        App = Client.MakeFolder(QStringLiteral("app"));
        TUpdateEngine::SetExePath(App);
        // Server errors raise at once instead of asking the user.
        FSavedDefaultHandler = TNServerErrorHandlers::DefaultErrorHandler;
        TNServerErrorHandlers::DefaultErrorHandler = nullptr;
        TNServerErrorHandlers::UnregisterHandler(8);
        TNServerErrorHandlers::UnregisterHandler(static_cast<qint64>(E_ABORT));
    }
    ~UpdateFromServerTest() override
    {
        SetGlobalServer(FSavedGlobal);
        TNServerErrorHandlers::DefaultErrorHandler = FSavedDefaultHandler;
    }

    // The usual distribution and an older installation beside it.
    void WriteDistributionAndInstallation()
    {
        WriteAt(Main.Folder(), QStringLiteral("dist/MainController.exe"), "#!/bin/sh\necho v2\n",
                20);
        WriteAt(Main.Folder(), QStringLiteral("dist/servintf.dll"), InterfaceV2, 21);
        WriteAt(Main.Folder(), QStringLiteral("dist/a.dll"), ElfContent, 22);
        WriteAt(Main.Folder(), QStringLiteral("dist/b.dll"), "b v2", 23);
        WriteAt(Main.Folder(), QStringLiteral("dist/lib/core.so"), CoreContent(), 41);
        WriteAt(Main.Folder(), QStringLiteral("dist/lib/empty.so"), "", 24);
        WriteAt(Main.Folder(), QStringLiteral("dist/updater.exe"), "updater v2", 25);

        WriteAt(Client, QStringLiteral("app/Lib/Core.so"), "core v1", 1);
        WriteAt(Client, QStringLiteral("app/b.dll"), "b v1", 2);
        WriteAt(Client, QStringLiteral("app/old.dll"), "old", 3);
        WriteAt(Client, QStringLiteral("app/notes.txt"), "in no mask", 4);
        WriteAt(Client, QStringLiteral("app/updater.exe"), "updater v1", 5);
        chmod(QFile::encodeName(Client.PathOf(QStringLiteral("app/Lib/Core.so"))).constData(),
              0600);
        chmod(QFile::encodeName(Client.PathOf(QStringLiteral("app/b.dll"))).constData(), 0640);
    }

    // The main session opened on AServer and made the global session.
    void Connect(TInProcessRefServer& AServer)
    {
        TMemIniFile ini;
        ini.SetStrings(SettingsOf(AServer));
        Session.Init(&ini);
        Session.OpenNoBody();
        FSavedGlobal = SetGlobalServer(&Session);
    }

    std::unique_ptr<TUpdateFromServer> MakeEngine()
    {
        return std::make_unique<TUpdateFromServer>();
    }

    // Prepare, Update and Finish, as the unattended run calls them.
    void RunUpdate(TUpdateFromServer& AEngine, const QStringList& AResNames = ClientResource)
    {
        AEngine.Prepare();
        struct TFinish
        {
            TUpdateFromServer& FEngine;
            ~TFinish() { FEngine.Finish(); }
        } finish{AEngine};
        AEngine.Update(AResNames);
    }

    QString App;
    TInProcessRefServer Main;
    TInProcessRefServer UpdateServer;
    TNServer Session;

private:
    TNServer* FSavedGlobal = GlobalServer();
    TNServerResultHandlerProc FSavedDefaultHandler;
};

TEST_F(UpdateFromServerTest, InventorySentToTheServer)
{
    WriteAt(Client, QStringLiteral("app/MainController.exe"), "client", 0);
    WriteAt(Client, QStringLiteral("app/b.dll"), "bb", 1);
    WriteAt(Client, QStringLiteral("app/B.DLL.~new"), "staged", 2);
    WriteAt(Client, QStringLiteral("app/lib/x.so"), "xyz", 3);
    WriteAt(Client, QStringLiteral("app/notes.txt"), "in no mask", 4);
    const auto engine = MakeEngine();
    const TXMLNode container = NewXMLNode(QStringLiteral("FILE"));
    // "*.DLL" and "*.dll" both find b.dll: it is listed once. Staged files are never listed.
    engine->AddFilesInfo({"MainController.exe", "*.dll", "lib\\*.so", "*.DLL", "*.~new"},
                         container);
    const auto time = [](int ASecond) {
        return DateTimeToISO(
            QDateTimeToDateTime(QDateTime(QDate(2023, 5, 17), QTime(10, 0)).addSecs(ASecond)));
    };
    EXPECT_EQ(container.XML(),
              QStringLiteral("<FILE>"
                             "<FILE NAME=\"b.dll\" SIZE=\"2\" TIME=\"%1\" CRC=\"%2\"/>"
                             "<FILE NAME=\"lib\\x.so\" SIZE=\"3\" TIME=\"%3\" CRC=\"%4\"/>"
                             "<FILE NAME=\"MainController.exe\" SIZE=\"6\" TIME=\"%5\" "
                             "CRC=\"%6\"/>"
                             "</FILE>")
                  .arg(time(1))
                  .arg(CrcOf("bb"))
                  .arg(time(3))
                  .arg(CrcOf("xyz"))
                  .arg(time(0))
                  .arg(CrcOf("client")));
    EXPECT_EQ(time(1), "2023-05-17T10:00:01.000");

    // Names that differ in letter case only are two files here: both are listed, each once,
    // however many masks find them.
    WriteAt(Client, QStringLiteral("app/B.DLL"), "BIG", 5);
    const TXMLNode both = NewXMLNode(QStringLiteral("FILE"));
    engine->AddFilesInfo({"*.dll", "*.DLL", "b.dll"}, both);
    QStringList names;
    for (const TXMLNode& file : ChildElements(both))
        names << file.Attribute(QStringLiteral("NAME")).toString();
    names.sort(Qt::CaseSensitive);
    EXPECT_EQ(names, (QStringList{"B.DLL", "b.dll"}));

    TUpdateEngine::SetExePath(Client.PathOf(QStringLiteral("missing")));
    const auto lost = MakeEngine();
    const QString folder = Client.PathOf(QStringLiteral("missing")) + u'/';
    EXPECT_EQ(MessageOf<ENError>([&] { lost->AddFilesInfo({"*.dll"}, container); }),
              "Указанный путь: " + folder + " не доступен. ");
    EXPECT_TRUE(Log.Lines().last().contains("Указанный путь: " + folder + " не доступен. "));
}

TEST_F(UpdateFromServerTest, UpdateInstallsTheServersFiles)
{
    WriteDistributionAndInstallation();
    StartUpdateServer(Main, "[distribution]\nfolder=dist\n");
    Connect(Main);
    const TFolderSnapshot before = TakeFolderSnapshot(App);
    auto progress = std::make_shared<TRecordingProgressFactory>();
    const TUpdateProgressGuard progressGuard(progress);

    // Between two parts the user interface runs: the staged file then holds what came so far.
    std::set<qint64> stagedSizes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QFileInfo staged(App + QStringLiteral("/Lib/Core.so.~new"));
        if (staged.exists())
            stagedSizes.insert(staged.size());
    });
    watch.start(0);

    const auto engine = MakeEngine();
    EXPECT_TRUE(engine->IsUpdateNeeded());
    RunUpdate(*engine);
    watch.stop();

    const QByteArray core = CoreContent();
    TFolderSnapshot expected = before;
    const unsigned fresh = FreshFileMode();
    expected.remove(QStringLiteral("old.dll"));
    expected[QStringLiteral("Lib/Core.so")] = {core, 0600, false}; // the replaced file's mode
    expected[QStringLiteral("Lib/empty.so")] = {QByteArray(), fresh, false};
    expected[QStringLiteral("b.dll")] = {"b v2", 0640, false};
    expected[QStringLiteral("a.dll")] = {ElfContent, WithExecute(fresh), false};
    expected[QStringLiteral("MainController.exe")] = {"#!/bin/sh\necho v2\n", WithExecute(fresh),
                                                      false};
    expected[QStringLiteral("_SERVINTF.DLL")] = {InterfaceV2, WithExecute(fresh), false};
    const TFolderSnapshot after = TakeFolderSnapshot(App);
    EXPECT_EQ(SnapshotDifferences(expected, after), QStringList());

    // Each part asked for at the sum of the parts before it; the server's name, not the local
    // one, is asked for.
    EXPECT_EQ(RequestedOffsets(Main, QStringLiteral("\\lib\\core.so")),
              (QList<qint64>{0, 100000, 200000, 300000}));
    EXPECT_EQ(RequestedOffsets(Main, QStringLiteral("\\lib\\empty.so")), (QList<qint64>{0}));
    // The library is a built sample, larger in some builds (sanitizers) than one part.
    QList<qint64> libraryOffsets{0};
    while (libraryOffsets.last() + 100000 < InterfaceV2.size())
        libraryOffsets.append(libraryOffsets.last() + 100000);
    EXPECT_EQ(RequestedOffsets(Main, QStringLiteral("\\servintf.dll")), libraryOffsets);
    for (const qint64 size : {100000, 200000, 300000})
        EXPECT_TRUE(stagedSizes.count(size)) << size;

    // The modification time of the last answer at two-second resolution.
    EXPECT_EQ(TimeOf(App + QStringLiteral("/Lib/Core.so")),
              QDateTime(QDate(2023, 5, 17), QTime(10, 0, 40)).toSecsSinceEpoch() * 1000000000);

    EXPECT_EQ(progress->Calls(),
              (QStringList{"create", "caption Обновление файлов программы", "maximum 7",
                           "text Процесс обновления..", "show", "status 1 Копируется файл: \\a.dll",
                           "status 2 Копируется файл: \\b.dll",
                           "status 3 Копируется файл: \\lib\\core.so",
                           "status 4 Копируется файл: \\lib\\empty.so",
                           "status 5 Копируется файл: \\MainController.exe",
                           "status 6 Копируется файл: \\servintf.dll",
                           "status 7 Удаляется файл: \\old.dll", "free"}));
    const QStringList lines = Log.Lines();
    const qsizetype start = lines.indexOf(QStringLiteral("Synchronize..."));
    ASSERT_GE(start, 2);
    EXPECT_EQ(lines.at(start - 2), "Update from server...");
    EXPECT_TRUE(lines.at(start - 1).startsWith("Release check: unsigned, no trust file "));
    EXPECT_EQ(lines.mid(start, 4), (QStringList{"Synchronize...", "Changed files: 7",
                                                "Копируется файл: " + App + "/a.dll",
                                                "Копируется файл: " + App + "/b.dll"}));
    EXPECT_TRUE(lines.contains("Копируется файл: " + App + "/lib/core.so"));
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
}

TEST_F(UpdateFromServerTest, NothingToChange)
{
    WriteAt(Main.Folder(), QStringLiteral("dist/b.dll"), "same", 1);
    WriteAt(Client, QStringLiteral("app/b.dll"), "same", 7);
    StartUpdateServer(Main, "[distribution]\nfolder=dist\n");
    Connect(Main);
    auto progress = std::make_shared<TRecordingProgressFactory>();
    const TUpdateProgressGuard progressGuard(progress);
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());

    const auto engine = MakeEngine();
    EXPECT_FALSE(engine->IsUpdateNeeded());
    RunUpdate(*engine);
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_TRUE(Log.Lines().contains(QStringLiteral("Changed files: 0")));
    EXPECT_EQ(progress->Calls(), QStringList());
    EXPECT_TRUE(RequestedOffsets(Main, QStringLiteral("\\b.dll")).isEmpty());
}

// A fault of one download, or a name the server should never send: the update fails and the
// program folder (and what lies beside it) is exactly as before.
TEST_F(UpdateFromServerTest, FailedDownloadsLeaveTheFolderAsItWas)
{
    WriteDistributionAndInstallation();
    Client.WriteFile(QStringLiteral("victim.txt"), "beside the program folder");
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QString Message;
        bool Logged; // the message is in the boot log
    };
    const QString core = QStringLiteral("\\lib\\core.so");
    const TCase cases[] = {
        {"part_size differs from the part", "corrupt=part_size\ncorrupt_offset=100000\n",
         "Assertion failure: part_size 100001 of \"\\lib\\core.so\" at offset 100000 differs "
         "from the 100000 bytes received",
         false},
        {"wrong bytes under the right size", "corrupt=bytes\ncorrupt_offset=200000\n",
         UpdateFailed + core, true},
        {"no FILE element", "corrupt=no_file\ncorrupt_offset=300000\n", UpdateFailed + core, true},
        // Without a CRC to compare, the answer's own fault is all that tells.
        {"no FILE element in the last part, no CRC",
         "send_crc=false\ncorrupt=no_file\ncorrupt_offset=300000\n", UpdateFailed + core, true},
        {"no data, not finished", "corrupt=no_data\ncorrupt_offset=100000\n", UpdateFailed + core,
         true},
        {"copy to a name outside", "inject=copy:..\\victim.txt\n", UpdateFailed + "..\\victim.txt",
         true},
        {"delete of a name outside", "inject=delete:\\..\\victim.txt\n",
         UpdateFailed + "\\..\\victim.txt", true},
        {"a name inside that climbs out", "inject=copy:lib\\..\\..\\victim.txt\n",
         UpdateFailed + "lib\\..\\..\\victim.txt", true},
        // The update's own names: staged files, staged folders and the journal.
        {"copy to a staged name", "inject=copy:lib\\core.so.~new\n",
         UpdateFailed + "lib\\core.so.~new", true},
        {"delete of a staged name", "inject=delete:\\b.dll.~DEL\n", UpdateFailed + "\\b.dll.~DEL",
         true},
        {"copy to the journal", "inject=copy:~update.~jnl\n", UpdateFailed + "~update.~jnl", true},
        {"copy into a staged folder", "inject=copy:plugins.~NEW\\x.dll\n",
         UpdateFailed + "plugins.~NEW\\x.dll", true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        StartUpdateServer(Main,
                          "[distribution]\nfolder=dist\ncorrupt_file=lib\\core.so\n" + test.Config);
        Connect(Main);
        const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
        const auto engine = MakeEngine();
        EXPECT_EQ(MessageOf([&] { RunUpdate(*engine); }), test.Message);
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
        EXPECT_EQ(Log.Lines().last() == test.Message, test.Logged)
            << Log.Lines().last().toStdString();
        EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
        SetGlobalServer(nullptr);
        Session.Done();
    }
}

// A folder where the server names a file is never moved: a "delete" of it changes nothing, a
// "copy" onto it fails at the commit and the update is rolled back, the folder untouched.
TEST_F(UpdateFromServerTest, AFolderUnderAServersNameStaysWhereItIs)
{
    const struct
    {
        const char* Name;
        QString Folder;
        QByteArray Config;
        QString Message; // empty: the update succeeds
    } cases[] = {
        {"delete of a folder", QStringLiteral("plugins"), "inject=delete:\\plugins\n", QString()},
        {"copy onto a folder", QStringLiteral("a.dll"), "",
         QStringLiteral("Не удалось скопировать файл: ") + App + QStringLiteral("/a.dll")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteDistributionAndInstallation();
        // The file an earlier case installed under that name.
        QFile::remove(App + u'/' + c.Folder);
        Client.WriteFile(QStringLiteral("app/") + c.Folder + QStringLiteral("/keep.dll"), "kept");
        const TFolderSnapshot before = TakeFolderSnapshot(App);
        StartUpdateServer(Main, "[distribution]\nfolder=dist\n" + c.Config);
        Connect(Main);
        const auto engine = MakeEngine();
        if (c.Message.isEmpty()) {
            EXPECT_NO_THROW(RunUpdate(*engine));
            EXPECT_EQ(Client.ReadFile(QStringLiteral("app/b.dll")), "b v2");
        } else {
            EXPECT_EQ(MessageOf([&] { RunUpdate(*engine); }), c.Message);
            EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(App)), QStringList());
        }
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/") + c.Folder + QStringLiteral("/keep.dll")),
                  "kept");
        QDir(Client.PathOf(QStringLiteral("app/") + c.Folder)).removeRecursively();
        SetGlobalServer(nullptr);
        Session.Done();
    }
}

TEST_F(UpdateFromServerTest, FailuresAreENErrorsWithTheSystemCode)
{
    WriteDistributionAndInstallation();
    StartUpdateServer(Main, "[distribution]\nfolder=dist\ncorrupt=bytes\ncorrupt_file=b.dll\n");
    Connect(Main);
    const auto engine = MakeEngine();
    try {
        RunUpdate(*engine);
        ADD_FAILURE() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.Msg(), UpdateFailed + "\\b.dll");
    }
}

TEST_F(UpdateFromServerTest, AStagedFileFromAnEarlierRun)
{
    WriteDistributionAndInstallation();
    const QByteArray core = CoreContent();
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QByteArray Staged;
        bool Downloaded;
    };
    const TCase cases[] = {
        {"holding the expected CRC: installed without a download", "", core, false},
        {"another content: downloaded anew", "", QByteArray(core.size(), 'x'), true},
        {"no CRC from the server: downloaded and cut to the received size", "send_crc=false\n",
         core + "tail of an older file", true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        WriteAt(Client, QStringLiteral("app/Lib/Core.so"), "core v1", 1);
        Client.WriteFile(QStringLiteral("app/Lib/Core.so.~new"), test.Staged);
        StartUpdateServer(Main, "[distribution]\nfolder=dist\n" + test.Config);
        Connect(Main);
        const auto engine = MakeEngine();
        RunUpdate(*engine);
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/Lib/Core.so")), core);
        EXPECT_FALSE(Client.Exists(QStringLiteral("app/Lib/Core.so.~new")));
        EXPECT_EQ(RequestedOffsets(Main, QStringLiteral("\\lib\\core.so")).isEmpty(),
                  !test.Downloaded);
        SetGlobalServer(nullptr);
        Session.Done();
    }
}

TEST_F(UpdateFromServerTest, OddAnswersOfCompareFiles)
{
    WriteAt(Main.Folder(), QStringLiteral("dist/b.dll"), "b v2", 1);
    // A deletion of a file that is not there, and actions spelled otherwise, change nothing.
    StartUpdateServer(Main, "[distribution]\nfolder=dist\n"
                            "inject=delete:\\ghost.dll|COPY:\\x.dll|Delete:\\b.dll|move:\\b.dll\n");
    Connect(Main);
    auto progress = std::make_shared<TRecordingProgressFactory>();
    const TUpdateProgressGuard progressGuard(progress);
    const auto engine = MakeEngine();
    RunUpdate(*engine);
    EXPECT_EQ(Client.ReadFile(QStringLiteral("app/b.dll")), "b v2");
    EXPECT_FALSE(Client.Exists(QStringLiteral("app/x.dll")));
    EXPECT_FALSE(Client.Exists(QStringLiteral("app/ghost.dll.~del")));
    EXPECT_TRUE(Log.Lines().contains(QStringLiteral("Changed files: 5")));
    // Every FILE element is a step of the bar, whatever its action; one the update does not
    // know keeps the status text as it was.
    const QStringList calls = progress->Calls();
    EXPECT_TRUE(calls.contains(QStringLiteral("maximum 5"))) << calls.join('\n').toStdString();
    QStringList statuses;
    for (const QString& call : calls) {
        if (call.startsWith(QStringLiteral("status ")))
            statuses.append(call);
    }
    ASSERT_EQ(statuses.size(), 5) << calls.join('\n').toStdString();
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("status 5 ")));
    for (qsizetype i = 1; i < statuses.size(); ++i) {
        const QString text = statuses[i].section(u' ', 2);
        EXPECT_TRUE(text == statuses[i - 1].section(u' ', 2) ||
                    text.startsWith(QStringLiteral("Копируется файл: ")) ||
                    text.startsWith(QStringLiteral("Удаляется файл: ")))
            << calls.join('\n').toStdString();
    }
}

// Only the server-interface library's name as the server writes it, "\SERVINTF.DLL" in any
// letter case, is stored under "_SERVINTF.DLL"; other spellings of a name that reaches the same
// file are installed under their own name.
TEST_F(UpdateFromServerTest, OnlyTheServersOwnSpellingOfTheLibraryIsStoredAside)
{
    WriteAt(Main.Folder(), QStringLiteral("dist/servintf.dll"), InterfaceV2, 1);
    const struct
    {
        const char* ServerName;
        const char* Installed;
    } cases[] = {
        {"\\SERVINTF.DLL", "_SERVINTF.DLL"},  {"\\servintf.dll", "_SERVINTF.DLL"},
        {"\\\\SERVINTF.DLL", "SERVINTF.DLL"}, {"SERVINTF.DLL", "SERVINTF.DLL"},
        {"/servintf.dll", "servintf.dll"},
    };
    bool connected = false;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.ServerName);
        // The resource "INI" finds nothing: the injected copy is the answer's only change.
        StartUpdateServer(Main, QByteArray("[distribution]\nfolder=dist\ninject=copy:") +
                                    row.ServerName + "\n");
        if (connected) {
            TMemIniFile ini;
            ini.SetStrings(SettingsOf(Main));
            Session.Init(&ini);
            Session.OpenNoBody();
        } else {
            Connect(Main);
            connected = true;
        }
        const auto engine = MakeEngine();
        RunUpdate(*engine, {QStringLiteral("INI")});
        EXPECT_EQ(TakeFolderSnapshot(App).keys(), QStringList{QString::fromUtf8(row.Installed)});
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/") + row.Installed), InterfaceV2);
        QFile::remove(App + u'/' + row.Installed);
    }
}

TEST_F(UpdateFromServerTest, TheUpdateServerServesTheUpdateAndTheMainSessionComesBack)
{
    WriteDistributionAndInstallation();
    // The update server serves the distribution written into Main's folder; the main server has
    // none, so a file task sent there would fail.
    StartUpdateServer(UpdateServer, "[distribution]\nfolder=" + DistOf(Main).toUtf8() + "\n");
    Main.Folder().WriteFile(QStringLiteral("update.ini"), SettingsOf(UpdateServer).toUtf8());
    StartUpdateServer(Main, "[resources]\nupdate_server_ini=update.ini\n");
    Connect(Main);
    TUpdateEngine::LoadParamsFromServer();
    ASSERT_FALSE(UpdaterParams->ConnectionIni().isEmpty());

    const auto engine = MakeEngine();
    engine->Prepare();
    ASSERT_NE(engine->UpdateServer(), nullptr);
    EXPECT_EQ(GlobalServer(), engine->UpdateServer());
    engine->Update(ClientResource);
    engine->Finish();
    EXPECT_EQ(GlobalServer(), &Session);
    EXPECT_EQ(engine->UpdateServer(), nullptr);

    EXPECT_EQ(Client.ReadFile(QStringLiteral("app/Lib/Core.so")), CoreContent());
    const QString mainLog = Main.LogLines().join(u'\n');
    EXPECT_FALSE(mainLog.contains(u"compare_files")) << mainLog.toStdString();
    EXPECT_FALSE(mainLog.contains(u"get_file")) << mainLog.toStdString();
    const QStringList updateLog = UpdateServer.LogLines();
    const auto firstLine = [&updateLog](const QString& AText) {
        for (qsizetype i = 0; i < updateLog.size(); ++i)
            if (updateLog.at(i).contains(AText))
                return i;
        return qsizetype(-1);
    };
    // An anonymous session there first, then the update's tasks.
    const qsizetype login = firstLine(QStringLiteral("task=SESSIONPROVIDER.login -> ok"));
    ASSERT_GE(login, 0) << updateLog.join(u'\n').toStdString();
    EXPECT_GT(firstLine(QStringLiteral("task=CLIENTUPDATE.compare_files")), login);
    EXPECT_EQ(RequestedOffsets(UpdateServer, QStringLiteral("\\lib\\core.so")),
              (QList<qint64>{0, 100000, 200000, 300000}));
    // Freeing the update server's session logged it out.
    EXPECT_TRUE(updateLog.last().contains(u"SESSIONPROVIDER.logout"))
        << updateLog.last().toStdString();
    const QStringList lines = Log.Lines();
    for (const char* line : {"Update from server...", "Switching to update server..",
                             "Open connection...", "Switching back to main server.."})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
}

TEST_F(UpdateFromServerTest, AnUnreachableUpdateServerChangesNothing)
{
    WriteDistributionAndInstallation();
    // A port that was just free: nothing listens there.
    StartUpdateServer(UpdateServer, "");
    const QString settings = SettingsOf(UpdateServer);
    UpdateServer.Stop();
    StartUpdateServer(Main, "[distribution]\nfolder=dist\n");
    Connect(Main);
    UpdaterParams->SetConnectionIni(settings);
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());

    const auto engine = MakeEngine();
    EXPECT_THROW(engine->Prepare(), ENError);
    EXPECT_EQ(GlobalServer(), &Session);
    EXPECT_EQ(engine->UpdateServer(), nullptr);
    engine->Finish();
    EXPECT_EQ(GlobalServer(), &Session);
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_FALSE(Log.Lines().contains(QStringLiteral("Switching back to main server..")));
}

} // namespace

// What a run received survives its failure in the user's download cache: the next run from the
// same server takes the whole files without asking for them and resumes a partial one at the
// offset it reached, so that over both runs every part is asked for once (the one the server
// spoiled twice). The failed run leaves the program folder as it was; the good one ends with the
// distribution, and the cache holds nothing of it any more.
TEST_F(UpdateFromServerTest, AFailedRunKeepsWhatItReceivedForTheNextRun)
{
    const QString core = QStringLiteral("\\lib\\core.so");
    const struct
    {
        const char* Name;
        QByteArray Config;     // the first run's faults
        bool FolderAtTarget;   // a folder stands where "a.dll" goes: the commit fails
        qint64 RepeatedOffset; // the part of core.so asked for in both runs, -1: none
    } cases[] = {
        {"a later file the server does not have", "inject=copy:\\zz_missing.dll\n", false, -1},
        {"the commit fails after every download", "", true, -1},
        {"a part spoiled in the middle of a file",
         "corrupt=no_file\ncorrupt_file=lib\\core.so\ncorrupt_offset=200000\n", false, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Config.PathOf(QStringLiteral("cache"))).removeRecursively();
        QDir(App).removeRecursively();
        WriteDistributionAndInstallation();
        if (c.FolderAtTarget)
            Client.WriteFile(QStringLiteral("app/a.dll/keep.txt"), "kept");
        const TFolderSnapshot before = TakeFolderSnapshot(App);

        StartUpdateServer(Main, "[distribution]\nfolder=dist\n" + c.Config);
        Connect(Main);
        EXPECT_FALSE(MessageOf([&] { RunUpdate(*MakeEngine()); }).isEmpty());
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(App)), QStringList());
        SetGlobalServer(nullptr);
        Session.Done();
        QMap<QString, QList<qint64>> asked;
        // Not "lib\empty.so": its CRC is 0, which stands for "no CRC", and a file without one
        // is never taken from the cache.
        const QStringList names{QStringLiteral("\\a.dll"), QStringLiteral("\\b.dll"), core,
                                QStringLiteral("\\MainController.exe"),
                                QStringLiteral("\\servintf.dll")};
        for (const QString& name : names)
            asked[name] = RequestedOffsets(Main, name);

        // The cache is the user's alone, and no server-given name shows in it.
        const QString cache = Config.PathOf(QStringLiteral("cache/ClientUpdater/Downloads"));
        EXPECT_EQ(ModeOf(cache), 0700u);
        const QStringList entries = QDir(cache).entryList(QDir::Files);
        EXPECT_FALSE(entries.isEmpty());
        for (const QString& entry : entries) {
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\.[0-9a-f]{8}\\.(file|part)$"))
                    .match(entry)
                    .hasMatch())
                << entry.toStdString();
            EXPECT_EQ(ModeOf(cache + u'/' + entry), 0600u);
        }

        QDir(App + QStringLiteral("/a.dll")).removeRecursively();
        const int port = Main.Port();
        StartUpdateServer(Main, "[distribution]\nfolder=dist\n", QByteArray(), port);
        ASSERT_EQ(Main.Port(), port);
        Connect(Main);
        EXPECT_NO_THROW(RunUpdate(*MakeEngine()));
        SetGlobalServer(nullptr);
        Session.Done();

        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            QList<qint64> all = asked.value(name) + RequestedOffsets(Main, name);
            if (name == core && c.RepeatedOffset >= 0) {
                EXPECT_TRUE(all.removeOne(c.RepeatedOffset));
            }
            const qint64 size = QFileInfo(DistOf(Main) + NativePath(name)).size();
            QList<qint64> parts{0};
            while (parts.last() + 100000 < size)
                parts.append(parts.last() + 100000);
            EXPECT_EQ(all, parts);
        }
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/Lib/Core.so")), CoreContent());
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/a.dll")), ElfContent);
        // A new file's mode as a direct download gives it, not the cache entry's.
        EXPECT_EQ(ModeOf(App + QStringLiteral("/a.dll")), WithExecute(FreshFileMode()));
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/MainController.exe")),
                  "#!/bin/sh\necho v2\n");
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/_SERVINTF.DLL")), InterfaceV2);
        EXPECT_FALSE(Client.Exists(QStringLiteral("app/old.dll")));
        EXPECT_EQ(QDir(cache).entryList(QDir::Files), QStringList());
    }
}

// Entries that no longer match are not used: a whole entry whose content changed since, a partial
// one holding wrong bytes (fetched whole once more after the resumed download's CRC failed), and
// the entry of a file the server has changed since (another CRC: dropped). The update ends with
// the distribution in every case.
TEST_F(UpdateFromServerTest, CacheEntriesThatNoLongerMatchAreNotUsed)
{
    const QString core = QStringLiteral("\\lib\\core.so");
    const QList<qint64> whole{0, 100000, 200000, 300000};
    const struct
    {
        const char* Name;
        QByteArray Config;           // the first run's faults
        bool FolderAtTarget;         // a folder stands where "a.dll" goes: the commit fails
        const char* Damage;          // "file", "part" or "changed" (the server's file changed)
        QList<qint64> SecondOffsets; // core.so's parts in the second run
    } cases[] = {
        {"a damaged whole entry", "", true, "file", whole},
        {"a damaged partial entry",
         "corrupt=no_file\ncorrupt_file=lib\\core.so\ncorrupt_offset=300000\n", false, "part",
         QList<qint64>{300000} + whole},
        {"the file changed on the server", "", true, "changed", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString cache = Config.PathOf(QStringLiteral("cache/ClientUpdater/Downloads"));
        QDir(cache).removeRecursively();
        QDir(App).removeRecursively();
        WriteDistributionAndInstallation();
        if (c.FolderAtTarget)
            Client.WriteFile(QStringLiteral("app/a.dll/keep.txt"), "kept");
        StartUpdateServer(Main, "[distribution]\nfolder=dist\n" + c.Config);
        Connect(Main);
        EXPECT_FALSE(MessageOf([&] { RunUpdate(*MakeEngine()); }).isEmpty());
        const QString address = Session.Address();
        SetGlobalServer(nullptr);
        Session.Done();
        QDir(App + QStringLiteral("/a.dll")).removeRecursively();

        QByteArray content = CoreContent();
        const QString entry =
            cache + u'/' + TDownloadCache::EntryKey(address, core, CrcOf(content));
        if (QByteArray(c.Damage) == "changed") {
            ASSERT_TRUE(QFile::exists(entry + QStringLiteral(".file")));
            content[5] = char(content[5] + 1);
            WriteAt(Main.Folder(), QStringLiteral("dist/lib/core.so"), content, 41);
        } else {
            const QString file = entry + u'.' + QLatin1String(c.Damage);
            QFile damaged(file);
            ASSERT_TRUE(damaged.open(QIODevice::ReadWrite)) << file.toStdString();
            damaged.seek(150000);
            damaged.write("XXXX");
        }

        StartUpdateServer(Main, "[distribution]\nfolder=dist\n", QByteArray(), Main.Port());
        Connect(Main);
        EXPECT_NO_THROW(RunUpdate(*MakeEngine()));
        SetGlobalServer(nullptr);
        Session.Done();
        EXPECT_EQ(RequestedOffsets(Main, core), c.SecondOffsets);
        // A file before core.so came from the cache.
        EXPECT_TRUE(RequestedOffsets(Main, QStringLiteral("\\b.dll")).isEmpty());
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/Lib/Core.so")), content);
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/b.dll")), "b v2");
        EXPECT_EQ(QDir(cache).entryList(QDir::Files), QStringList());
    }
}

// A partial entry that cannot be resumed is dropped and the file fetched whole in the same run,
// once: one longer than the server's file (the server refuses the offset), one longer than the
// largest file taken (not even asked for), and names that hold no regular file (a link, whose
// target stays untouched; a pipe, never waited on; a folder that holds a file, which stays while
// the download goes around the cache; an empty folder where the whole entry goes). The first run
// fails at its commit, so the cache then shows what it kept: the whole file, which the next run
// takes without asking the server.
TEST_F(UpdateFromServerTest, APartialEntryThatCannotBeResumedIsFetchedWhole)
{
    const QString core = QStringLiteral("\\lib\\core.so");
    const QList<qint64> whole{0, 100000, 200000, 300000};
    const qint64 largestFile = qint64(1) << 20;
    ASSERT_LT(InterfaceV2.size(), largestFile);
    const struct
    {
        const char* Name;
        const char* Entry;          // what stands at the entry's names, see below
        QList<qint64> FirstOffsets; // core.so's parts in the first run
        bool CachedAfter;           // the first run left core.so's whole entry
    } cases[] = {
        {"longer than the server's file", "longer", QList<qint64>{400000} + whole, true},
        {"longer than the largest file taken", "over the limit", whole, true},
        {"a symbolic link", "link", whole, true},
        {"a pipe", "pipe", whole, true},
        {"a folder holding a file", "folder", whole, false},
        {"an empty folder at the whole entry's name", "whole folder", whole, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray kind(c.Entry);
        const QString cache = Config.PathOf(QStringLiteral("cache/ClientUpdater/Downloads"));
        QDir(cache).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(cache));
        QDir(App).removeRecursively();
        WriteDistributionAndInstallation();
        Client.WriteFile(QStringLiteral("app/a.dll/keep.txt"), "kept");
        TInputLimits limits;
        limits.MaxFileSize = largestFile;
        SetInputLimits(limits);
        const auto restoreLimits = qScopeGuard([] { SetInputLimits(TInputLimits()); });

        StartUpdateServer(Main, "[distribution]\nfolder=dist\n");
        Connect(Main);
        const QString entry =
            cache + u'/' + TDownloadCache::EntryKey(Session.Address(), core, CrcOf(CoreContent()));
        const QString partial = entry + QStringLiteral(".part");
        const QByteArray partialPath = QFile::encodeName(partial);
        const QString elsewhere = Config.PathOf(QStringLiteral("elsewhere"));
        const QByteArray elsewhereContent = CoreContent().left(200000);
        if (kind == "longer") {
            Config.WriteFile(QStringLiteral("cache/ClientUpdater/Downloads/") +
                                 QFileInfo(partial).fileName(),
                             CoreContent() + QByteArray(20000, 'X'));
        } else if (kind == "over the limit") {
            Config.WriteFile(QStringLiteral("cache/ClientUpdater/Downloads/") +
                                 QFileInfo(partial).fileName(),
                             CoreContent() + QByteArray(largestFile + 1 - 380000, 'X'));
        } else if (kind == "link") {
            Config.WriteFile(QStringLiteral("elsewhere"), elsewhereContent);
            ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), partialPath.constData()),
                      0);
        } else if (kind == "pipe") {
            ASSERT_EQ(mkfifo(partialPath.constData(), 0600), 0);
        } else if (kind == "whole folder") {
            ASSERT_TRUE(QDir().mkpath(entry + QStringLiteral(".file")));
        } else {
            ASSERT_TRUE(QDir().mkpath(partial));
            Config.WriteFile(QStringLiteral("cache/ClientUpdater/Downloads/") +
                                 QFileInfo(partial).fileName() + QStringLiteral("/inside"),
                             "inside");
        }

        EXPECT_FALSE(MessageOf([&] { RunUpdate(*MakeEngine()); }).isEmpty());
        SetGlobalServer(nullptr);
        Session.Done();
        EXPECT_EQ(RequestedOffsets(Main, core), c.FirstOffsets);
        if (kind == "longer") {
            EXPECT_GE(Log.Lines().indexOf(QRegularExpression(
                          QStringLiteral(".*server refused to resume at 400000 .*"))),
                      0);
        }
        if (kind == "link") {
            EXPECT_EQ(Config.ReadFile(QStringLiteral("elsewhere")), elsewhereContent);
            EXPECT_FALSE(QFileInfo(partial).isSymLink());
        }
        if (c.CachedAfter) {
            QFile kept(entry + QStringLiteral(".file"));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), CoreContent());
            EXPECT_FALSE(QFileInfo::exists(partial));
        } else {
            EXPECT_TRUE(QFileInfo(partial).isDir());
            EXPECT_FALSE(QFileInfo::exists(entry + QStringLiteral(".file")));
        }

        QDir(App + QStringLiteral("/a.dll")).removeRecursively();
        StartUpdateServer(Main, "[distribution]\nfolder=dist\n", QByteArray(), Main.Port());
        Connect(Main);
        EXPECT_NO_THROW(RunUpdate(*MakeEngine()));
        SetGlobalServer(nullptr);
        Session.Done();
        EXPECT_EQ(RequestedOffsets(Main, core), c.CachedAfter ? QList<qint64>() : whole);
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/Lib/Core.so")), CoreContent());
        EXPECT_EQ(Client.ReadFile(QStringLiteral("app/a.dll")), ElfContent);
        EXPECT_EQ(QDir(cache).entryList(QDir::Files), QStringList());
    }
}

// The server's plan: copies of files the inventory did not list are additions, of listed ones
// replacements by CRC (the server tells no sizes), deletions carry the local size; other actions
// are left out. Making it stages nothing.
TEST_F(UpdateFromServerTest, ThePlanTellsActionSizeAndReason)
{
    WriteDistributionAndInstallation();
    StartUpdateServer(Main, "[distribution]\nfolder=dist\ninject=move:\\b.dll\n");
    Connect(Main);
    const TFolderSnapshot before = TakeFolderSnapshot(App);
    const TUpdatePlan plan = MakeEngine()->PlanUpdate(ClientResource);
    QStringList listed;
    for (const TPlanItem& item : plan)
        listed << QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(PlanActionText(item.Action), item.Name)
                      .arg(item.Size)
                      .arg(PlanReasonText(item.Reason))
                      .arg(item.CRC);
    EXPECT_EQ(
        listed,
        (QStringList{"add \\a.dll -1 not present " + QString::number(CrcOf(ElfContent)),
                     "replace \\b.dll -1 different CRC " + QString::number(CrcOf("b v2")),
                     "replace \\lib\\core.so -1 different CRC " +
                         QString::number(CrcOf(CoreContent())),
                     "add \\lib\\empty.so -1 not present 0",
                     "add \\MainController.exe -1 not present " +
                         QString::number(CrcOf("#!/bin/sh\necho v2\n")),
                     "add \\servintf.dll -1 not present " + QString::number(CrcOf(InterfaceV2)),
                     "delete \\old.dll 3 not in the source 0"}));
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(App)), QStringList());
}
