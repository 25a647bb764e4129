// The server client's boxes through the user interaction: each reaches it by its identifier with
// its text, its answer decides what the client does, and without an interaction every box is
// reported and takes its default, which lets no error pass.

#include "ServerFixture.h"
#include "common/XmlHelpers.h"
#include "server/NServerHandlers.h"
#include "server/NServerTask.h"
#include "support/BootLogCapture.h"
#include "support/RecordingUserInteraction.h"

namespace {

const QString SessionQuestion =
    QStringLiteral("Для пользователя с логином 'alice' уже существует открытая сессия, которая "
                   "будет закрыта в случае создания новой. Продолжить с закрытием старой "
                   "сессии?");
const QString ReconnectQuestion =
    QStringLiteral("Нет соединения с сервером приложений.\r\rПопробовать восстановить?");
const QString IgnorableError =
    QStringLiteral("error:<ERROR code=\"50\"><MESSAGE><![CDATA[Остаток отрицательный]]></MESSAGE>"
                   "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"101\" PARAM=\"A\"/></IGNORE_PARAMS>"
                   "</ERROR>");

// What a test scenario ended with.
struct TOutcome
{
    QString Failure; // "abort", an ENError's Msg, or empty
    qsizetype Sent = 0;
};

class UserInteractionTest : public ServerFixture
{
protected:
    // Logs alice in over a new connection to a server that already has her session open.
    TOutcome LoginOverAnOpenSession()
    {
        Conn = std::make_shared<TScriptedConnection>();
        Conn->Answer(QStringLiteral("check_sessions_count"),
                     QStringLiteral("<SESSIONPROVIDER session_already_exists=\"1\" "
                                    "can_overwrite_session=\"1\"/>"));
        Conn->Answer(QStringLiteral("login"), QStringLiteral("<S SESSION_ID=\"42\"/>"));
        Server.Init(Conn);
        TOutcome outcome =
            Run([&] { Server.Open(QStringLiteral("alice"), QStringLiteral("secret"), 1, 45000); });
        outcome.Sent = Conn->Tasks().size();
        return outcome;
    }

    // Runs a "calc" task whose first answer is AFirst and whose resend is answered "<DOC/>".
    TOutcome CalcAnswered(const QString& AFirst)
    {
        Conn->Answer(QStringLiteral("calc"), QStringList{AFirst, QStringLiteral("<DOC/>")});
        const qsizetype before = Conn->Tasks().size();
        INServerTaskPtr task;
        GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
        TOutcome outcome = Run([&] { task->Exec(); });
        outcome.Sent = Conn->Tasks().size() - before;
        return outcome;
    }

    template <typename TAction>
    static TOutcome Run(TAction AAction)
    {
        TOutcome outcome;
        try {
            AAction();
        } catch (const EAbort&) {
            outcome.Failure = QStringLiteral("abort");
        } catch (const ENError& e) {
            outcome.Failure = e.Msg().isEmpty() ? e.Message() : e.Msg();
        }
        return outcome;
    }

    void RegisterHandlers()
    {
        TNServerErrorHandlers::DefaultErrorHandler = AskIgnoreHandler;
        TNServerErrorHandlers::RegisterHandler(static_cast<qint64>(E_ABORT), ReconnectHandler);
    }
};

TEST_F(UserInteractionTest, QuestionsAreAnsweredByTheirIdentifier)
{
    RegisterHandlers();
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        auto user = std::make_shared<TRecordingUserInteraction>();
        const TScopedUserInteraction scope(user);
        user->AnswerConfirm(TUserBox::ReplaceOpenSession, yes);
        user->AnswerConfirm(TUserBox::Reconnect, yes);

        const TOutcome login = LoginOverAnOpenSession();
        EXPECT_EQ(login.Failure, yes ? QString() : QStringLiteral("abort"));
        EXPECT_EQ(Server.Active(), yes);
        EXPECT_EQ(login.Sent, yes ? 2 : 1);

        if (!yes)
            OpenSession();
        const TOutcome lost = CalcAnswered(QStringLiteral("!E_ABORT:Нет соединения с сервером"));
        EXPECT_EQ(lost.Failure, yes ? QString() : QStringLiteral("abort"));
        EXPECT_EQ(lost.Sent, yes ? 2 : 1);

        EXPECT_EQ(user->Boxes(),
                  (QList<TRecordedBox>{
                      {QStringLiteral("confirm"), TUserBox::ReplaceOpenSession, SessionQuestion},
                      {QStringLiteral("confirm"), TUserBox::Reconnect, ReconnectQuestion}}));
        EXPECT_EQ(Server.InteractiveLockCount(), 0);
        Server.Close(false);
    }
}

TEST_F(UserInteractionTest, TheIgnoreAnswerDecidesTheResendAndTheBoxSeesTheWholeError)
{
    RegisterHandlers();
    const struct
    {
        const char* Name;
        TIgnoreAnswer Answer;
        QString Failure;
        qsizetype Sent;
    } cases[] = {
        {"Ignore", TIgnoreAnswer::Ignore, QString(), 2},
        {"IgnoreAll", TIgnoreAnswer::IgnoreAll, QString(), 2},
        {"DoNotIgnore", TIgnoreAnswer::DoNotIgnore, QStringLiteral("abort"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto user = std::make_shared<TRecordingUserInteraction>();
        const TScopedUserInteraction scope(user);
        user->AnswerIgnore(c.Answer);
        const TOutcome outcome = CalcAnswered(IgnorableError);
        EXPECT_EQ(outcome.Failure, c.Failure);
        EXPECT_EQ(outcome.Sent, c.Sent);
        ASSERT_EQ(user->Boxes(),
                  (QList<TRecordedBox>{{QStringLiteral("ignore"), TUserBox::IgnoreServerError,
                                        QStringLiteral("Остаток отрицательный")}}));
        const TServerErrorView view = user->IgnoreViews().first();
        EXPECT_TRUE(view.Ignorable);
        EXPECT_TRUE(view.HasIgnoreParams);
        EXPECT_TRUE(view.ErrorData.contains(QStringLiteral("PARAM=\"A\"")))
            << view.ErrorData.toStdString();
    }
}

TEST_F(UserInteractionTest, TaskMessagesAndBackgroundFailuresAreToldInOrder)
{
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    (void)ParseTaskResultXML(QStringLiteral("<DOC><HINTS><H>подсказка</H></HINTS>"
                                            "<WARNINGS><W>внимание</W></WARNINGS></DOC>"));

    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:4"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
    Conn->SetFetchAnswer(QStringLiteral("<DOC/>"));
    BootLogCapture bootLog;
    INServerJobPtr job;
    Server.ExecJob(
        LoadXMLNode(QStringLiteral("<DOC action=\"calc\"/>")), false,
        [](const INServerJobPtr&, bool&) {
            throw ENError(QStringLiteral("Ответ не разобран"), -1);
        },
        job);
    ASSERT_TRUE(WaitUntil([&] { return user->Boxes().size() == 3; }));
    EXPECT_EQ(user->Boxes(),
              (QList<TRecordedBox>{
                  {QStringLiteral("warn"), TUserBox::TaskWarnings, QStringLiteral("внимание\r\n")},
                  {QStringLiteral("inform"), TUserBox::TaskHints, QStringLiteral("подсказка\r\n")},
                  {QStringLiteral("error"), TUserBox::BackgroundFailure,
                   QStringLiteral("Ответ не разобран")}}));
    EXPECT_EQ(bootLog.Lines(), QStringList{QStringLiteral("ENError: Ответ не разобран")});
}

// The server's close-application error without a close procedure of the program's own: the
// interaction closes the main window, once, under the interactive lock.
TEST_F(UserInteractionTest, TheCloseApplicationErrorClosesTheMainWindowThroughTheInteraction)
{
    TNServerErrorHandlers::RegisterHandler(8, CloseAppHandler);
    SetCloseMainWindowProc(nullptr);
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    QString answer;
    ExceptionToResult(ENError(QStringLiteral("Работа приложения завершена"), 8), answer);
    const TOutcome outcome = CalcAnswered(answer);
    EXPECT_EQ(outcome.Failure, QStringLiteral("abort"));
    EXPECT_EQ(user->CloseMainWindowCalls(), 1);
    EXPECT_TRUE(user->Boxes().isEmpty());
    EXPECT_EQ(Server.InteractiveLockCount(), 0);
}

// No interaction set: nothing is shown, each box is written to the boot log with its
// identifier, the questions are answered "no" and the error is not ignored.
TEST_F(UserInteractionTest, WithoutAnInteractionEveryBoxIsReportedAndTakesItsDefault)
{
    RegisterHandlers();
    const TScopedUserInteraction none(nullptr);
    BootLogCapture bootLog;
    const QString unshown = QStringLiteral("No user interface, box not shown (%1): %2");

    const TOutcome login = LoginOverAnOpenSession();
    EXPECT_EQ(login.Failure, QStringLiteral("abort"));
    EXPECT_FALSE(Server.Active());

    OpenSession();
    const TOutcome lost = CalcAnswered(QStringLiteral("!E_ABORT:Нет соединения с сервером"));
    EXPECT_EQ(lost.Failure, QStringLiteral("abort"));
    EXPECT_EQ(lost.Sent, 1);

    const TOutcome refused = CalcAnswered(IgnorableError);
    EXPECT_EQ(refused.Failure, QStringLiteral("abort"));
    EXPECT_EQ(refused.Sent, 1);

    (void)ParseTaskResultXML(QStringLiteral("<DOC><WARNINGS><W>внимание</W></WARNINGS></DOC>"));

    EXPECT_EQ(bootLog.Lines(),
              (QStringList{
                  unshown.arg(QStringLiteral("replace-open-session"), SessionQuestion),
                  unshown.arg(QStringLiteral("reconnect"), ReconnectQuestion),
                  unshown.arg(QStringLiteral("ignore-server-error"),
                              QStringLiteral("Остаток отрицательный")),
                  unshown.arg(QStringLiteral("task-warnings"), QStringLiteral("внимание")),
              }));
}

// Without a status window from the interaction a background job with every window flag simply
// runs on and delivers its answer.
TEST_F(UserInteractionTest, WithoutAStatusWindowTheBackgroundJobRunsOn)
{
    const TScopedUserInteraction none(nullptr);
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:7"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(10, 4, QStringLiteral("Загрузка")));
    Conn->QueueStatus(TScriptedConnection::StatusXML(10, 10, QStringLiteral("Готово")));
    Conn->SetFetchAnswer(QStringLiteral("<DOC done=\"1\"/>"));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    QString answer;
    INServerJobPtr job;
    task->Exec(false, NServerTaskAllFlags,
               TNServerResultDataProc(
                   [&answer](const QString& AData, const INServerErrorPtr&) { answer = AData; }),
               job);
    EXPECT_TRUE(answer.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !answer.isEmpty(); }));
    EXPECT_EQ(answer, QStringLiteral("<DOC done=\"1\"/>"));
    EXPECT_FALSE(Conn->Calls().contains(QStringLiteral("CancelJob 7")));
}

} // namespace
