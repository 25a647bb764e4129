// The reference server over real HTTP on 127.0.0.1: in-process on its own thread, and once as
// the separate program.

#include "RefServerClient.h"
#include "RefServerSessions.h"

#include "common/XmlHelpers.h"
#include "server/CompressionUtils.h"
#include "support/InProcessRefServer.h"
#include "support/TempFolder.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

const QByteArray ResourcesXml = "<RESOURCELIST CAPTION=\"R\">\n"
                                "  <RESOURCE>\n"
                                "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиент\" REQUIRED=\"1\">\n"
                                "      <ITEM><ITEM PATH=\"MainController.exe\"/></ITEM>\n"
                                "    </RESOURCE>\n"
                                "  </RESOURCE>\n"
                                "</RESOURCELIST>\n";

// alice has a plain password in the config and bob a stored digest. The [resources] and [metadata]
// entries point at files that StartServer writes.
const QByteArray BaseConfig = "[server]\n"
                              "log=server.log\n"
                              "[users]\n"
                              "nobody=\n"
                              "alice=s3cret\n"
                              "bob=ver3:fe01ce2a7fbac8fafaed7c982a04e229\n" // "demo"
                              "[resources]\n"
                              "description=resources.xml\n"
                              "update_type=2\n"
                              "share_folder=\\\\srv\\client\n"
                              "pathes_list=a;b\n"
                              "update_server_ini=update.ini\n"
                              "[metadata]\n"
                              "DEMO=meta.xml\n";

class RefServerTest : public ::testing::Test
{
protected:
    // AExtraConfig is appended after BaseConfig, so it may repeat a section such as [server]. The
    // tests expect its keys to take effect. FPort is whatever Start returns.
    void StartServer(const QByteArray& AExtraConfig = {})
    {
        FFolder.WriteFile(QStringLiteral("resources.xml"), ResourcesXml);
        FFolder.WriteFile(QStringLiteral("update.ini"), "[SERVER]\nServerMode=HTTP\n");
        FFolder.WriteFile(QStringLiteral("meta.xml"), "<M><fields/><header/><params/></M>");
        const QString file =
            FFolder.WriteFile(QStringLiteral("refserver.ini"), BaseConfig + AExtraConfig);
        FPort = FServer.Start(file);
    }

    // A negative ASession means the fixture's own FSession. Passing 0 sends the request as one
    // with no session, which is what a login needs.
    THttpAnswer Process(const TXMLNode& ATask, qint64 ASession = -1)
    {
        return Post(FPort, {{"method", "job_process"},
                            {"sessionid", QString::number(ASession < 0 ? FSession : ASession)},
                            {"task", ATask.XML()}});
    }
    // Job methods carry a job id instead of a task and always use the fixture's session.
    THttpAnswer JobOp(const char* AMethod, int AJob)
    {
        return Post(FPort, {{"method", AMethod},
                            {"sessionid", QString::number(FSession)},
                            {"job_id", QString::number(AJob)}});
    }

    // Always sent with session 0. The password goes as the digest from
    // TRefSessions::PasswordDigest, and that digest matches both plain and digested config
    // entries.
    THttpAnswer Login(const QString& AUser, const QString& APassword)
    {
        return Process(NewTask("SESSIONPROVIDER", "login",
                               {{"LOGIN", AUser},
                                {"PASSWORD", TRefSessions::PasswordDigest(APassword)},
                                {"BUDGET_ID", "0"},
                                {"CURDATE", "2024-01-02"}}),
                       0);
    }
    // ASSERT in a void helper only returns from the helper, so after a failed login FSession keeps
    // its old value while the test goes on. The id is read from the SESSION_ID attribute of the
    // answer's root.
    void LoginAs(const QString& AUser, const QString& APassword)
    {
        const THttpAnswer answer = Login(AUser, APassword);
        ASSERT_EQ(answer.Status, 200);
        const TXMLNode root = LoadXMLNode(answer.Text());
        FSession = root.Attribute(QStringLiteral("SESSION_ID")).toLongLong();
        ASSERT_GT(FSession, 0) << answer.Text().toStdString();
    }

    // These are raw lines with the time stamp first, so tests that compare whole lines skip the
    // stamp or compare only the end.
    QStringList LogLines() const { return FServer.RawLogLines(); }

    TempFolder FFolder;
    TInProcessRefServer FServer;
    int FPort = 0;
    qint64 FSession = 0;
};

TEST_F(RefServerTest, LoginChecksThePasswordDigest)
{
    StartServer();
    struct TCase
    {
        const char* Name;
        QString User;
        QString Password;
        bool Accepted;
    };
    // Login names match regardless of case, and an empty config entry accepts the empty password.
    // Every refusal still answers HTTP 200, with error code 6 in the text.
    const TCase cases[] = {
        {"plain password in config", "alice", "s3cret", true},
        {"login name in other case", "ALICE", "s3cret", true},
        {"digest in config", "bob", "demo", true},
        {"anonymous user, empty password", "nobody", "", true},
        {"wrong password", "alice", "secret", false},
        {"empty password for a user who has one", "alice", "", false},
        {"unknown user", "mallory", "s3cret", false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const THttpAnswer answer = Login(test.User, test.Password);
        ASSERT_EQ(answer.Status, 200);
        if (test.Accepted)
            EXPECT_TRUE(answer.Text().startsWith(u"<SESSIONPROVIDER SESSION_ID=\""))
                << answer.Text().toStdString();
        else
            EXPECT_EQ(answer.Text(),
                      ErrorText(6, QStringLiteral("Неверное имя пользователя или пароль.")));
    }
}

TEST_F(RefServerTest, SessionCheckAndLogout)
{
    StartServer();
    // check_sessions_count takes a login name and reports whether that user already has a session.
    // It is sent without a session.
    const auto check = [this](const QString& ALogin) {
        return Process(NewTask("SESSIONPROVIDER", "check_sessions_count",
                               {{"LOGIN", ALogin}, {"CERTSN", ""}, {"CERTISSUERSN", ""}}),
                       0)
            .Text();
    };
    EXPECT_EQ(check("alice"), "<SESSIONPROVIDER session_already_exists=\"0\" "
                              "can_overwrite_session=\"1\"/>");
    LoginAs("alice", "s3cret");
    // "Alice" in place of "alice" shows that the lookup ignores case.
    EXPECT_EQ(check("Alice"), "<SESSIONPROVIDER session_already_exists=\"1\" "
                              "can_overwrite_session=\"1\"/>");
    // The anonymous login is not counted as an existing session, so the check for nobody still
    // reports 0. FSession is now nobody's session, and the logout below ends that one.
    LoginAs("nobody", "");
    EXPECT_EQ(check("nobody"), "<SESSIONPROVIDER session_already_exists=\"0\" "
                               "can_overwrite_session=\"1\"/>");

    // The logout names the session in the task itself, besides sending it as the request's session
    // id.
    const TXMLNode logout =
        NewTask("SESSIONPROVIDER", "logout", {{"SESSION_ID", QString::number(FSession)}});
    EXPECT_EQ(Process(logout).Text(), "<SESSIONPROVIDER/>");
    // The session is gone: a task that needs one is refused.
    EXPECT_EQ(Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text(),
              ErrorText(5, QStringLiteral("Сессия не открыта.")));
}

TEST_F(RefServerTest, SessionThatMayNotBeOverwrittenRefusesTheSecondLogin)
{
    // can_overwrite_session=false turns a second login of the same user into error 7 instead of
    // replacing the open session.
    StartServer("[server]\ncan_overwrite_session=false\n");
    LoginAs("alice", "s3cret");
    EXPECT_EQ(Login("alice", "s3cret").Text(),
              ErrorText(7, QStringLiteral("Для пользователя 'alice' уже существует открытая "
                                          "сессия.")));
}

TEST_F(RefServerTest, ResourceDescriptionFromTheConfig)
{
    StartServer();
    LoginAs("nobody", "");
    const THttpAnswer answer = Process(NewTask("CLIENTUPDATE", "get_resource_description"));
    ASSERT_EQ(answer.Status, 200);
    const TXMLNode root = LoadXMLNode(answer.Text());
    EXPECT_EQ(root.NodeName(), "CLIENTUPDATE");
    // The description comes back inside an attribute. After DecodeLineBreaks every line ends in CR
    // LF, so the expected text is the file with each LF turned into CR LF.
    EXPECT_EQ(
        DecodeLineBreaks(root.Attribute("client_resource_description").toString(), true),
        QString::fromUtf8(ResourcesXml).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    EXPECT_EQ(root.Attribute("client_update_type_default").toString(), "2");
    EXPECT_EQ(root.Attribute("client_share_folder").toString(), "\\\\srv\\client");
    EXPECT_EQ(root.Attribute("client_pathes_list").toString(), "a;b");
    // The updater params arrive as CDATA holding another XML document, whose ini child is
    // update.ini exactly as written.
    const TXMLNode params = LoadXMLNode(GetChildCData(root, "client_updater_params").toString());
    QString ini;
    ASSERT_TRUE(ReadChildStr(params, "ini", ini));
    EXPECT_EQ(ini, "[SERVER]\nServerMode=HTTP\n");
}

TEST_F(RefServerTest, TaskRefusals)
{
    StartServer();
    LoginAs("nobody", "");
    // badTrust replaces the trust code with one that was not computed from the task.
    // changedAfterDigest sets ID after NewTask signed it, so the code no longer matches. Both are
    // refused with code 4.
    TXMLNode badTrust = NewTask("CLIENTUPDATE", "get_resource_description");
    badTrust.SetAttribute("TRUST_CODE", "00000000000000000000000000000000");
    TXMLNode changedAfterDigest = NewTask("CLIENTUPDATE", "get_resource_description");
    changedAfterDigest.SetAttribute("ID", "7");
    struct TCase
    {
        const char* Name;
        QString Task;
        QString Answer;
    };
    const TCase cases[] = {
        {"wrong trust code", badTrust.XML(),
         ErrorText(4, QStringLiteral("Неверный код доверия задания."))},
        {"attribute changed after the digest", changedAfterDigest.XML(),
         ErrorText(4, QStringLiteral("Неверный код доверия задания."))},
        {"unknown task", NewTask("CLIENTUPDATE", "no_such_action").XML(),
         ErrorText(3, QStringLiteral("Неизвестное задание: CLIENTUPDATE.no_such_action."))},
        {"certificate login", NewTask("SESSIONPROVIDER", "crtlogin").XML(),
         ErrorText(12, QStringLiteral("Вход по сертификату не поддерживается сервером."))},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        EXPECT_EQ(Post(FPort, {{"method", "job_process"},
                               {"sessionid", QString::number(FSession)},
                               {"task", test.Task}})
                      .Text(),
                  test.Answer);
    }
    // Sent with no session id at all, yet the answer is the format error, code 2. Only the start
    // of the answer is compared.
    const QString notXml = Post(FPort, {{"method", "job_process"}, {"task", "not xml"}}).Text();
    EXPECT_TRUE(notXml.startsWith(u"error:<ERROR code=\"2\"><MESSAGE><![CDATA[Неверный формат "
                                  u"задания.]]></MESSAGE><ALTERMSG>"))
        << notXml.toStdString();
    // An unknown method, or a session id that is not a number, is refused at the HTTP level with
    // 400 rather than with an error text.
    EXPECT_EQ(Post(FPort, {{"method", "no_such_method"}}).Status, 400);
    EXPECT_EQ(Post(FPort, {{"method", "job_process"}, {"sessionid", "x"}}).Status, 400);
}

TEST_F(RefServerTest, BackgroundJobWithStatusPollsAndFetch)
{
    // background_polls=3 turns job_process for this task into a background job. The answer is "job
    // started:" followed by the id, so the id is read from character 12 on.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=3\n");
    LoginAs("nobody", "");
    const QString started = Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text();
    ASSERT_TRUE(started.startsWith(u"job started:")) << started.toStdString();
    const int job = started.mid(12).toInt();

    // A fetch before the polls are used up gives error 10 and does not advance the job: the polls
    // below still count from 1.
    EXPECT_EQ(JobOp("job_fetch", job).Text(),
              ErrorText(10, QStringLiteral("Задание %1 ещё выполняется.").arg(job)));
    // Each status poll advances the job by one. With 3 polls the completion goes 1, 2, 3 out of 3,
    // global and local alike, and after that the fetch returns the result.
    for (int poll = 1; poll <= 3; ++poll) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(JobOp("job_get_status", job).Text(),
                  QStringLiteral("<JOB job_id=\"%1\"><status global_work_amount=\"3\" "
                                 "global_completion_status=\"%2\" "
                                 "global_task_name=\"CLIENTUPDATE.get_resource_description\" "
                                 "local_work_amount=\"3\" local_completion_status=\"%2\" "
                                 "local_task_name=\"\"/></JOB>")
                      .arg(job)
                      .arg(poll));
    }
    const TXMLNode answer = LoadXMLNode(JobOp("job_fetch", job).Text());
    EXPECT_EQ(answer.Attribute("client_update_type_default").toString(), "2");
    // A fetched job is removed, so fetching it a second time gives error 9.
    EXPECT_EQ(JobOp("job_fetch", job).Text(),
              ErrorText(9, QStringLiteral("Задание %1 не найдено.").arg(job)));
}

TEST_F(RefServerTest, JobStartAndStatusAsArray)
{
    // status_form=array makes job_get_status answer as a semicolon list in the order of the XML
    // attributes. The list holds the global amount and completion, the task name, the local amount
    // and completion, and an empty local name. Without background_polls, the job from job_start
    // has an amount of 1 and is done after one poll.
    StartServer("[server]\nstatus_form=array\n");
    LoginAs("nobody", "");
    const THttpAnswer started =
        Post(FPort, {{"method", "job_start"},
                     {"sessionid", QString::number(FSession)},
                     {"task", NewTask("CLIENTUPDATE", "get_resource_description").XML()}});
    int job = -1;
    ASSERT_TRUE(started.Text().startsWith(u"<JOB job_id=\"")) << started.Text().toStdString();
    job = ExtractIntVal(started.Text(), "job_id=\"", "\"");
    EXPECT_EQ(JobOp("job_get_status", job).Text(),
              "1;1;CLIENTUPDATE.get_resource_description;1;1;");
    EXPECT_TRUE(JobOp("job_fetch", job).Text().startsWith(u"<CLIENTUPDATE "));
}

TEST_F(RefServerTest, CancelJob)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=5\n");
    LoginAs("nobody", "");
    const int job =
        Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text().mid(12).toInt();
    // The first cancel answers ok="1". A second cancel, or one for an unknown id such as 999,
    // answers ok="0" rather than an error. A canceled job reports 5 of 5, but fetching it gives
    // error 11.
    EXPECT_EQ(JobOp("job_cancel", job).Text(),
              QStringLiteral("<JOB job_id=\"%1\" ok=\"1\"/>").arg(job));
    EXPECT_EQ(JobOp("job_cancel", job).Text(),
              QStringLiteral("<JOB job_id=\"%1\" ok=\"0\"/>").arg(job));
    EXPECT_TRUE(JobOp("job_get_status", job)
                    .Text()
                    .contains(u"global_work_amount=\"5\" global_completion_status=\"5\""));
    EXPECT_EQ(JobOp("job_fetch", job).Text(),
              ErrorText(11, QStringLiteral("Задание %1 отменено.").arg(job)));
    EXPECT_EQ(JobOp("job_cancel", 999).Text(), "<JOB job_id=\"999\" ok=\"0\"/>");

    // Another session cannot see or cancel the job.
    const int other =
        Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text().mid(12).toInt();
    LoginAs("alice", "s3cret");
    EXPECT_EQ(JobOp("job_cancel", other).Text(),
              QStringLiteral("<JOB job_id=\"%1\" ok=\"0\"/>").arg(other));
}

TEST_F(RefServerTest, TheThreeErrorForms)
{
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        QString Answer;
    };
    // The fault keys of a task section pick the answer form. "error:" and "exception:" prefix an
    // ERROR element with a CDATA message and, where set, ALTERMSG and PARAMS. "vyr" is a plain
    // line with the code padded to four digits, so 42 becomes VYR-0042.
    const TCase cases[] = {
        {"error",
         "fault=error\nfault_code=42\nfault_message=Сбой\nfault_altermsg=Подробно\n"
         "fault_params=p=1\n",
         "error:<ERROR code=\"42\"><MESSAGE><![CDATA[Сбой]]></MESSAGE><ALTERMSG><![CDATA["
         "Подробно]]></ALTERMSG><PARAMS><![CDATA[p=1]]></PARAMS></ERROR>"},
        {"exception", "fault=exception\nfault_code=8000\nfault_message=Сбой\n",
         "exception:<ERROR code=\"8000\"><MESSAGE><![CDATA[Сбой]]></MESSAGE></ERROR>"},
        {"vyr", "fault=vyr\nfault_code=42\nfault_message=Сбой сервера\n", "VYR-0042 Сбой сервера"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // Reset drops the running server so that the next StartServer begins with this case's
        // config.
        FServer.Reset();
        StartServer("[task CLIENTUPDATE.get_resource_description]\n" + test.Config);
        LoginAs("nobody", "");
        EXPECT_EQ(Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text(), test.Answer);
    }
}

TEST_F(RefServerTest, IgnorableErrorAndTheResendWithMarks)
{
    // fault_ignore lists code:param cases separated by semicolons. The error answer repeats them
    // under IGNORE_PARAMS, one element per case.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nfault=error\nfault_code=77\n"
                "fault_message=Остаток отрицательный\nfault_ignore=77:A;77:B\n");
    LoginAs("nobody", "");
    EXPECT_EQ(Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text(),
              "error:<ERROR code=\"77\"><MESSAGE><![CDATA[Остаток отрицательный]]></MESSAGE>"
              "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"77\" PARAM=\"A\"/>"
              "<IGNORE_PARAMS CODE=\"77\" PARAM=\"B\"/></IGNORE_PARAMS></ERROR>");
    struct TCase
    {
        const char* Name;
        QList<QPair<QString, QString>> Marks; // id, param ("-" = no param)
        bool Succeeds;
    };
    // The resend succeeds when its ignore_exception marks cover every listed case, either by code
    // with the matching param or by code alone. A missing case, a wrong param or another code
    // still fails.
    const TCase cases[] = {
        {"marks with both parameters", {{"77", "A"}, {"77", "B"}}, true},
        {"marks by code only", {{"77", "-"}, {"77", "-"}}, true},
        {"one case left out", {{"77", "A"}}, false},
        {"wrong parameter", {{"77", "A"}, {"77", "C"}}, false},
        {"other code", {{"78", "A"}, {"78", "B"}}, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TXMLNode task = NewTask("CLIENTUPDATE", "get_resource_description");
        for (const auto& [id, param] : test.Marks) {
            const TXMLNode mark = task.AddChild("ignore_exception");
            mark.SetAttribute("id", id);
            // "-" leaves out the param attribute, which makes a mark by code only.
            if (param != u"-")
                mark.SetAttribute("param", param);
        }
        const QString answer = Process(task).Text();
        EXPECT_EQ(answer.startsWith(u"<CLIENTUPDATE "), test.Succeeds) << answer.toStdString();
    }
    // The log names the marks each request came with.
    QStringList marks;
    // Splitting a raw line at blanks gives the stamp, method, session and task as fields 0 to 3.
    // Field 4 is "->" for a request without marks, or else the ignore= list, where a mark without
    // a param shows as the bare code.
    for (const QString& line : LogLines())
        if (line.contains(u"get_resource_description"))
            marks << line.section(u' ', 4, 4);
    EXPECT_EQ(marks, QStringList({"->", "ignore=77:A,77:B", "ignore=77,77", "ignore=77:A",
                                  "ignore=77:A,77:C", "ignore=78:A,78:B"}));
}

TEST_F(RefServerTest, IgnorableErrorWithoutCasesNeedsTheMarkOfItsCode)
{
    // fault_ignorable=true without fault_ignore makes the error ignorable with an empty
    // IGNORE_PARAMS. A mark carrying just the code then lets the resend through.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nfault=error\nfault_code=77\n"
                "fault_message=M\nfault_ignorable=true\n");
    LoginAs("nobody", "");
    const TXMLNode task = NewTask("CLIENTUPDATE", "get_resource_description");
    EXPECT_EQ(Process(task).Text(), "error:<ERROR code=\"77\"><MESSAGE><![CDATA[M]]></MESSAGE>"
                                    "<IGNORE_PARAMS/></ERROR>");
    // The same task node is sent again, now carrying the mark.
    task.AddChild("ignore_exception").SetAttribute("id", "77");
    EXPECT_TRUE(Process(task).Text().startsWith(u"<CLIENTUPDATE "));
}

TEST_F(RefServerTest, StatusFaultRefusesEveryPollOfTheTasksJobs)
{
    // status_fault=503 makes every job_get_status for jobs of this task answer HTTP 503.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n"
                "status_fault=503\n");
    LoginAs("nobody", "");
    const int job =
        Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text().mid(12).toInt();
    // Three polls, although the job needs only two, to show that refused polls use none of them
    // up.
    for (int poll = 1; poll <= 3; ++poll) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(JobOp("job_get_status", job).Status, 503);
    }
    // The refused polls do not advance the job.
    EXPECT_EQ(JobOp("job_fetch", job).Text(),
              ErrorText(10, QStringLiteral("Задание %1 ещё выполняется.").arg(job)));
    // A job of another task is polled as usual.
    const int other = ExtractIntVal(
        Post(FPort, {{"method", "job_start"},
                     {"sessionid", QString::number(FSession)},
                     {"task", NewTask("SESSIONPROVIDER", "check_sessions_count").XML()}})
            .Text(),
        "job_id=\"", "\"");
    EXPECT_EQ(JobOp("job_get_status", other).Status, 200);
    EXPECT_EQ(LogLines()
                  .filter(QStringLiteral(" job_get_status session=%1 job=%2 -> http 503 ")
                              .arg(FSession)
                              .arg(job))
                  .size(),
              3);
}

TEST_F(RefServerTest, StatusFaultMustBeAnHttpErrorStatus)
{
    // 200 and 600 are numbers but not HTTP error statuses, and "x" is not a number. For each, Load
    // throws with a message that starts with the section and the key.
    for (const char* value : {"200", "600", "x"}) {
        SCOPED_TRACE(value);
        const QString file =
            FFolder.WriteFile("bad.ini", QByteArray("[task A.b]\nstatus_fault=") + value + "\n");
        try {
            TRefServerConfig::Load(file);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().startsWith(u"[task A.b] status_fault: "))
                << E.Message().toStdString();
        }
    }
}

TEST_F(RefServerTest, BatchRunsItsSubTasksUntilTheFirstFailure)
{
    // In the batch the second sub-task fails with the ignorable error 77:A and carries a hint.
    // check_sessions_count adds warning W.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nfault=error\nfault_code=77\n"
                "fault_message=Сбой\nfault_ignore=77:A\nhints=H\n"
                "[task SESSIONPROVIDER.check_sessions_count]\nwarnings=W\n");
    LoginAs("nobody", "");
    // Builds a TASK element with three sub-tasks and signs it as a whole once all children are
    // added. zip_result is set after signing, and the server still accepts the code.
    const auto batch = [] {
        const TXMLNode task = NewXMLNode("TASK");
        for (const char* name : {"first", "second", "third"}) {
            const bool resource = std::string_view(name) == "second";
            const TXMLNode sub = task.AddChild(resource ? "CLIENTUPDATE" : "SESSIONPROVIDER");
            sub.SetAttribute("action",
                             resource ? "get_resource_description" : "check_sessions_count");
            sub.SetAttribute("LOGIN", name);
        }
        task.SetAttribute("TRUST_CODE", RefServerTrustCode(task));
        task.SetAttribute("zip_result", "0");
        return task;
    };
    // The expected answer of a check_sessions_count sub-task: completed="true" plus the configured
    // warning.
    const QString check = "<SESSIONPROVIDER session_already_exists=\"0\" "
                          "can_overwrite_session=\"1\" completed=\"true\"><WARNINGS><WARNING>"
                          "<![CDATA[W]]></WARNING></WARNINGS></SESSIONPROVIDER>";
    // Sub-tasks run in order until the first failure. The first completes, the second carries its
    // error as CDATA in errStr with completed="false", and the third is left as an empty element.
    // The CDATA end inside the error text is split across two sections.
    EXPECT_EQ(Process(batch()).Text(),
              "<TASK>" + check +
                  "<CLIENTUPDATE completed=\"false\"><errStr><![CDATA[<ERROR code=\"77\">"
                  "<MESSAGE><![CDATA[Сбой]]]]><![CDATA[></MESSAGE><IGNORE_PARAMS>"
                  "<IGNORE_PARAMS CODE=\"77\" PARAM=\"A\"/></IGNORE_PARAMS></ERROR>]]></errStr>"
                  "</CLIENTUPDATE><SESSIONPROVIDER/></TASK>");

    // The ignore mark on the batch element lets the failed sub-task through.
    const TXMLNode marked = batch();
    const TXMLNode mark = marked.AddChild("ignore_exception");
    mark.SetAttribute("id", "77");
    mark.SetAttribute("param", "A");
    const TXMLNode answer = LoadXMLNode(Process(marked).Text());
    QStringList completed;
    for (const TXMLNode& item : ChildElements(answer))
        completed << item.NodeName() + u'=' + item.Attribute("completed").toString();
    EXPECT_EQ(completed,
              QStringList({"SESSIONPROVIDER=true", "CLIENTUPDATE=true", "SESSIONPROVIDER=true"}));
    EXPECT_TRUE(answer.XML().contains(u"<HINTS><HINT><![CDATA[H]]></HINT></HINTS></CLIENTUPDATE>"))
        << answer.XML().toStdString();

    // The batch is signed as a whole.
    const TXMLNode unsigned_ = batch();
    unsigned_.SetAttribute("TRUST_CODE", "0");
    EXPECT_EQ(Process(unsigned_).Text(),
              ErrorText(4, QStringLiteral("Неверный код доверия задания.")));

    const QString names = "TASK[SESSIONPROVIDER.check_sessions_count,CLIENTUPDATE.get_resource_"
                          "description,SESSIONPROVIDER.check_sessions_count]";
    const QStringList lines = LogLines();
    // Four lines: the login and the three batch requests. A batch is logged as TASK with its
    // sub-task names, then one result per sub-task, with "skipped" for those after a failure.
    ASSERT_EQ(lines.size(), 4);
    const QString session = QString::number(FSession);
    EXPECT_TRUE(lines[1].endsWith(" job_process session=" + session + " task=" + names +
                                  " -> ok,error code=77,skipped"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" job_process session=" + session + " task=" + names +
                                  " ignore=77:A -> ok,ok,ok"))
        << lines[2].toStdString();
}

TEST_F(RefServerTest, RestartOnTheSamePortKeepsSessionsAndJobs)
{
    // Stop and Start on FServer.Server() keep sessions and jobs in memory. A second Start while
    // running throws, and calling Stop twice in a row is allowed.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n");
    LoginAs("nobody", "");
    const int job =
        Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text().mid(12).toInt();
    EXPECT_TRUE(JobOp("job_get_status", job).Text().contains(u"global_completion_status=\"1\""));
    const int port = FPort;
    FServer.Server().Stop();
    // A Status of 0 from the client means the connection failed.
    EXPECT_EQ(JobOp("job_get_status", job).Status, 0); // nobody listens
    ASSERT_EQ(FServer.Server().Start(port), port);
    EXPECT_THROW(FServer.Server().Start(port), Exception);
    // The poll made before Stop still counts, so the first poll after the restart reaches 2 of 2
    // and the job can be fetched.
    EXPECT_TRUE(JobOp("job_get_status", job).Text().contains(u"global_completion_status=\"2\""));
    EXPECT_TRUE(JobOp("job_fetch", job).Text().startsWith(u"<CLIENTUPDATE "));
    FServer.Server().Stop();
    FServer.Server().Stop();
}

TEST_F(RefServerTest, EveryConnectionIsClosedAfterItsAnswer)
{
    // A kept-alive connection would outlive Stop; the server says it closes each one.
    StartServer();
    // The client asks for keep-alive, yet the answer's Connection header must say close. The bad
    // task in the body does not matter here.
    httplib::Client client("127.0.0.1", FPort);
    client.set_keep_alive(true);
    const auto result =
        client.Post("/", "method=job_process&task=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Connection"), "close");
}

TEST_F(RefServerTest, WarningsAndHintsInTheAnswer)
{
    // Warnings separated by | become one WARNING element each, and hints likewise. Both are
    // appended inside the answer element, after its content.
    StartServer("[task CLIENTUPDATE.get_resource_description]\nwarnings=W1|W2\nhints=H\n");
    LoginAs("nobody", "");
    const QString answer = Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text();
    EXPECT_TRUE(answer.endsWith(u"<WARNINGS><WARNING><![CDATA[W1]]></WARNING><WARNING><![CDATA["
                                u"W2]]></WARNING></WARNINGS><HINTS><HINT><![CDATA[H]]></HINT>"
                                u"</HINTS></CLIENTUPDATE>"))
        << answer.toStdString();
}

TEST_F(RefServerTest, CompressedRequestAndCompressedAnswer)
{
    // A description above the threshold makes the answer long enough to be compressed.
    QByteArray big = "<RESOURCELIST CAPTION=\"" + QByteArray(9000, 'x') + "\"/>";
    FFolder.WriteFile("big.xml", big);
    // StartServer writes the files the config names; the server is then restarted with the big
    // description instead of the usual one.
    StartServer();
    FServer.Reset();
    const QString file = FFolder.WriteFile(
        "refserver.ini",
        QByteArray(BaseConfig).replace("description=resources.xml", "description=big.xml"));
    FPort = FServer.Start(file);
    LoginAs("nobody", "");

    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip_result=1" : "zip_result=0");
        // The task padded above the threshold too, so that the request itself is compressed.
        const TXMLNode task = NewTask("CLIENTUPDATE", "get_resource_description",
                                      {{"PAD", QString(9000, u'p')}}, zip);
        QByteArray body = task.XML().toUtf8();
        // CompressPayload prefixes "gzipv2" for a body this long. The body is posted raw as
        // octet-stream, with method and session in HTTP headers instead of a form.
        CompressPayload(body);
        ASSERT_TRUE(body.startsWith("gzipv2"));
        httplib::Client client("127.0.0.1", FPort);
        const httplib::Headers headers{{"method", "job_process"},
                                       {"sessionid", std::to_string(FSession)}};
        const auto result =
            client.Post("/", headers, body.toStdString(), "application/octet-stream");
        ASSERT_TRUE(result);
        QByteArray answer = QByteArray::fromStdString(result->body);
        // The answer is compressed just when the task asked for it through NewTask's last
        // argument. DecompressPayload runs either way and must leave an uncompressed answer
        // parseable.
        EXPECT_EQ(answer.startsWith("gzipv2"), zip);
        DecompressPayload(answer);
        const TXMLNode root = LoadXMLNode(QString::fromUtf8(answer));
        EXPECT_EQ(root.Attribute("client_resource_description").toString(), QString::fromUtf8(big));
    }
}

TEST_F(RefServerTest, LongTaskPostedAsAFormIsAccepted)
{
    // Far above the 8 KiB that the HTTP library allows form bodies by default.
    StartServer();
    LoginAs("nobody", "");
    // 40000 Cyrillic letters are two bytes each in UTF-8, and longer still once form-encoded.
    const TXMLNode task =
        NewTask("CLIENTUPDATE", "get_resource_description", {{"PAD", QString(40000, u'ж')}});
    const THttpAnswer answer = Process(task);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(answer.Text().startsWith(u"<CLIENTUPDATE "))
        << answer.Text().left(200).toStdString();
}

TEST_F(RefServerTest, MetadataOfAConfiguredProvider)
{
    StartServer();
    LoginAs("nobody", "");
    // The provider name is matched regardless of case, so "demo" finds the DEMO entry. An unknown
    // provider gives error 13.
    const auto metadata = [this](const QString& AProvider) {
        return Post(FPort, {{"method", "get_metadata"},
                            {"sessionid", QString::number(FSession)},
                            {"provider_name", AProvider}})
            .Text();
    };
    EXPECT_EQ(metadata("demo"), "<M><fields/><header/><params/></M>");
    EXPECT_EQ(metadata("other"),
              ErrorText(13, QStringLiteral("Поставщик данных 'other' не найден.")));
}

TEST_F(RefServerTest, LogHasOneLinePerRequestAndNoPassword)
{
    // background_polls=1, so a single status poll ends the job and the log shows "1/1".
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=1\n");
    LoginAs("alice", "s3cret");
    Login("alice", "wrong");
    const int job =
        Process(NewTask("CLIENTUPDATE", "get_resource_description")).Text().mid(12).toInt();
    JobOp("job_get_status", job);
    JobOp("job_fetch", job);
    const QStringList lines = LogLines();
    const QString session = QString::number(FSession);
    // One line per request. The failed login logs only its error code, and the background job line
    // carries the job id and "(ok)" before "started".
    const QStringList expected = {
        "job_process session=0 task=SESSIONPROVIDER.login -> ok",
        "job_process session=0 task=SESSIONPROVIDER.login -> error code=6",
        "job_process session=" + session + " task=CLIENTUPDATE.get_resource_description job=" +
            QString::number(job) + " (ok) -> started",
        "job_get_status session=" + session + " job=" + QString::number(job) + " -> 1/1",
        "job_fetch session=" + session + " job=" + QString::number(job) + " -> fetched",
    };
    ASSERT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        // Each line starts with the time stamp and a blank.
        EXPECT_EQ(lines[i].mid(lines[i].indexOf(u' ') + 1), expected[i]);
        // No line may hold a value in the ver3: form that the config uses for stored digests.
        EXPECT_FALSE(lines[i].contains(u"ver3:")) << lines[i].toStdString();
    }
}

TEST(RefServerProcessTest, RunsAsAProgramOnAnEphemeralPort)
{
    // The config asks for port 1, but --port 0 on the command line takes its place, and --log
    // writes the log to own.log. The first line the program prints names the port it listens on.
    TempFolder folder;
    folder.WriteFile("resources.xml", ResourcesXml);
    const QString config =
        folder.WriteFile("refserver.ini", "[server]\nport=1\n[users]\nnobody=\n"
                                          "[resources]\ndescription=resources.xml\n");
    QProcess server;
    server.start(QStringLiteral(REFSERVER_EXE),
                 {"--config", config, "--port", "0", "--log", folder.PathOf("own.log")});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QString first = QString::fromUtf8(server.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith(u"listening on 127.0.0.1:")) << first.toStdString();
    const int port = first.mid(first.lastIndexOf(u':') + 1).toInt();
    ASSERT_GT(port, 0);

    const THttpAnswer answer = Post(
        port,
        {{"method", "job_process"},
         {"sessionid", "0"},
         {"task", NewTask("SESSIONPROVIDER", "login",
                          {{"LOGIN", "nobody"}, {"PASSWORD", TRefSessions::PasswordDigest("")}})
                      .XML()}});
    EXPECT_TRUE(answer.Text().startsWith(u"<SESSIONPROVIDER SESSION_ID=\""));

    // terminate must end the program normally with exit code 0. The login line must then appear
    // both on standard output and in own.log.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    const QString out = QString::fromUtf8(server.readAllStandardOutput());
    EXPECT_TRUE(out.contains(u"job_process session=0 task=SESSIONPROVIDER.login -> ok"))
        << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(folder.ReadFile("own.log"))
                    .contains(u"job_process session=0 task=SESSIONPROVIDER.login -> ok"));
}

} // namespace
