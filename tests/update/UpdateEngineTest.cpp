#include "update/UpdateEngine.h"

#include "UpdateEngineFixture.h"
#include "common/NError.h"
#include "runtime/CommandLine.h"
#include "update/FileOperations.h"
#include "update/UpdateFromShare.h"

#include "support/FolderSnapshot.h"
#include "support/RecordingUserInteraction.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <functional>

#include <unistd.h>
#include <vector>

namespace {

const QString UpdateFailed = QStringLiteral("Не удалось обновить файл: ");

// Adds only a factory for the engine; the registry, the parameters and the program folder come
// from UpdateEngineFixture.
class UpdateEngineTest : public UpdateEngineFixture
{
protected:
    // The share engine with an empty share path stands for the common engine.
    std::shared_ptr<TUpdateFromShare> MakeEngine()
    {
        return std::make_shared<TUpdateFromShare>(QString(), false);
    }
};

TEST_F(UpdateEngineTest, KeepsTheDescriptionAndItsRequiredNames)
{
    // The engine parses the resource description when it is built, from the global parameters set
    // by the fixture.
    const auto engine = MakeEngine();
    std::shared_ptr<IUpdateEngine> intf = engine;
    QStringList names;
    intf->GetResourceNames(names);
    // Only resources marked REQUIRED are named, in document order; the optional "INI" is left out.
    EXPECT_EQ(names, (QStringList{QStringLiteral("UPDATER"), QStringLiteral("CLIENT")}));
    // The program folder is returned with a trailing slash.
    EXPECT_EQ(engine->ExePath(), Client.Path() + QLatin1Char('/'));
    EXPECT_EQ(engine->ResDataElement().NodeName(), QStringLiteral("RESOURCELIST"));

    // The engine keeps the description it parsed, so this change does not alter the names it
    // reports.
    UpdaterParams->SetResData(TUpdaterParams::DefaultResData());
    intf->GetResourceNames(names);
    EXPECT_EQ(names.size(), 2) << "a later change of the parameters does not reach the engine";
    EXPECT_EQ(engine->GetResPathes({QStringLiteral("UPDATER")}),
              QStringList{QStringLiteral("updater.exe")});
}

TEST_F(UpdateEngineTest, ABrokenDescriptionFailsTheConstruction)
{
    // An unclosed description throws while the engine is being built.
    UpdaterParams->SetResData(QStringLiteral("<RESOURCELIST><RESOURCE>"));
    EXPECT_THROW(MakeEngine(), Exception);
    // With no global parameters at all, construction fails with its own message instead of a parse
    // error.
    UpdaterParams.reset();
    EXPECT_EQ(MessageOf([&] { MakeEngine(); }),
              QStringLiteral("The updater parameters are not loaded"));
}

TEST_F(UpdateEngineTest, GetResPathesSelectsByNameIgnoringCase)
{
    // The two closing tags are cut off the fixture's description, then an extra resource and a
    // non-RESOURCE element named CLIENT are added before closing again. The OTHER element must
    // never be picked.
    UpdaterParams->SetResData(
        TestResData.chopped(QStringLiteral("</RESOURCE></RESOURCELIST>").size()) +
        QStringLiteral("<RESOURCE NAME=\"EXTRA\"><ITEM><ITEM PATH=\"*.DLL\"/>"
                       "<ITEM PATH=\"extra\\*.*\"/></ITEM></RESOURCE>"
                       "<OTHER NAME=\"CLIENT\"><ITEM><ITEM PATH=\"other.txt\"/></ITEM></OTHER>"
                       "</RESOURCE></RESOURCELIST>"));
    const auto engine = MakeEngine();
    struct TCase
    {
        const char* Name;
        QStringList Names;
        // The ITEM with an empty PATH under CLIENT never shows up among the results.
        QStringList Expected;
    } const cases[] = {
        {"one resource, other letter case",
         {QStringLiteral("client")},
         {QStringLiteral("MainController.exe"), QStringLiteral("*.dll"),
          QStringLiteral("lib\\*.so")}},
        {"document order, not the order asked",
         {QStringLiteral("Client"), QStringLiteral("ini")},
         {QStringLiteral("*.INI"), QStringLiteral("MainController.exe"), QStringLiteral("*.dll"),
          QStringLiteral("lib\\*.so")}},
        {"a mask of two resources once",
         {QStringLiteral("EXTRA"), QStringLiteral("CLIENT")},
         {QStringLiteral("MainController.exe"), QStringLiteral("*.dll"),
          QStringLiteral("lib\\*.so"), QStringLiteral("extra\\*.*")}},
        {"a name no resource has", {QStringLiteral("NONE")}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(engine->GetResPathes(c.Names), c.Expected);
    }
}

TEST_F(UpdateEngineTest, GetResPathesNamesAMissingContainer)
{
    struct TCase
    {
        QString Data;
        QString Message;
    } const cases[] = {
        {QStringLiteral("<RESOURCELIST/>"),
         QStringLiteral("XML format error: child node with name \"RESOURCE\" not found")},
        {QStringLiteral("<RESOURCELIST><RESOURCE><RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"/>"
                        "</RESOURCE></RESOURCELIST>"),
         QStringLiteral("XML format error: child node with name \"ITEM\" not found")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Data.toStdString());
        UpdaterParams->SetResData(c.Data);
        const auto engine = MakeEngine();
        // Construction succeeded at the line before; a missing RESOURCE or ITEM container fails
        // only when paths are asked for.
        EXPECT_EQ(MessageOf([&] { engine->GetResPathes({QStringLiteral("client")}); }), c.Message);
    }
}

// MoveAside only plans: the file stays in place until the commit, a stale ".~del" left by an
// earlier run makes room, and what is not a file (missing, a folder, a link to a folder) is not
// planned at all.
TEST_F(UpdateEngineTest, MoveAsidePlansFilesOnlyAndTouchesNothingInstalled)
{
    const struct
    {
        const char* Name;
        // Builds this case's contents in the temporary folder before the engine is called.
        std::function<void(TempFolder&)> Make;
        bool Planned;
    } cases[] = {
        {"file", [](TempFolder& f) { f.WriteFile(QStringLiteral("a.dll"), "current"); }, true},
        {"file with a stale copy",
         [](TempFolder& f) {
             f.WriteFile(QStringLiteral("a.dll"), "current");
             f.WriteFile(QStringLiteral("a.dll.~del"), "stale");
         },
         true},
        {"missing", [](TempFolder&) {}, false},
        {"folder", [](TempFolder& f) { f.WriteFile(QStringLiteral("a.dll/keep"), "x"); }, false},
        {"link to a folder",
         [](TempFolder& f) {
             f.MakeFolder(QStringLiteral("elsewhere"));
             // A relative link: "a.dll" points at the folder "elsewhere" beside it.
             ASSERT_EQ(symlink("elsewhere",
                               QFile::encodeName(f.PathOf(QStringLiteral("a.dll"))).constData()),
                       0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder client;
        c.Make(client);
        TFolderSnapshot expected = TakeFolderSnapshot(client.Path());
        // The stale ".~del" is expected to be gone after MoveAside; everything else must stay as
        // it is.
        expected.remove(QStringLiteral("a.dll.~del"));
        const auto engine = MakeEngine();
        // MoveAside records into the global transaction, so one is created for each case and freed
        // at the end of the loop.
        TUpdaterTransaction::GlobalInitInstance();

        // The name is joined with a backslash and MoveAside still finds the file.
        engine->MoveAside(client.Path() + QStringLiteral("\\a.dll"));

        const auto& changes = TUpdaterTransaction::GlobalInstance().ChangesList();
        if (c.Planned) {
            ASSERT_EQ(changes.Count(), 1);
            // The planned entry names the ".~del" path beside the file, with the delete action;
            // the file itself has not moved yet.
            EXPECT_EQ(changes.Strings(0), client.PathOf(QStringLiteral("a.dll.~del")));
            EXPECT_EQ(*changes.GetData(0), actDelete);
        } else {
            EXPECT_TRUE(changes.IsEmpty());
        }
        EXPECT_EQ(SnapshotDifferences(expected, TakeFolderSnapshot(client.Path())), QStringList());
        // Planning logs nothing, whether or not a file was planned.
        EXPECT_TRUE(Log.Lines().isEmpty());
        TUpdaterTransaction::GlobalFreeInstance();
    }
}

TEST_F(UpdateEngineTest, LookupPathReturnsTheFirstExistingEntryAsWritten)
{
    TempFolder other;
    const QString blanks = other.MakeFolder(QStringLiteral("with blank"));
    const QString plain = other.MakeFolder(QStringLiteral("plain"));
    const QString missing = other.PathOf(QStringLiteral("missing"));
    struct TCase
    {
        const char* Name;
        QString Pathes;
        QString Expected;
    } const cases[] = {
        {"the second of two", missing + QStringLiteral(";  ") + plain + QStringLiteral("  "),
         plain},
        {"a trailing separator stays as written",
         missing + QLatin1Char(';') + plain + QStringLiteral("//"), plain + QStringLiteral("//")},
        {"a quoted entry keeps its blank",
         QLatin1Char('"') + blanks + QStringLiteral("\";") + plain, blanks},
        {"an unquoted blank splits the entry", blanks + QLatin1Char(';') + plain, plain},
        {"backslashes as separators", QString(plain).replace(QLatin1Char('/'), QLatin1Char('\\')),
         QString(plain).replace(QLatin1Char('/'), QLatin1Char('\\'))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The second argument asks for an exception when no entry is reachable.
        EXPECT_EQ(TUpdateEngine::LookupPath(c.Pathes, true), c.Expected);
    }
    // Finding a folder logs nothing.
    EXPECT_TRUE(Log.Lines().isEmpty());
}

// The search may wait on network folders: the busy cursor is up for its length and down again
// on each way out, the raise included.
TEST_F(UpdateEngineTest, LookupPathShowsTheBusyCursorWhileItSearches)
{
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    const QString missing = Client.PathOf(QStringLiteral("missing"));
    EXPECT_EQ(TUpdateEngine::LookupPath(Client.Path(), true), Client.Path());
    // One busy section per call; a depth of 0 shows it was ended.
    EXPECT_EQ(user->BusyBegins(), 1);
    EXPECT_EQ(user->BusyDepth(), 0);
    // The missing folder raises, and the busy section is ended on that path too.
    EXPECT_THROW(TUpdateEngine::LookupPath(missing, true), ENError);
    EXPECT_EQ(user->BusyBegins(), 2);
    EXPECT_EQ(user->BusyDepth(), 0);
    // Raising shows no message box; the error is left to the caller.
    EXPECT_TRUE(user->Boxes().isEmpty());
}

TEST_F(UpdateEngineTest, LookupPathWithNothingReachableLogsAndRaisesOnlyWhenAsked)
{
    // Holds an empty entry (";;") and a quoted entry with a blank; the message repeats the whole
    // list as passed.
    const QString pathes = Client.PathOf(QStringLiteral("a")) + QStringLiteral(";;\"") +
                           Client.PathOf(QStringLiteral("b c")) + QLatin1Char('"');
    const QString message =
        QStringLiteral("Ни один путь из списка ") + pathes + QStringLiteral(" не доступен. ");
    // With false, nothing reachable yields an empty string, but the message is still logged.
    EXPECT_EQ(TUpdateEngine::LookupPath(pathes, false), QString());
    try {
        TUpdateEngine::LookupPath(pathes, true);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), message);
        // The raised ENError carries code -1.
        EXPECT_EQ(e.Code(), -1);
    }
    // One log line from each of the two calls, the one that raised included.
    EXPECT_EQ(Log.Lines(), (QStringList{message, message}));
    // An empty list with false also gives an empty string.
    EXPECT_EQ(TUpdateEngine::LookupPath(QString(), false), QString());
}

// Each test starts with two switches, one holding a blank, and the switches saved before are
// restored afterwards.
class StartUpdaterTest : public UpdateEngineTest
{
protected:
    StartUpdaterTest()
    {
        ParseCommandLine(
            {QStringLiteral("/INI:client settings.ini"), QStringLiteral("/PREFIX:P1")});
    }
    // ParseCommandLine sets process-wide switches, so the saved list is put back for the tests
    // that follow.
    ~StartUpdaterTest() override { ParseCommandLine(FSavedSwitches); }

    void InstallStandIn()
    {
        // UPDATER_STAND_IN is a program that writes the arguments it received to argv.txt in its
        // folder; it is copied in as the updater that StartUpdater runs.
        ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATER_STAND_IN),
                                Client.PathOf(QStringLiteral("updater.exe"))));
    }

    // The arguments the stand-in received, once it has written them.
    QStringList ReceivedArguments()
    {
        const QString report = Client.PathOf(QStringLiteral("argv.txt"));
        QDeadlineTimer deadline(30000);
        while (!QFileInfo::exists(report) && !deadline.hasExpired())
            QThread::msleep(10);
        QStringList result;
        // Each argument ends with a NUL byte: "a\0b\0" splits into "a", "b" and an empty last
        // piece, which is removed below.
        for (const QByteArray& part : Client.ReadFile(QStringLiteral("argv.txt")).split('\0'))
            result.append(QString::fromUtf8(part));
        if (!result.isEmpty())
            result.removeLast(); // after the last terminator
        return result;
    }

private:
    // Initialized before the constructor body runs, so it holds the switches from before this
    // test's ParseCommandLine.
    QStringList FSavedSwitches = GetSwitchList();
};

TEST_F(StartUpdaterTest, StartsTheUpdaterWithTheSwitchesAndTheEngineParameters)
{
    InstallStandIn();
    const QString root = QStringLiteral("/ROOTPROCESS:") + QString::number(getpid());
    const QString share = QStringLiteral("/UPDATESHAREPATH:/mnt/client share");
    // The start returns a value above 0.
    EXPECT_GT(TUpdateEngine::StartUpdater(false, share), 0);
    // Order: the process's own switches, "/ROOTPROCESS:" with this process's id, "/UPDATEMODE" for
    // the non-interactive start, then the share parameter last.
    EXPECT_EQ(ReceivedArguments(),
              (QStringList{QStringLiteral("/INI:client settings.ini"), QStringLiteral("/PREFIX:P1"),
                           root, QStringLiteral("/UPDATEMODE"), share}));
    // In the log line, arguments containing a blank are quoted and the others are not.
    EXPECT_EQ(Log.Lines(),
              QStringList{QStringLiteral("Start updater: \"/INI:client settings.ini\" "
                                         "/PREFIX:P1 ") +
                          root + QStringLiteral(" /UPDATEMODE \"") + share + QLatin1Char('"')});
    // Adding the root process and the engine's parameters does not change this process's own
    // switches.
    EXPECT_EQ(GetSwitchList().size(), 2) << "our own switches stay as they are";
}

TEST_F(StartUpdaterTest, AnInteractiveStartWithoutParametersAddsOnlyTheRootProcess)
{
    InstallStandIn();
    // With no switches and an interactive start, "/UPDATEMODE" and the parameter are left out.
    ParseCommandLine({});
    TUpdateEngine::StartUpdater(true, QString());
    EXPECT_EQ(ReceivedArguments(),
              QStringList{QStringLiteral("/ROOTPROCESS:") + QString::number(getpid())});
}

TEST_F(StartUpdaterTest, AMissingUpdaterIsReportedAndLogged)
{
    // No updater.exe was installed, so the start fails with a message naming the full path.
    const QString message = MessageOf([] { TUpdateEngine::StartUpdater(true, QString()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot start \"") +
                                   Client.PathOf(QStringLiteral("updater.exe")) +
                                   QStringLiteral("\": ")))
        << message.toStdString();
    const QStringList lines = Log.Lines();
    // Two lines are logged, and the second ends with the raised message.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(message)) << lines[1].toStdString();
}

} // namespace
