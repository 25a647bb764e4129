// The HTTP server connection against the reference application server, through both HTTP
// back-ends: the session tasks through ProcessJob, background jobs through StartJob, status
// polls, cancellation and fetch, compressed and plain tasks and answers, and the error answers
// and failures of the server.

#include "RefServerFixture.h"
#include "RefServerSessions.h"

#include "common/HResult.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "server/NServerJobStatus.h"
#include "support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace {

// This is the exact text the connection returns for a server error: the error: prefix and an ERROR
// element holding the code and a CDATA message. Code 5 with message M gives error:<ERROR
// code="5"><MESSAGE><![CDATA[M]]></MESSAGE></ERROR>.
QString ErrorText(int ACode, const QString& AMessage)
{
    return QStringLiteral("error:<ERROR code=\"%1\"><MESSAGE><![CDATA[%2]]></MESSAGE></ERROR>")
        .arg(ACode)
        .arg(AMessage);
}

TXMLNode LoginTask(const QString& AUser, const QString& APassword, bool AZip = false)
{
    // The password travels as its TRefSessions::PasswordDigest, not as plain text; the budget and
    // date are checked later in the server's session table.
    return SignedTask(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("login"),
                      {{"LOGIN", AUser},
                       {"PASSWORD", TRefSessions::PasswordDigest(APassword)},
                       {"BUDGET_ID", "7"},
                       {"CURDATE", "2024-03-01"}},
                      AZip);
}

TXMLNode ResourceTask(bool AZip = false, const QString& APadding = QString())
{
    QList<QPair<QString, QString>> attributes;
    // PAD is added only for a non-empty padding, so the default task has no attributes and padding
    // can push a task past the compression threshold.
    if (!APadding.isEmpty())
        attributes.append({QStringLiteral("PAD"), APadding});
    return SignedTask(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"),
                      attributes, AZip);
}

// The six fields of a status answer in text form.
TNServerJobStatus StatusOf(const QVariant& AAnswer)
{
    // Each of the six values is read by attribute name from the status child of the answer, in the
    // order of the TNServerJobStatus fields.
    const TXMLNode status = GetChildNode(LoadXMLNode(AAnswer.toString()), "status");
    return {status.Attribute("global_work_amount").toInt(),
            status.Attribute("global_completion_status").toInt(),
            status.Attribute("global_task_name").toString(),
            status.Attribute("local_work_amount").toInt(),
            status.Attribute("local_completion_status").toInt(),
            status.Attribute("local_task_name").toString()};
}

class HttpConnectionE2ETest : public RefServerFixture
{
protected:
    // Logs in through AConnection and hands it the session number.
    qint64 LogIn(INServerConnection& AConnection, const QString& AUser, const QString& APassword)
    {
        QString answer;
        AConnection.ProcessJob(LoginTask(AUser, APassword).XML(), false, answer);
        const qint64 id = LoadXMLNode(answer).Attribute("SESSION_ID").toLongLong();
        EXPECT_GT(id, 0) << answer.toStdString();
        // From here on the connection sends this number, so tasks that need a session are
        // accepted.
        AConnection.SetSessionID(id);
        return id;
    }
};

} // namespace

TEST_P(HttpConnectionE2ETest, LoginTaskThroughProcessJobIsCheckedByTheServer)
{
    StartServer();
    const auto connection = Connection();
    // Each pass makes one good and one bad login, once with the task as a form and once as bytes;
    // that is why the log below has four lines.
    for (const bool compression : {false, true}) {
        SCOPED_TRACE(compression ? "task as bytes" : "task as form");
        QString answer;
        connection->ProcessJob(LoginTask("demo", "demo").XML(), compression, answer);
        ASSERT_TRUE(answer.startsWith(u"<SESSIONPROVIDER SESSION_ID=\"")) << answer.toStdString();
        TRefSession session;
        // The check goes beyond the answer: the server's own table must hold the returned id with
        // the user, budget and date that the task carried.
        ASSERT_TRUE(Server().Core().Sessions().Find(
            LoadXMLNode(answer).Attribute("SESSION_ID").toLongLong(), session));
        EXPECT_EQ(session.UserName, "demo");
        EXPECT_EQ(session.BudgetID, "7");
        EXPECT_EQ(session.CurDate, "2024-03-01");

        // The password differs only in case, so the digest differs and the server answers code 6.
        connection->ProcessJob(LoginTask("demo", "Demo").XML(), compression, answer);
        EXPECT_EQ(answer, ErrorText(6, QStringLiteral("Неверное имя пользователя или пароль.")));
    }
    // Every line shows session=0 because no session number was set on this connection.
    EXPECT_EQ(LogLines(), QStringList({
                              "job_process session=0 task=SESSIONPROVIDER.login -> ok",
                              "job_process session=0 task=SESSIONPROVIDER.login -> error code=6",
                              "job_process session=0 task=SESSIONPROVIDER.login -> ok",
                              "job_process session=0 task=SESSIONPROVIDER.login -> error code=6",
                          }));
}

TEST_P(HttpConnectionE2ETest, SessionNumberReachesTheServerUntilDisconnect)
{
    StartServer();
    const auto connection = Connection();
    const qint64 id = LogIn(*connection, "nobody", "");
    QString answer;
    connection->ProcessJob(ResourceTask().XML(), true, answer);
    EXPECT_TRUE(answer.startsWith(u"<CLIENTUPDATE ")) << answer.toStdString();

    connection->ProcessJob(
        SignedTask("SESSIONPROVIDER", "logout", {{"SESSION_ID", QString::number(id)}}).XML(), false,
        answer);
    EXPECT_EQ(answer, "<SESSIONPROVIDER/>");
    TRefSession session;
    EXPECT_FALSE(Server().Core().Sessions().Find(id, session));

    // After Disconnect no session number is sent, so the next task is refused with code 5 and
    // logged with session=0.
    connection->Disconnect();
    connection->ProcessJob(ResourceTask().XML(), false, answer);
    EXPECT_EQ(answer, ErrorText(5, QStringLiteral("Сессия не открыта.")));
    EXPECT_EQ(LogLines().last(), "job_process session=0 task=CLIENTUPDATE.get_resource_description "
                                 "-> error code=5");
}

TEST_P(HttpConnectionE2ETest, BackgroundJobIsPolledAndFetched)
{
    // With background_polls=2 the server answers this task with a job that finishes at the second
    // status poll, as the loop below checks.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n");
    const auto connection = Connection();
    LogIn(*connection, "nobody", "");

    QString started;
    connection->ProcessJob(ResourceTask().XML(), true, started);
    ASSERT_TRUE(started.startsWith(u"job started:")) << started.toStdString();
    // The answer is "job started:" followed by the number; mid(12) skips those 12 characters, so
    // "job started:4" gives 4.
    const int first = started.mid(12).toInt();
    // StartJob with the same task takes the next number, so both routes share one job counter on
    // the server.
    const int second = connection->StartJob(ResourceTask().XML());
    EXPECT_EQ(second, first + 1);

    for (const int job : {first, second}) {
        SCOPED_TRACE(job);
        QString data;
        // A fetch before the job finishes gives code 10 naming the job; it does not advance the
        // job, which still needs both polls.
        connection->FetchJob(job, data);
        EXPECT_EQ(data, ErrorText(10, QStringLiteral("Задание %1 ещё выполняется.").arg(job)));
        for (int poll = 1; poll <= 2; ++poll) {
            QVariant status;
            connection->GetJobStatus(job, status);
            ASSERT_EQ(status.typeId(), QMetaType::QString);
            // After poll n, both amounts are 2 and both completions are n; the global name is the
            // task and the local name is empty. Finished holds only for n = 2.
            const TNServerJobStatus expected{2, poll, "CLIENTUPDATE.get_resource_description",
                                             2, poll, ""};
            EXPECT_EQ(StatusOf(status), expected);
            EXPECT_EQ(StatusOf(status).Finished(), poll == 2);
        }
        connection->FetchJob(job, data);
        EXPECT_EQ(LoadXMLNode(data).Attribute("client_update_type_default").toString(), "2");
    }
    // Two jobs with two polls each make four status lines, and two fetches per job make four fetch
    // lines.
    EXPECT_EQ(LogLines("job_get_status").size(), 4);
    EXPECT_EQ(LogLines("job_fetch").size(), 4);
}

TEST_P(HttpConnectionE2ETest, CancelledJobReportsCompleteAndFetchesTheCancellation)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=5\n");
    const auto connection = Connection();
    LogIn(*connection, "nobody", "");
    const int job = connection->StartJob(ResourceTask().XML());
    // A cancel succeeds only once. Cancelling again, or cancelling a number that does not exist,
    // returns false.
    EXPECT_TRUE(connection->CancelJob(job));
    EXPECT_FALSE(connection->CancelJob(job));
    EXPECT_FALSE(connection->CancelJob(job + 100));
    QVariant status;
    connection->GetJobStatus(job, status);
    // A cancelled job reports finished at once, although polls were left; its fetch gives code 11.
    EXPECT_TRUE(StatusOf(status).Finished());
    QString data;
    connection->FetchJob(job, data);
    EXPECT_EQ(data, ErrorText(11, QStringLiteral("Задание %1 отменено.").arg(job)));
}

TEST_P(HttpConnectionE2ETest, CompressionOnAndOffGiveTheSameAnswer)
{
    // A description and a task above the compression threshold, so that both travel compressed
    // when compression is on.
    const QByteArray big = "<RESOURCELIST CAPTION=\"" + QByteArray(9000, 'x') + "\"/>";
    FFolder.WriteFile("big.xml", big);
    StartServer("[resources]\ndescription=big.xml\n"
                "[task CLIENTUPDATE.get_resource_description]\nbackground_polls=1\n");
    const auto connection = Connection();
    LogIn(*connection, "nobody", "");
    // The character ж takes two bytes in UTF-8, so 9000 of them make 18000 bytes in PAD, and the
    // task itself crosses the threshold.
    const QString padding(9000, u'ж');

    QStringList answers;
    for (const bool compression : {false, true}) {
        SCOPED_TRACE(compression ? "compressed" : "plain");
        QString started;
        connection->ProcessJob(ResourceTask(compression, padding).XML(), compression, started);
        ASSERT_TRUE(started.startsWith(u"job started:")) << started.left(200).toStdString();
        QString data;
        const int job = started.mid(12).toInt();
        QVariant status;
        // With background_polls=1, one status poll finishes the job, so the fetch right after it
        // returns the data.
        connection->GetJobStatus(job, status);
        connection->FetchJob(job, data);
        EXPECT_EQ(LoadXMLNode(data).Attribute("client_resource_description").toString(),
                  QString::fromUtf8(big));
        answers << data;
    }
    // The two answers must be identical: compression changes the transport only, not the decoded
    // answer.
    EXPECT_EQ(answers[0], answers[1]);

    // Answered at once, the compressed answer is marked in the server's log.
    StopServer();
    // Without the task section the task is answered directly by ProcessJob, and both passes must
    // equal the answer fetched from the job.
    StartServer("[resources]\ndescription=big.xml\n");
    const auto direct = Connection();
    LogIn(*direct, "nobody", "");
    for (const bool compression : {false, true}) {
        SCOPED_TRACE(compression ? "compressed" : "plain");
        QString data;
        direct->ProcessJob(ResourceTask(compression, padding).XML(), compression, data);
        EXPECT_EQ(data, answers[0]);
        // Only the compressed pass has the "(compressed)" mark at the end of the last log line.
        EXPECT_EQ(LogLines().last().endsWith(u" -> ok (compressed)"), compression)
            << LogLines().last().toStdString();
    }
}

TEST_P(HttpConnectionE2ETest, MetadataOfAProvider)
{
    StartServer();
    const auto connection = Connection();
    LogIn(*connection, "nobody", "");
    QVariant data;
    connection->GetMetadata("demo", data);
    // An unknown provider is not an exception here: the error text with code 13 comes back in the
    // QVariant.
    EXPECT_EQ(data, QVariant(QStringLiteral("<M><fields/><header/><params/></M>")));
    connection->GetMetadata("other", data);
    EXPECT_EQ(data, QVariant(ErrorText(13, QStringLiteral("Поставщик данных 'other' не найден."))));
}

TEST_P(HttpConnectionE2ETest, RefusedStatusPollIsAnErrorWithTheStatusLine)
{
    // status_fault=503 makes the server refuse each status poll with status 503, which the
    // connection raises as an ENError with Status503Message.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n"
                "status_fault=503\n");
    const auto connection = Connection();
    LogIn(*connection, "nobody", "");
    const int job = connection->StartJob(ResourceTask().XML());
    EXPECT_EQ(MessageOf([&] {
                  QVariant status;
                  connection->GetJobStatus(job, status);
              }),
              Status503Message());
}

TEST_P(HttpConnectionE2ETest, ServerThatWentAwayIsTheNoConnectionErrorUntilItIsBack)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n");
    const auto connection = Connection();
    LogIn(*connection, "nobody", "");
    const int job = connection->StartJob(ResourceTask().XML());
    // With the server stopped, the poll raises an ENError with code E_ABORT, the no-connection
    // header followed by the refusal message, and the connection is marked invalid.
    StopServer();
    try {
        QVariant status;
        connection->GetJobStatus(job, status);
        ADD_FAILURE() << "no exception";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Message(),
                  QStringLiteral("Нет соединения с сервером приложений.\r\r") + RefusedMessage());
        EXPECT_EQ(E.Code(), E_ABORT);
        EXPECT_TRUE(E.IsServerConnectionInvalid());
    }
    // Back on the same port with the session and the job, which the failed poll did not reach.
    RestartServer();
    QVariant status;
    connection->GetJobStatus(job, status);
    EXPECT_EQ(StatusOf(status).globalCompletionStatus, 1);
}

// Each test runs once for every entry of BackEnds and is named by BackEndName.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionE2ETest, ::testing::ValuesIn(BackEnds),
                         BackEndName);
