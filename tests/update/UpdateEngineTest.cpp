#include "update/UpdateEngine.h"

#include "UpdateEngineFixture.h"
#include "app/CommandLine.h"
#include "ui/NError.h"
#include "update/FileOperations.h"
#include "update/UpdateFromShare.h"

#include "support/FolderSnapshot.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>
#include <vector>

namespace {

const QString UpdateFailed = QStringLiteral("Не удалось обновить файл: ");

class UpdateEngineTest : public UpdateEngineFixture
{
protected:
    // The share engine with an empty share path stands for the common engine.
    std::shared_ptr<TUpdateFromShare> MakeEngine()
    {
        auto engine = std::make_shared<TUpdateFromShare>(QString(), false);
        engine->SetWaitProc([this](int AMilliseconds) { Waits.push_back(AMilliseconds); });
        return engine;
    }

    std::vector<int> Waits;
};

TEST_F(UpdateEngineTest, KeepsTheDescriptionAndItsRequiredNames)
{
    const auto engine = MakeEngine();
    std::shared_ptr<IUpdateEngine> intf = engine;
    QStringList names;
    intf->GetResourceNames(names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("UPDATER"), QStringLiteral("CLIENT")}));
    EXPECT_EQ(engine->ExePath(), Client.Path() + QLatin1Char('/'));
    EXPECT_EQ(engine->ResDataElement().NodeName(), QStringLiteral("RESOURCELIST"));

    UpdaterParams->SetResData(TUpdaterParams::DefaultResData());
    intf->GetResourceNames(names);
    EXPECT_EQ(names.size(), 2) << "a later change of the parameters does not reach the engine";
    EXPECT_EQ(engine->GetResPathes({QStringLiteral("UPDATER")}),
              QStringList{QStringLiteral("updater.exe")});
}

TEST_F(UpdateEngineTest, ABrokenDescriptionFailsTheConstruction)
{
    UpdaterParams->SetResData(QStringLiteral("<RESOURCELIST><RESOURCE>"));
    EXPECT_THROW(MakeEngine(), Exception);
    UpdaterParams.reset();
    EXPECT_EQ(MessageOf([&] { MakeEngine(); }),
              QStringLiteral("The updater parameters are not loaded"));
}

TEST_F(UpdateEngineTest, GetResPathesSelectsByNameIgnoringCase)
{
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
        EXPECT_EQ(MessageOf([&] { engine->GetResPathes({QStringLiteral("client")}); }), c.Message);
    }
}

TEST_F(UpdateEngineTest, MoveAsideRenamesRecordsAndReplacesAStaleCopy)
{
    const auto engine = MakeEngine();
    const QString file = Client.WriteFile(QStringLiteral("a.dll"), "current");
    Client.WriteFile(QStringLiteral("a.dll.~del"), "stale");
    TUpdaterTransaction::GlobalInitInstance();

    engine->MoveAside(Client.PathOf(QStringLiteral("missing.dll")));
    EXPECT_TRUE(TUpdaterTransaction::GlobalInstance().ChangesList().IsEmpty());

    engine->MoveAside(file);
    EXPECT_FALSE(Client.Exists(QStringLiteral("a.dll")));
    EXPECT_EQ(Client.ReadFile(QStringLiteral("a.dll.~del")), QByteArray("current"));
    const auto& changes = TUpdaterTransaction::GlobalInstance().ChangesList();
    ASSERT_EQ(changes.Count(), 1);
    EXPECT_EQ(changes.Strings(0), file + QStringLiteral(".~del"));
    EXPECT_EQ(*changes.GetData(0), actDelete);
    EXPECT_TRUE(Waits.empty());
    EXPECT_TRUE(Log.Lines().isEmpty());
}

TEST_F(UpdateEngineTest, MoveAsideWaitsThreeTimesThenFails)
{
    const auto engine = MakeEngine();
    const QString file = Client.WriteFile(QStringLiteral("a.dll"), "current");
    // A folder with content under the ".~del" name can be neither deleted nor replaced.
    Client.WriteFile(QStringLiteral("a.dll.~del/keep"), "x");
    const TFolderSnapshot before = TakeFolderSnapshot(Client.Path());
    TUpdaterTransaction::GlobalInitInstance();

    try {
        engine->MoveAside(Client.Path() + QStringLiteral("\\\\a.dll"));
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), UpdateFailed + Client.Path() + QStringLiteral("\\a.dll"));
        EXPECT_EQ(e.Code(), -1);
    }
    EXPECT_EQ(Waits, (std::vector<int>{500, 1000, 1500}));
    EXPECT_EQ(Log.Lines(), QStringList{UpdateFailed + Client.Path() + QStringLiteral("\\a.dll")});
    EXPECT_TRUE(TUpdaterTransaction::GlobalInstance().ChangesList().IsEmpty());
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(Client.Path())), QStringList());
    EXPECT_TRUE(FileExists(file));
}

TEST_F(UpdateEngineTest, MoveAsideInAFolderWithoutWritePermissionTakesTheRetries)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the super-user renames in any folder";
    const auto engine = MakeEngine();
    const QString file = Client.WriteFile(QStringLiteral("locked/a.dll"), "current");
    ASSERT_EQ(chmod(QFile::encodeName(Client.PathOf(QStringLiteral("locked"))).constData(), 0500),
              0);
    TUpdaterTransaction::GlobalInitInstance();
    EXPECT_EQ(MessageOf([&] { engine->MoveAside(file); }), UpdateFailed + file);
    chmod(QFile::encodeName(Client.PathOf(QStringLiteral("locked"))).constData(), 0700);
    EXPECT_EQ(Waits, (std::vector<int>{500, 1000, 1500}));
    EXPECT_EQ(Client.ReadFile(QStringLiteral("locked/a.dll")), QByteArray("current"));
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
        EXPECT_EQ(TUpdateEngine::LookupPath(c.Pathes, true), c.Expected);
    }
    EXPECT_TRUE(Log.Lines().isEmpty());
}

TEST_F(UpdateEngineTest, LookupPathWithNothingReachableLogsAndRaisesOnlyWhenAsked)
{
    const QString pathes = Client.PathOf(QStringLiteral("a")) + QStringLiteral(";;\"") +
                           Client.PathOf(QStringLiteral("b c")) + QLatin1Char('"');
    const QString message =
        QStringLiteral("Ни один путь из списка ") + pathes + QStringLiteral(" не доступен. ");
    EXPECT_EQ(TUpdateEngine::LookupPath(pathes, false), QString());
    try {
        TUpdateEngine::LookupPath(pathes, true);
        FAIL() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), message);
        EXPECT_EQ(e.Code(), -1);
    }
    EXPECT_EQ(Log.Lines(), (QStringList{message, message}));
    EXPECT_EQ(TUpdateEngine::LookupPath(QString(), false), QString());
}

class StartUpdaterTest : public UpdateEngineTest
{
protected:
    StartUpdaterTest()
    {
        ParseCommandLine(
            {QStringLiteral("/INI:client settings.ini"), QStringLiteral("/PREFIX:P1")});
    }
    ~StartUpdaterTest() override { ParseCommandLine(FSavedSwitches); }

    void InstallStandIn()
    {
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
        for (const QByteArray& part : Client.ReadFile(QStringLiteral("argv.txt")).split('\0'))
            result.append(QString::fromUtf8(part));
        if (!result.isEmpty())
            result.removeLast(); // after the last terminator
        return result;
    }

private:
    QStringList FSavedSwitches = GetSwitchList();
};

TEST_F(StartUpdaterTest, StartsTheUpdaterWithTheSwitchesAndTheEngineParameters)
{
    InstallStandIn();
    const QString root = QStringLiteral("/ROOTPROCESS:") + QString::number(getpid());
    const QString share = QStringLiteral("/UPDATESHAREPATH:/mnt/client share");
    EXPECT_GT(TUpdateEngine::StartUpdater(false, share), 0);
    EXPECT_EQ(ReceivedArguments(),
              (QStringList{QStringLiteral("/INI:client settings.ini"), QStringLiteral("/PREFIX:P1"),
                           root, QStringLiteral("/UPDATEMODE"), share}));
    EXPECT_EQ(Log.Lines(),
              QStringList{QStringLiteral("Start updater: \"/INI:client settings.ini\" "
                                         "/PREFIX:P1 ") +
                          root + QStringLiteral(" /UPDATEMODE \"") + share + QLatin1Char('"')});
    EXPECT_EQ(GetSwitchList().size(), 2) << "our own switches stay as they are";
}

TEST_F(StartUpdaterTest, AnInteractiveStartWithoutParametersAddsOnlyTheRootProcess)
{
    InstallStandIn();
    ParseCommandLine({});
    TUpdateEngine::StartUpdater(true, QString());
    EXPECT_EQ(ReceivedArguments(),
              QStringList{QStringLiteral("/ROOTPROCESS:") + QString::number(getpid())});
}

TEST_F(StartUpdaterTest, AMissingUpdaterIsReportedAndLogged)
{
    const QString message = MessageOf([] { TUpdateEngine::StartUpdater(true, QString()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot start \"") +
                                   Client.PathOf(QStringLiteral("updater.exe")) +
                                   QStringLiteral("\": ")))
        << message.toStdString();
    const QStringList lines = Log.Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(message)) << lines[1].toStdString();
}

} // namespace
