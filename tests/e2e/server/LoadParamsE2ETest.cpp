// The updater parameters loaded from the reference application server through the global
// session, over both HTTP back-ends: the in-memory values, the persisted ones in the user's
// registry (a temporary XDG_CONFIG_HOME), and the server's hint shown on the way.

#include "ClientSessionFixture.h"
#include "DialogScript.h"

#include "runtime/AppGlobals.h"
#include "support/TestEnvironment.h"
#include "update/UpdateEngine.h"
#include "update/UpdaterParams.h"

#include <gtest/gtest.h>

namespace {

class LoadParamsE2ETest : public ClientSessionFixture
{
protected:
    LoadParamsE2ETest() { TUpdaterParams::Init(); }
    ~LoadParamsE2ETest() override { SetGlobalServer(FSavedGlobal); }

    // A session over the back-end under test, open as nobody, made the global one.
    TNServer& GlobalSession()
    {
        FSession = NewSession();
        FSession->OpenNoBody();
        FSavedGlobal = SetGlobalServer(FSession.get());
        return *FSession;
    }

private:
    // Before anything opens the user's registry.
    TTestEnvironment FTestEnvironment{FFolder.PathOf(QStringLiteral("config"))};
    std::unique_ptr<TNServer> FSession;
    TNServer* FSavedGlobal = nullptr;
};

} // namespace

TEST_P(LoadParamsE2ETest, ServerParametersFillUpdaterParamsAndPersist)
{
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QStringList Dialogs; // the texts of the information boxes answered
        int Polls;
    };
    const TCase cases[] = {
        {"answered at once", "", {}, 0},
        {"background job with a hint",
         "[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n"
         "hints=Параметры обновления получены\n",
         {"Параметры обновления получены."},
         2},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        StartServer(test.Config);
        GlobalSession();
        UpdaterParams->Set_UpdateKind(TUpdateKind::AsServerSays);
        UpdaterParams->SetServerUpdateKind(TUpdateKind::Share);
        UpdaterParams->SetPath(QString());
        UpdaterParams->SetExPathes(QString());
        UpdaterParams->SetTakedServer(false);

        QList<TDialogScript::TAnswer> answers;
        for (int i = 0; i < test.Dialogs.size(); ++i)
            answers << PressButton("btnOK");
        TDialogScript script(answers);
        TUpdateEngine::LoadParamsFromServer();
        QStringList shown;
        for (const TDialogSeen& dialog : script.Seen())
            shown << dialog.Text;
        EXPECT_EQ(shown, test.Dialogs);
        EXPECT_EQ(LogLines("job_get_status").size(), test.Polls);

        EXPECT_EQ(UpdaterParams->ResData(),
                  QString::fromUtf8(ServerResources).replace("\n", "\r\n"));
        EXPECT_EQ(UpdaterParams->ServerUpdateKind(), TUpdateKind::Server);
        EXPECT_TRUE(UpdaterParams->isTakedServer());
        EXPECT_EQ(UpdaterParams->UpdateKind(), TUpdateKind::Server);
        EXPECT_EQ(UpdaterParams->Path(), "\\\\srv\\client");
        EXPECT_EQ(UpdaterParams->ExPathes(), "\\\\srv\\a;\\\\srv\\b");
        EXPECT_EQ(UpdaterParams->ConnectionIni(), QString::fromUtf8(UpdateServerIni));

        // The persisted three reached the registry; the others live for the run only.
        TUpdaterParams stored;
        stored.Load();
        EXPECT_EQ(stored.ServerUpdateKind(), TUpdateKind::Server);
        EXPECT_EQ(stored.Path(), "\\\\srv\\client");
        EXPECT_EQ(stored.ExPathes(), "\\\\srv\\a;\\\\srv\\b");
        EXPECT_EQ(stored.Get_UpdateKind(), TUpdateKind::AsServerSays);
        EXPECT_FALSE(stored.isTakedServer());
        EXPECT_EQ(stored.ConnectionIni(), QString());
        EXPECT_EQ(stored.ResData(), TUpdaterParams::DefaultResData());
    }
}

TEST_P(LoadParamsE2ETest, ServerErrorPropagates)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nfault=vyr\nfault_code=42\n"
                "fault_message=Описание недоступно\n");
    GlobalSession();
    TDialogScript script({});
    try {
        TUpdateEngine::LoadParamsFromServer();
        ADD_FAILURE() << "no exception";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), "Произошла серверная ошибка\rVYR-0042 Описание недоступно");
        EXPECT_EQ(E.Code(), 42);
    }
    EXPECT_TRUE(script.Seen().isEmpty());
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), TUpdateKind::Share);
    EXPECT_FALSE(UpdaterParams->isTakedServer());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LoadParamsE2ETest, ::testing::ValuesIn(BackEnds), BackEndName);
