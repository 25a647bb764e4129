// The engine's services that talk to the server: the updater parameters read from the server's
// answer (the persisted ones reaching the registry) and the session on a separate update server.

#include "common/XmlHelpers.h"
#include "runtime/AppGlobals.h"
#include "server/NServer.h"
#include "server/NServerConnCorba.h"
#include "server/ScriptedConnection.h"
#include "support/BootLogCapture.h"
#include "support/ExceptionMessage.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingUserInteraction.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"
#include "update/UpdateEngine.h"
#include "update/UpdaterParams.h"

#include <gtest/gtest.h>

namespace {

// Fixture for the server-facing services: a user registry in a temporary folder, fresh global
// updater parameters, and a session over a scripted connection installed as the global server.
class UpdateEngineServerTest : public ::testing::Test
{
protected:
    UpdateEngineServerTest()
    {
        // Points IniFileName into the temporary folder; the CORBA test expects its failure message
        // to name exactly this path.
        IniFileName = Config.PathOf(QStringLiteral("client/Vyr2Clnt.ini"));
        // Runs after all members are built, so Environment already redirects the user's registry
        // when the parameters are set up.
        TUpdaterParams::Init();
        // The session sends its tasks through Conn, which answers each action with the text a test
        // scripted and records what it was sent.
        Server.Init(Conn);
        // The global server in place before is saved so that the destructor can act on it.
        FPrevious = SetGlobalServer(&Server);
    }
    ~UpdateEngineServerTest() override
    {
        SetGlobalServer(FPrevious == GlobalServer() ? nullptr : FPrevious);
    }

    // The parameters as a new run would load them from the registry.
    static std::unique_ptr<TUpdaterParams> Reloaded()
    {
        // A separate instance rather than the global one, so that only what was written to the
        // registry shows up.
        auto params = std::make_unique<TUpdaterParams>();
        params->Load();
        return params;
    }

    TempFolder Config;
    // Must follow Config: members are built in declaration order and this initializer uses
    // Config's path.
    TTestEnvironment Environment{Config.PathOf(QStringLiteral("user"))};
    // Shared between Server and the tests, which script answers on it and inspect the tasks and
    // calls it received.
    std::shared_ptr<TScriptedConnection> Conn = std::make_shared<TScriptedConnection>();
    TNServer Server;

private:
    // The global server that was in place before the constructor made Server global.
    TNServer* FPrevious = nullptr;
};

// The action of the CLIENTUPDATE task sent by LoadParamsFromServer; tests script answers under it
// and check it on the recorded task.
const QString Action = QStringLiteral("get_resource_description");

} // namespace

TEST_F(UpdateEngineServerTest, LoadParamsFromServerFillsAndPersistsTheParameters)
{
    // The description is escaped twice: the attribute yields "<RESOURCELIST>&#13;&#10;...", and
    // the engine decodes that again to CR LF. The ini text is escaped once, so "&#10;" becomes a
    // plain newline. The type number 2 stands for TUpdateKind::Server.
    Conn->Answer(
        Action,
        QStringLiteral(
            "<CLIENTUPDATE client_resource_description=\"&lt;RESOURCELIST&gt;&amp;#13;&amp;#10;"
            "&lt;RESOURCE/&gt;&lt;/RESOURCELIST&gt;\" client_update_type_default=\"2\" "
            "client_share_folder=\"/mnt/share\" client_pathes_list=\"/a;/b\" "
            "update_server_ini=\"[SERVER]&#10;ServerMode=HTTP\">"
            "<HINTS><H>Обновление доступно</H></HINTS></CLIENTUPDATE>"));
    // Records the message boxes instead of showing them; the scope installs it only for this test.
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    TUpdateEngine::LoadParamsFromServer();
    // The single hint is shown as one "inform" box of kind TaskHints, its line ending in CR LF.
    EXPECT_EQ(user->Boxes(), (QList<TRecordedBox>{{QStringLiteral("inform"), TUserBox::TaskHints,
                                                   QStringLiteral("Обновление доступно\r\n")}}));

    // The last task sent is the one LoadParamsFromServer built, with the action as an attribute.
    const TXMLNode task = Conn->Tasks().last();
    EXPECT_EQ(task.NodeName(), QStringLiteral("CLIENTUPDATE"));
    EXPECT_EQ(task.Attribute(QStringLiteral("action")).toString(), Action);

    EXPECT_EQ(UpdaterParams->ResData(),
              QStringLiteral("<RESOURCELIST>\r\n<RESOURCE/></RESOURCELIST>"));
    // A type taken from the server sets the server's kind, marks it as taken, and makes it the
    // effective kind for this run.
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), TUpdateKind::Server);
    EXPECT_TRUE(UpdaterParams->isTakedServer());
    EXPECT_EQ(UpdaterParams->UpdateKind(), TUpdateKind::Server);
    EXPECT_EQ(UpdaterParams->Path(), QStringLiteral("/mnt/share"));
    EXPECT_EQ(UpdaterParams->ExPathes(), QStringLiteral("/a;/b"));
    EXPECT_EQ(UpdaterParams->ConnectionIni(), QStringLiteral("[SERVER]\nServerMode=HTTP"));

    // The persisted ones are in the registry; the run's own values are not.
    const auto reloaded = Reloaded();
    // Kind, share folder and extra paths are persisted, so a fresh Load returns the server's
    // values.
    EXPECT_EQ(reloaded->ServerUpdateKind(), TUpdateKind::Server);
    EXPECT_EQ(reloaded->Path(), QStringLiteral("/mnt/share"));
    EXPECT_EQ(reloaded->ExPathes(), QStringLiteral("/a;/b"));
    // The stored setting is still "as the server says", and the taken flag and the description are
    // not persisted, so the reloaded ones are the defaults.
    EXPECT_EQ(reloaded->Get_UpdateKind(), TUpdateKind::AsServerSays);
    EXPECT_FALSE(reloaded->isTakedServer());
    EXPECT_EQ(reloaded->ResData(), TUpdaterParams::DefaultResData());
}

TEST_F(UpdateEngineServerTest, MissingOrEmptyValuesLeaveTheParametersAlone)
{
    // Values set beforehand show whether empty or absent attributes overwrite them.
    UpdaterParams->SetPath(QStringLiteral("/old/share"));
    UpdaterParams->SetConnectionIni(QStringLiteral("[SERVER]\nServerMode=OLD"));
    // Both attributes are present but empty; update_server_ini is absent altogether.
    Conn->Answer(Action, QStringLiteral("<CLIENTUPDATE client_share_folder=\"\" "
                                        "client_update_type_default=\"\"/>"));
    TUpdateEngine::LoadParamsFromServer();
    EXPECT_EQ(UpdaterParams->Path(), QStringLiteral("/old/share"));
    EXPECT_FALSE(UpdaterParams->isTakedServer());
    // Share is still the server kind after Init, and no kind counts as taken from the server.
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), TUpdateKind::Share);
    EXPECT_EQ(UpdaterParams->ResData(), TUpdaterParams::DefaultResData());
    EXPECT_EQ(UpdaterParams->ConnectionIni(), QStringLiteral("[SERVER]\nServerMode=OLD"));
}

// The connection ini can come from an ini element inside the escaped PARAMS document in
// client_updater_params, or from update_server_ini otherwise.
TEST_F(UpdateEngineServerTest, TheIniOfClientUpdaterParamsWinsOverUpdateServerIni)
{
    const struct
    {
        const char* Name;
        QString Answer;
        QString ConnectionIni;
    } cases[] = {
        {"UpdaterParamsIni",
         QStringLiteral("<CLIENTUPDATE update_server_ini=\"plain\"><client_updater_params>"
                        "&lt;PARAMS&gt;&lt;ini&gt;[SERVER]&#10;ServerMode=HTTP&lt;/ini&gt;"
                        "&lt;/PARAMS&gt;</client_updater_params></CLIENTUPDATE>"),
         QStringLiteral("[SERVER]\nServerMode=HTTP")},
        {"UpdaterParamsWithoutIni",
         QStringLiteral("<CLIENTUPDATE update_server_ini=\"plain\"><CLIENT_UPDATER_PARAMS>"
                        "&lt;PARAMS/&gt;</CLIENT_UPDATER_PARAMS></CLIENTUPDATE>"),
         QStringLiteral("plain")},
        {"EmptyUpdaterParams",
         QStringLiteral("<CLIENTUPDATE update_server_ini=\"plain\"><client_updater_params/>"
                        "</CLIENTUPDATE>"),
         QStringLiteral("plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared before each case so that a value left by an earlier case cannot make the check
        // pass.
        UpdaterParams->SetConnectionIni(QString());
        Conn->Answer(Action, c.Answer);
        TUpdateEngine::LoadParamsFromServer();
        EXPECT_EQ(UpdaterParams->ConnectionIni(), c.ConnectionIni);
    }
}

TEST_F(UpdateEngineServerTest, LoadParamsFromServerFailuresPropagate)
{
    // A type that is not an integer makes the conversion throw out of LoadParamsFromServer.
    Conn->Answer(Action, QStringLiteral("<CLIENTUPDATE client_update_type_default=\"two\"/>"));
    EXPECT_EQ(MessageOf<EConvertError>([] { TUpdateEngine::LoadParamsFromServer(); }),
              QStringLiteral("'two' is not a valid integer value"));
    // Only a value that is no number fails: a number that names no known kind is taken and
    // stored as it is, and becomes the effective kind (which updates from the server).
    for (const int number : {5, -1}) {
        SCOPED_TRACE(number);
        // Each number starts from the same state: Share, not taken, and an effective kind that
        // follows the server.
        UpdaterParams->SetServerUpdateKind(TUpdateKind::Share);
        UpdaterParams->SetTakedServer(false);
        UpdaterParams->Set_UpdateKind(TUpdateKind::AsServerSays);
        Conn->Answer(
            Action,
            QStringLiteral("<CLIENTUPDATE client_update_type_default=\"%1\"/>").arg(number));
        TUpdateEngine::LoadParamsFromServer();
        EXPECT_EQ(UpdateKindNumber(UpdaterParams->ServerUpdateKind()), number);
        EXPECT_TRUE(UpdaterParams->isTakedServer());
        EXPECT_EQ(UpdateKindNumber(UpdaterParams->UpdateKind()), number);
        // Loading a fresh instance shows that the out-of-range number also reached the registry.
        TUpdaterParams stored;
        stored.Load();
        EXPECT_EQ(UpdateKindNumber(stored.ServerUpdateKind()), number);
    }
    // Cleared so that the check after the error answer shows the failed call sets nothing.
    UpdaterParams->SetTakedServer(false);

    // An answer starting with "error:" makes the connection fail the task; the ENError carries the
    // CDATA text and the code 30.
    Conn->Answer(Action, QStringLiteral("error:<ERROR code=\"30\"><MESSAGE><![CDATA[Нет доступа]]>"
                                        "</MESSAGE></ERROR>"));
    try {
        TUpdateEngine::LoadParamsFromServer();
        ADD_FAILURE() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Нет доступа"));
        EXPECT_EQ(e.Code(), 30);
    }
    // The failed call leaves the taken flag as it was.
    EXPECT_FALSE(UpdaterParams->isTakedServer());
}

TEST_F(UpdateEngineServerTest, NoUpdateServerWithoutConnectionIni)
{
    BootLogCapture log;
    // Starts non-null, so the next check shows that the call also clears the passed session.
    auto server = std::make_unique<TNServer>();
    EXPECT_FALSE(TUpdateEngine::GetUpdateServerConnection(server));
    EXPECT_FALSE(server);
    // Without a connection ini nothing is attempted, so not even the switching line is logged.
    EXPECT_TRUE(log.Lines().isEmpty());
}

TEST_F(UpdateEngineServerTest, AnUpdateServerThatCannotBeReachedIsReportedAndNoSessionKept)
{
    BootLogCapture log;
    UpdaterParams->SetConnectionIni(QStringLiteral("[SERVER]\nServerMode=CORBA\n"));
    std::unique_ptr<TNServer> server;
    // A CORBA server without its locations.
    EXPECT_EQ(MessageOf<Exception>([&] { TUpdateEngine::GetUpdateServerConnection(server); }),
              CorbaSettingsMissingMessage.arg(IniFileName));
    EXPECT_FALSE(server);
    // The switching line is logged before the connection attempt, so it appears even though the
    // attempt fails.
    EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("Switching to update server..")});
}

// A real HTTP server on loopback plays the update server: the new session logs in there as
// "nobody", with the local settings overlaid by the server's ini text.
TEST_F(UpdateEngineServerTest, GetUpdateServerConnectionOpensANobodySessionThere)
{
    // Answers by the request body: the session check reports no existing session, login returns
    // session 4711, and every other request gets an empty SESSIONPROVIDER.
    LoopbackHttpServer updateServer([](const TLoopbackRequest& ARequest) {
        if (ARequest.Body.contains("check_sessions_count"))
            return TLoopbackReply::Text("<SESSIONPROVIDER session_already_exists=\"0\"/>");
        if (ARequest.Body.contains("action=\"login\""))
            return TLoopbackReply::Text("<SESSIONPROVIDER SESSION_ID=\"4711\"/>");
        return TLoopbackReply::Text("<SESSIONPROVIDER/>");
    });
    // The local settings choose CORBA and an HTTP URL on port 9; both are overridden by the ini
    // text from the parameters.
    Config.WriteFile(QStringLiteral("client/Vyr2Clnt.ini"),
                     "[SERVER]\nServerMode=CORBA\n[HTTP]\nURL=http://127.0.0.1:9/\n");
    // Mode and URL come from this ini text, pointing at the loopback server under the path "/app".
    UpdaterParams->SetConnectionIni(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=%1\n")
                                        .arg(updateServer.Url(QStringLiteral("/app"))));
    BootLogCapture log;
    std::unique_ptr<TNServer> server;
    ASSERT_TRUE(TUpdateEngine::GetUpdateServerConnection(server));
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->Active());
    EXPECT_EQ(server->UserName(), QStringLiteral("nobody"));
    EXPECT_EQ(server->SessionID(), 4711);
    // The mode comes from the overlaid ini text, not from the local settings file.
    EXPECT_EQ(server->ConnectionMode(), QStringLiteral("HTTP"));
    EXPECT_EQ(log.Lines(), (QStringList{QStringLiteral("Switching to update server.."),
                                        QStringLiteral("Open connection...")}));
    const auto requests = updateServer.Requests();
    // The session check and the login, in that order, both sent to "/app".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Path, QByteArray("/app"));
    // The global session is not touched.
    EXPECT_EQ(GlobalServer(), &Server);
    EXPECT_TRUE(Conn->Calls().isEmpty());
    // Ending the session sends one more request to the update server.
    server->Done();
    EXPECT_EQ(updateServer.Requests().size(), 3u);
}
