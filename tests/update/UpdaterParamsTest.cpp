/*
 * Tests the updater's parameters against a temporary folder and a per-test user registry. The
 * registry-backed values (update kind, server update kind, check flag, path, extra paths) persist
 * between instances, while the server-chosen flag, the connection text and the resource
 * description live only in memory. Init builds the global UpdaterParams only when loading
 * succeeds. The tests also cover how the effective update kind is chosen, how the default resource
 * description is parsed and filtered with GetResNames, how GetResData fails on bad text, and how
 * CreateConnectionIniFile merges the server's settings over the local ini file without dropping
 * local proxy credentials on a different proxy.
 */
#include "update/UpdaterParams.h"
#include "common/XmlHelpers.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"
#include "support/UserRegistry.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The registry key under which the tests read back what the instances stored; the values are
// checked here directly, not through the class.
const QString UpdaterKey = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.12\\Updater");

class UpdaterParamsTest : public ::testing::Test
{
protected:
    // CreateConnectionIniFile reads IniFileName, so pointing it into the temporary folder keeps
    // each test on its own local settings; only the tests that need the file write it.
    UpdaterParamsTest() { IniFileName = Config.PathOf(QStringLiteral("client/Vyr2Clnt.ini")); }
    // A separate, freshly loaded instance, so a test does not depend on the global UpdaterParams
    // that Init replaces.
    static std::unique_ptr<TUpdaterParams> Loaded()
    {
        auto params = std::make_unique<TUpdaterParams>();
        params->Load();
        return params;
    }

    TempFolder Config;
    // The user folder lies inside Config but is not made here; the first test checks it is still
    // absent, which shows that nothing was written.
    TTestEnvironment Environment{Config.PathOf(QStringLiteral("user"))};
    TRegistryStore& Store() { return Registry.Get(); }
    TUserRegistry Registry;
};

// Init with an empty registry must give these defaults.
TEST_F(UpdaterParamsTest, AFreshUserGetsTheDefaultsWithoutAnyWrite)
{
    TUpdaterParams::Init();
    ASSERT_TRUE(UpdaterParams);
    EXPECT_EQ(UpdaterParams->CurrentSection(), QStringLiteral("Updater"));
    EXPECT_EQ(UpdaterParams->Get_UpdateKind(), TUpdateKind::AsServerSays);
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), TUpdateKind::Share);
    EXPECT_EQ(UpdaterParams->CheckUpdate(), 1);
    EXPECT_EQ(UpdaterParams->Path(), QString());
    EXPECT_EQ(UpdaterParams->ExPathes(), QString());
    EXPECT_EQ(UpdaterParams->UpdateKind(), TUpdateKind::AsServerSays);
    EXPECT_FALSE(UpdaterParams->isTakedServer());
    EXPECT_EQ(UpdaterParams->ConnectionIni(), QString());
    EXPECT_EQ(UpdaterParams->ResData(), TUpdaterParams::DefaultResData());

    // Setting the values they already have writes nothing either.
    UpdaterParams->Set_UpdateKind(TUpdateKind::AsServerSays);
    UpdaterParams->SetPath(QString());
    // Neither the current user's registry file nor the user folder exists, so neither loading nor
    // setting the values they already had wrote anything to disk.
    EXPECT_FALSE(QFileInfo::exists(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER)));
    EXPECT_FALSE(QFileInfo::exists(Config.PathOf(QStringLiteral("user"))));
}

TEST_F(UpdaterParamsTest, ValuesPersistFromOneInstanceToTheNext)
{
    {
        auto params = Loaded();
        params->Set_UpdateKind(TUpdateKind::ExPathes);
        params->SetServerUpdateKind(TUpdateKind::Server);
        params->SetCheckUpdate(0);
        params->SetPath(QStringLiteral("/mnt/share/client"));
        params->SetExPathes(QStringLiteral("/mnt/a;/mnt/b"));
        // In-memory values are not persisted.
        params->SetTakedServer(true);
        params->SetConnectionIni(QStringLiteral("[SERVER]\nHost=x"));
        params->SetResData(QStringLiteral("<RESOURCELIST/>"));
    }
    // Once the instance is gone, the registry holds the numbers: ExPathes is stored as 4 and
    // Server as 2.
    EXPECT_EQ(Store().ReadInteger(UpdaterKey, QStringLiteral("UpdateKind")), 4);
    EXPECT_EQ(Store().ReadInteger(UpdaterKey, QStringLiteral("ServerUpdateKind")), 2);
    EXPECT_EQ(Store().ReadInteger(UpdaterKey, QStringLiteral("CheckUpdate")), 0);
    EXPECT_EQ(Store().ReadString(UpdaterKey, QStringLiteral("Path")),
              QStringLiteral("/mnt/share/client"));
    EXPECT_EQ(Store().ReadString(UpdaterKey, QStringLiteral("ExPathes")),
              QStringLiteral("/mnt/a;/mnt/b"));
    // Exactly five values under the key show that the server-chosen flag, the connection text and
    // the resource description were never stored.
    EXPECT_EQ(Store().GetValueNames(UpdaterKey).size(), 5);

    // Init loads a new global from the registry, so the in-memory values are back at their
    // defaults while the stored ones come back as set.
    TUpdaterParams::Init();
    EXPECT_EQ(UpdaterParams->Get_UpdateKind(), TUpdateKind::ExPathes);
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), TUpdateKind::Server);
    EXPECT_EQ(UpdaterParams->CheckUpdate(), 0);
    EXPECT_EQ(UpdaterParams->Path(), QStringLiteral("/mnt/share/client"));
    EXPECT_EQ(UpdaterParams->ExPathes(), QStringLiteral("/mnt/a;/mnt/b"));
    EXPECT_FALSE(UpdaterParams->isTakedServer());
    EXPECT_EQ(UpdaterParams->ConnectionIni(), QString());
    EXPECT_EQ(UpdaterParams->ResData(), TUpdaterParams::DefaultResData());

    // A new value of Path reaches the registry at once.
    UpdaterParams->SetPath(QStringLiteral("/srv/other"));
    // SetPath writes through at once rather than when the instance is destroyed.
    EXPECT_EQ(Store().ReadString(UpdaterKey, QStringLiteral("Path")), QStringLiteral("/srv/other"));
}

TEST_F(UpdaterParamsTest, InitLeavesNoGlobalWhenLoadFails)
{
    // A string where an integer is expected makes Load raise.
    Store().WriteString(UpdaterKey, QStringLiteral("UpdateKind"), QStringLiteral("4"));
    EXPECT_EQ(MessageOf([] { TUpdaterParams::Init(); }),
              QStringLiteral("Invalid data type for 'UpdateKind'"));
    // Init passes the exception on, and the global stays unset instead of holding a half-loaded
    // instance.
    EXPECT_FALSE(UpdaterParams);
}

// The effective kind is the server's only when the chosen kind is 3 and the server chose; in every
// other case it is the chosen kind. For example, {3, 2, true} gives 2, {3, 2, false} gives 3 and
// {0, 2, true} gives 0.
TEST_F(UpdaterParamsTest, EffectiveUpdateKind)
{
    struct TCase
    {
        int Chosen;
        int Server;
        bool ServerChose;
        int Expected;
    };
    const TCase cases[] = {
        {3, 1, false, 3}, // the server supplied no kind
        {3, 2, false, 3}, //
        {3, 1, true, 1},  // "as the server says" follows the server
        {3, 2, true, 2},  //
        {3, 4, true, 4},  //
        {0, 2, true, 0},  // any other choice wins over the server
        {1, 2, true, 1},  //
        {2, 1, true, 2},  //
        {4, 2, true, 4},  //
        {4, 2, false, 4}, //
    };
    // One instance serves every case; each case sets all three inputs, so nothing carries over
    // from the case before.
    auto params = Loaded();
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "chosen " << c.Chosen << ", server " << c.Server
                                        << (c.ServerChose ? ", server chose" : ""));
        params->Set_UpdateKind(static_cast<TUpdateKind>(c.Chosen));
        params->SetServerUpdateKind(static_cast<TUpdateKind>(c.Server));
        params->SetTakedServer(c.ServerChose);
        // UpdateKindNumber turns the enum back into the numbers the table uses.
        EXPECT_EQ(UpdateKindNumber(params->UpdateKind()), c.Expected);
    }
}

TEST_F(UpdaterParamsTest, DefaultResourceDescription)
{
    // The default description is first compared as text, then parsed and checked element by
    // element.
    const QString data = TUpdaterParams::DefaultResData();
    EXPECT_EQ(data, QStringLiteral(
                        "<RESOURCELIST CAPTION=\"Список ресурсов\">  <RESOURCE>    <RESOURCE "
                        "NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">      "
                        "<ITEM>        <ITEM PATH=\"*.INI\"/>      </ITEM>    </RESOURCE>    "
                        "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" "
                        "REQUIRED=\"1\">      <ITEM>        <ITEM PATH=\"UPDATER.EXE\"/>      "
                        "</ITEM>    </RESOURCE>    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское "
                        "приложение\" REQUIRED=\"1\">      <ITEM>        <ITEM "
                        "PATH=\"MAINCONTROLLER.EXE\"/>        <ITEM PATH=\"*.OCX\"/>        <ITEM "
                        "PATH=\"KILLCACHE.BAT\"/>        <ITEM PATH=\"*.BPL\"/>      </ITEM>    "
                        "</RESOURCE>  </RESOURCE> </RESOURCELIST>"));

    // Element by element.
    struct TResource
    {
        QString Name;
        QString Caption;
        QString Required;
        QStringList Masks;
    };
    // The expected resources in document order; CLIENT's first mask is ClientExeName upper-cased,
    // which must match the text above.
    const TResource expected[] = {
        {QStringLiteral("INI"),
         QStringLiteral("Конфигурация подключения"),
         QStringLiteral("0"),
         {QStringLiteral("*.INI")}},
        {QStringLiteral("UPDATER"),
         QStringLiteral("Обновление клиентской части"),
         QStringLiteral("1"),
         {QStringLiteral("UPDATER.EXE")}},
        {QStringLiteral("CLIENT"),
         QStringLiteral("Клиентское приложение"),
         QStringLiteral("1"),
         {ClientExeName.toUpper(), QStringLiteral("*.OCX"), QStringLiteral("KILLCACHE.BAT"),
          QStringLiteral("*.BPL")}},
    };
    auto params = Loaded();
    TXMLNode root;
    // GetResData parses the instance's ResData, here the default, into root.
    params->GetResData(root);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.NodeName(), QStringLiteral("RESOURCELIST"));
    EXPECT_EQ(root.Attribute(QStringLiteral("CAPTION")).toString(),
              QStringLiteral("Список ресурсов"));
    // The resources are the children of the root's RESOURCE child, and each one's masks are the
    // PATH attributes of the children of its ITEM child.
    const TXMLNode list = GetChildNode(root, QStringLiteral("RESOURCE"));
    int index = 0;
    for (const TXMLNode& resource : ChildElements(list)) {
        // Stops before indexing past expected if more than three resources appear.
        ASSERT_LT(index, 3);
        const TResource& want = expected[index++];
        SCOPED_TRACE(want.Name.toStdString());
        EXPECT_EQ(GetAttr(resource, QStringLiteral("NAME")).toString(), want.Name);
        EXPECT_EQ(GetAttr(resource, QStringLiteral("CAPTION")).toString(), want.Caption);
        EXPECT_EQ(GetAttr(resource, QStringLiteral("REQUIRED")).toString(), want.Required);
        QStringList masks;
        for (const TXMLNode& item : ChildElements(GetChildNode(resource, QStringLiteral("ITEM"))))
            masks.append(GetAttr(item, QStringLiteral("PATH")).toString());
        EXPECT_EQ(masks, want.Masks);
    }
    EXPECT_EQ(index, 3);
    // With only the required ones, INI drops out because its REQUIRED is "0", and the document
    // order is kept.
    EXPECT_EQ(TUpdaterParams::GetResNames(root, true),
              (QStringList{QStringLiteral("UPDATER"), QStringLiteral("CLIENT")}));
}

// GetResNames(root, true) keeps a name only when REQUIRED is exactly "1"; with false it returns
// every name in order, including those with no REQUIRED at all.
TEST_F(UpdaterParamsTest, GetResNamesTakesExactlyTheRequiredOnes)
{
    struct TCase
    {
        const char* Name;
        const char16_t* Xml;
        QStringList Required;
        QStringList All;
    };
    // Text and comment nodes inside the list are skipped, a second list is ignored, and a missing
    // or empty list gives an empty result.
    const TCase cases[] = {
        {"REQUIRED must be exactly 1",
         u"<L><RESOURCE><R NAME='a' REQUIRED='1'/><R NAME='b' REQUIRED='01'/>"
         u"<R NAME='c' REQUIRED=' 1'/><R NAME='d' REQUIRED='1 '/><R NAME='e' REQUIRED='true'/>"
         u"<R NAME='f'/><R NAME='g' REQUIRED='0'/><R NAME='h' REQUIRED='1'/></RESOURCE></L>",
         {QStringLiteral("a"), QStringLiteral("h")},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
          QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h")}},
        {"the list element is found ignoring letter case",
         u"<L><resource><R NAME='x' REQUIRED='1'/>text<!-- c --></resource></L>",
         {QStringLiteral("x")},
         {QStringLiteral("x")}},
        {"only the first list counts",
         u"<L><RESOURCE><R NAME='x' REQUIRED='1'/></RESOURCE>"
         u"<RESOURCE><R NAME='y' REQUIRED='1'/></RESOURCE></L>",
         {QStringLiteral("x")},
         {QStringLiteral("x")}},
        {"no list", u"<L><ITEM/></L>", {}, {}},
        {"an empty list", u"<L><RESOURCE/></L>", {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TXMLNode root = LoadXMLNode(QString::fromUtf16(c.Xml));
        EXPECT_EQ(TUpdaterParams::GetResNames(root, true), c.Required);
        EXPECT_EQ(TUpdaterParams::GetResNames(root, false), c.All);
    }

    // NAME is read for every element, the not-required one too, so a missing NAME raises with the
    // element's name in the message.
    const TXMLNode unnamed = LoadXMLNode(
        QStringLiteral("<L><RESOURCE><R REQUIRED='0'/><R REQUIRED='1'/></RESOURCE></L>"));
    EXPECT_EQ(MessageOf([&] { TUpdaterParams::GetResNames(unnamed, true); }),
              QStringLiteral("XMLPr: XML node \"R\" has no attribute \"NAME\""));
}

TEST_F(UpdaterParamsTest, GetResDataRaisesForTextWithoutARoot)
{
    auto params = Loaded();
    // The text is 12 + 120 = 132 characters, and the message carries only its first 100.
    const QString text = QStringLiteral("no XML here ") + QString(120, QLatin1Char('x'));
    params->SetResData(text);
    TXMLNode root;
    EXPECT_EQ(MessageOf([&] { params->GetResData(root); }),
              QStringLiteral("XML format error: root not found!\r\r") + text.left(100));

    // After the failure, the same instance and node still parse valid data.
    params->SetResData(QStringLiteral("<RESOURCELIST><RESOURCE/></RESOURCELIST>"));
    params->GetResData(root);
    EXPECT_EQ(root.NodeName(), QStringLiteral("RESOURCELIST"));
}

// Sections and keys of the connection text are matched to the local ones ignoring case, and the
// local spelling is kept. A new key goes after a section's existing keys, and a new section goes
// at the end. CRLF line ends are accepted, and a value keeps everything after the first '=', so
// "ORB=x=y" gives "x=y".
TEST_F(UpdaterParamsTest, ConnectionIniIsMergedOverTheLocalSettings)
{
    const QByteArray local = "[COMMON]\nHttpLib=WINHTTP\n"
                             "[SERVER]\nHost=local.example\nPort=8080\n"
                             "[HTTP]\nTimeout=30\n";
    Config.WriteFile(QStringLiteral("client/Vyr2Clnt.ini"), local);
    auto params = Loaded();

    struct TCase
    {
        const char* Name;
        QString ConnectionIni;
        // Expected "section/key=value" of the result, in order.
        QStringList Content;
    };
    const TCase cases[] = {
        {"empty text: just the local settings",
         QString(),
         {QStringLiteral("COMMON/HttpLib=WINHTTP"), QStringLiteral("SERVER/Host=local.example"),
          QStringLiteral("SERVER/Port=8080"), QStringLiteral("HTTP/Timeout=30")}},
        {"keys overwrite and add, sections add",
         QStringLiteral("[server]\r\nhost=update.example\r\nPath=/app\r\n[CORBA]\r\nORB=x=y\r\n"),
         {QStringLiteral("COMMON/HttpLib=WINHTTP"), QStringLiteral("SERVER/Host=update.example"),
          QStringLiteral("SERVER/Port=8080"), QStringLiteral("SERVER/Path=/app"),
          QStringLiteral("HTTP/Timeout=30"), QStringLiteral("CORBA/ORB=x=y")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        params->SetConnectionIni(c.ConnectionIni);
        // The result is an in-memory ini that carries IniFileName as its name but is never saved.
        const std::unique_ptr<TMemIniFile> ini = params->CreateConnectionIniFile();
        EXPECT_EQ(ini->FileName(), IniFileName);
        QStringList content;
        for (const QString& section : ini->ReadSections())
            for (const QString& line : ini->ReadSectionValues(section))
                content.append(section + QLatin1Char('/') + line);
        EXPECT_EQ(content, c.Content);
    }
    // Nothing goes to disk; the local file still matches what the test wrote.
    EXPECT_EQ(Config.ReadFile(QStringLiteral("client/Vyr2Clnt.ini")), local)
        << "nothing is written to disk";

    // Without a local file the result holds the server's settings alone, and no file is made.
    IniFileName = Config.PathOf(QStringLiteral("client/missing.ini"));
    // IniFileName now names a file that does not exist.
    params->SetConnectionIni(QStringLiteral("[SERVER]\nHost=update.example\n"));
    const std::unique_ptr<TMemIniFile> ini = params->CreateConnectionIniFile();
    EXPECT_EQ(ini->ReadSections(), QStringList{QStringLiteral("SERVER")});
    EXPECT_EQ(ini->ReadString(QStringLiteral("SERVER"), QStringLiteral("Host"), QString()),
              QStringLiteral("update.example"));
    // Creating the ini did not create the missing file.
    EXPECT_FALSE(Config.Exists(QStringLiteral("client/missing.ini")));
}

// Credentials of the local proxy, the logged-on user's included, never go to a proxy that the
// server's settings name.
TEST_F(UpdaterParamsTest, LocalProxyCredentialsStayWithTheLocalProxy)
{
    // A local proxy with manual authentication and its own user and password.
    Config.WriteFile(QStringLiteral("client/Vyr2Clnt.ini"),
                     "[HTTP]\nProxyServer=proxy.local\nProxyPort=3128\n"
                     "ProxyAuthentication=MANUAL\nProxyUser=me\nProxyPassword=secret\n");
    auto params = Loaded();
    struct TCase
    {
        const char* Name;
        QString ConnectionIni;
        QString User, Password, Authentication; // of the result
    };
    // The local credentials survive only while the server's text leaves the proxy alone. Naming
    // another host or port, or even setting ProxyEnable, clears the user and password and sets
    // authentication to NONE, unless the server's text supplies credentials of its own.
    const TCase cases[] = {
        {"the same proxy: the local credentials",
         QStringLiteral("[HTTP]\nURL=http://update.example/\n"), QStringLiteral("me"),
         QStringLiteral("secret"), QStringLiteral("MANUAL")},
        {"another proxy host: none", QStringLiteral("[HTTP]\nProxyServer=proxy.elsewhere\n"),
         QString(), QString(), QStringLiteral("NONE")},
        {"another proxy port: none", QStringLiteral("[HTTP]\nProxyPort=8080\n"), QString(),
         QString(), QStringLiteral("NONE")},
        {"the proxy switched off and on: none", QStringLiteral("[HTTP]\nProxyEnable=TRUE\n"),
         QString(), QString(), QStringLiteral("NONE")},
        {"another proxy with its own credentials: those",
         QStringLiteral("[HTTP]\nProxyServer=proxy.elsewhere\nProxyAuthentication=TRUE\n"
                        "ProxyUser=them\nProxyPassword=theirs\n"),
         QStringLiteral("them"), QStringLiteral("theirs"), QStringLiteral("TRUE")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        params->SetConnectionIni(c.ConnectionIni);
        const std::unique_ptr<TMemIniFile> ini = params->CreateConnectionIniFile();
        // Reads from the HTTP section with an empty default, so a removed key reads as an empty
        // string.
        const auto value = [&ini](const char* AKey) {
            return ini->ReadString(QStringLiteral("HTTP"), QString::fromLatin1(AKey), QString());
        };
        EXPECT_EQ(value("ProxyUser"), c.User);
        EXPECT_EQ(value("ProxyPassword"), c.Password);
        EXPECT_EQ(value("ProxyAuthentication"), c.Authentication);
    }
}

} // namespace
