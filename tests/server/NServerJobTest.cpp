// Server jobs: submission and its answers, jobs answered at once, "job started:" jobs polled
// waiting and in the background, the polling intervals, failures that become "exception:"
// answers, resends, the attributes a run puts on the task element, cancellation, and failures
// that escape a worker or a background result procedure.

#include "ServerFixture.h"
#include "common/InputLimits.h"
#include "common/SessionEndRequest.h"
#include "common/XmlHelpers.h"
#include "platform/MemIniFile.h"
#include "server/NServerTask.h"
#include "support/BootLogCapture.h"
#include "support/ExceptionMessage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// Compares the running thread with the application object's thread; the tests use it to prove
// where result and status procedures run.
bool OnMainThread()
{
    return QThread::currentThread() == qApp->thread();
}

// Reads an attribute, named by a Latin-1 literal, as text.
QString Attr(const TXMLNode& ANode, const char* AName)
{
    return ANode.Attribute(QString::fromLatin1(AName)).toString();
}

// Builds a DOC element with the given action, "calc" by default, which is the key the scripted
// connection's answers are registered under.
TXMLNode NewTask(const QString& AAction = QStringLiteral("calc"))
{
    const TXMLNode task = NewXMLNode(QStringLiteral("DOC"));
    task.SetAttribute(QStringLiteral("action"), AAction);
    return task;
}

// What the result procedure saw, call by call.
struct TResultLog
{
    QStringList Answers;
    QList<bool> OnMainThread;

    // The procedure captures this log by pointer, so the log must outlive every call the job
    // makes; it never sets the resend flag, so each run answers at most once through it.
    TNServerJobResultProc Proc()
    {
        return [this](const INServerJobPtr& AJob, bool&) {
            Answers.append(AJob->GetResultData());
            OnMainThread.append(::OnMainThread());
        };
    }
};

} // namespace

TEST_F(ServerFixture, SubmitJobReturnsTheAnswerOrTheJobNumberAndNeverRaises)
{
    // Each case pairs a scripted answer with the job number and data SubmitJob must give back. An
    // answer starting "job started:" needs an integer after the colon, and "4x" becomes an
    // exception answer instead. The "!E_ABORT:" prefix becomes an exception answer whose code is
    // E_ABORT as a signed decimal. A "!VYR-" answer only loses its leading "!".
    const struct
    {
        const char* Name;
        QString Answer;
        int JobID;
        QString Data;
    } cases[] = {
        {"Answer", QStringLiteral("<DOC result=\"1\"/>"), -1,
         QStringLiteral("<DOC result=\"1\"/>")},
        {"JobStarted", QStringLiteral("job started:42"), 42, QStringLiteral("job started:42")},
        {"JobStartedNotANumber", QStringLiteral("job started:4x"), -1,
         QStringLiteral("exception:<ERROR><MESSAGE><![CDATA['4x' is not a valid integer value]]>"
                        "</MESSAGE></ERROR>")},
        {"BackEndFailure", QStringLiteral("!E_ABORT:Нет связи"), -1,
         QStringLiteral("exception:<ERROR code=\"-2147467260\"><MESSAGE><![CDATA[Нет связи]]>"
                        "</MESSAGE></ERROR>")},
        {"VyrFailure", QStringLiteral("!VYR-0012 Ошибка"), -1, QStringLiteral("VYR-0012 Ошибка")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Conn->Answer(QStringLiteral("calc"), c.Answer);
        // Both outputs are preset to values no case expects, so every case shows SubmitJob
        // overwrites them, with -1 standing for "no job number".
        int jobId = 99;
        QString data = QStringLiteral("old");
        SubmitJob(&Server, NewTask().XML(), jobId, data);
        EXPECT_EQ(jobId, c.JobID);
        EXPECT_EQ(data, c.Data);
    }

    // A server that was never given a back-end still does not raise from SubmitJob; the failure
    // comes back as an exception answer with no code attribute.
    TNServer uninitialized;
    int jobId = 0;
    QString data;
    SubmitJob(&uninitialized, NewTask().XML(), jobId, data);
    EXPECT_EQ(jobId, -1);
    EXPECT_EQ(data, QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[Server connection is not "
                                   "initialized]]></MESSAGE></ERROR>"));
}

TEST_F(ServerFixture, AJobAnsweredAtOnceNeedsNoWorkerAndAnswersOnTheCallingThread)
{
    // Both run modes are tried: an answer without "job started:" starts no worker, so even a
    // background run answers before ExecJob returns.
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        Conn->Answer(QStringLiteral("calc"), QStringLiteral("<DOC sum=\"3\"/>"));
        INServerJobPtr job;
        TResultLog log;
        Server.ExecJob(NewTask(), wait, log.Proc(), job);
        // No server job was started, so the job is inactive and has no job number (-1).
        EXPECT_FALSE(job->GetActive());
        EXPECT_EQ(job->GetJobID(), -1);
        EXPECT_EQ(log.Answers, QStringList{QStringLiteral("<DOC sum=\"3\"/>")});
        EXPECT_EQ(log.OnMainThread, QList<bool>{true});
        EXPECT_EQ(job->Flags(), 1);
    }
    // One ProcessJob per pass and no status or fetch calls, since nothing was left running on the
    // server.
    EXPECT_EQ(Conn->Calls(),
              (QStringList{QStringLiteral("ProcessJob calc"), QStringLiteral("ProcessJob calc")}));
}

TEST_F(ServerFixture, AWaitingJobPollsUntilCompleteThenAnswersOnTheCallingThread)
{
    // The first answer hands back job number 7; the three queued statuses are served one per poll,
    // and only the third, whose second number equals the first, ends the polling.
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:7"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(3, 0));
    Conn->QueueStatus(TScriptedConnection::StatusXML(3, 1));
    Conn->QueueStatus(TScriptedConnection::StatusXML(3, 3));
    Conn->SetFetchAnswer(QStringLiteral("<DOC done=\"1\"/>"));
    INServerJobPtr job;
    GetNServerJobIntf(&Server, NewTask(), 1, job);
    bool statusCalled = false;
    // A waiting run never calls the status procedure, as the check below shows.
    job->SetStatusProc([&statusCalled](const TNServerJobStatus&) { statusCalled = true; });
    TResultLog log;
    job->Run(true, log.Proc());

    EXPECT_EQ(log.Answers, QStringList{QStringLiteral("<DOC done=\"1\"/>")});
    EXPECT_EQ(log.OnMainThread, QList<bool>{true});
    EXPECT_FALSE(job->GetActive());
    EXPECT_FALSE(statusCalled);
    // Sleeps come only between polls: three polls mean two sleeps, 500 ms before the second and
    // 1000 ms before the third.
    EXPECT_EQ(Sleeps(), (std::vector<int>{500, 1000}));
    EXPECT_EQ(Conn->Calls(),
              (QStringList{QStringLiteral("ProcessJob calc"), QStringLiteral("GetJobStatus 7"),
                           QStringLiteral("GetJobStatus 7"), QStringLiteral("GetJobStatus 7"),
                           QStringLiteral("FetchJob 7")}));
}

TEST_F(ServerFixture, ABackgroundJobReportsStatusesAndAnswersLaterOnTheMainThread)
{
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:7"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(4, 1, QStringLiteral("Шаг 1")));
    // The second status is given as a raw field list whose six values match the fields of a
    // TNServerJobStatus, as the comparison further down shows.
    Conn->QueueStatus(QVariantList{4, 4, QStringLiteral("Готово"), 0, 0, QString()});
    Conn->SetFetchAnswer(QStringLiteral("<DOC done=\"1\"/>"));
    INServerJobPtr job;
    GetNServerJobIntf(&Server, NewTask(), 1, job);
    QList<TNServerJobStatus> statuses;
    QList<bool> statusOnMain;
    job->SetStatusProc([&](const TNServerJobStatus& AStatus) {
        statuses.append(AStatus);
        statusOnMain.append(OnMainThread());
    });
    TResultLog log;
    // Run returns at once for a background run, before any status or answer has been seen.
    job->Run(false, log.Proc());
    // The worker waits for its first status report, which only the main thread can serve.
    EXPECT_TRUE(job->GetActive());
    // While the job runs, its number is the one the server handed back; after the answer it
    // returns to -1.
    EXPECT_EQ(job->GetJobID(), 7);
    EXPECT_TRUE(log.Answers.isEmpty());

    // The answer reaches the log only through the main thread, so the test waits for it instead of
    // checking right away.
    ASSERT_TRUE(WaitUntil([&] { return !log.Answers.isEmpty(); }));
    EXPECT_EQ(log.Answers, QStringList{QStringLiteral("<DOC done=\"1\"/>")});
    EXPECT_EQ(log.OnMainThread, QList<bool>{true});
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0], (TNServerJobStatus{4, 1, QStringLiteral("Шаг 1"), 0, 0, QString()}));
    EXPECT_EQ(statuses[1], (TNServerJobStatus{4, 4, QStringLiteral("Готово"), 0, 0, QString()}));
    EXPECT_EQ(statusOnMain, (QList<bool>{true, true}));
    EXPECT_FALSE(job->GetActive());
    EXPECT_EQ(job->GetJobID(), -1);
    // The background run added a timeout of 1000 because the task carried none.
    EXPECT_EQ(Attr(job->GetTaskDoc(), "timeout"), QStringLiteral("1000"));
    // Exactly once per start.
    QTest::qWait(50);
    EXPECT_EQ(log.Answers.size(), 1);
}

TEST_F(ServerFixture, PollingWaitsGrowFrom500To30000Milliseconds)
{
    // The waits start at 500 ms and double per incomplete status up to a cap of 30000 ms. For
    // example, with ten incomplete statuses the seventh wait would be 32000 and is cut to 30000,
    // like every one after it; an at-once complete status means no sleep.
    const struct
    {
        const char* Name;
        int Incomplete;
        std::vector<int> Sleeps;
    } cases[] = {
        {"CompleteAtOnce", 0, {}},
        {"One", 1, {500}},
        {"Ten", 10, {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Sleeps() keeps growing across cases, so each case compares only the part added after
        // this snapshot.
        const std::vector<int> before = Sleeps();
        Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:5"));
        for (int i = 0; i < c.Incomplete; ++i)
            Conn->QueueStatus(TScriptedConnection::StatusXML(2, 1));
        // Every script ends with one complete status so that the job is fetched and answers.
        Conn->QueueStatus(TScriptedConnection::StatusXML(2, 2));
        Conn->SetFetchAnswer(QStringLiteral("<DOC/>"));
        INServerJobPtr job;
        TResultLog log;
        Server.ExecJob(NewTask(), true, log.Proc(), job);
        EXPECT_EQ(log.Answers, QStringList{QStringLiteral("<DOC/>")});
        const std::vector<int> after = Sleeps();
        EXPECT_EQ(std::vector<int>(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                   after.end()),
                  c.Sleeps);
    }
}

// A status call that fails ends the polling: the failure becomes the job's "exception:"
// answer, with the message and the ENError's code, and reaches the result procedure on the
// main thread like any server error.
TEST_F(ServerFixture, AFailingStatusCallBecomesAnExceptionAnswerOnTheMainThread)
{
    // Both modes are run; in the waiting one the failure is raised inside the polling and still
    // has to come out as an answer, not a throw.
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:9"));
        Conn->QueueStatus(TScriptedConnection::StatusXML(2, 1));
        // The second status call fails with an E_ABORT error, after one incomplete status.
        Conn->QueueStatus(QStringLiteral("!E_ABORT:Нет соединения с сервером приложений."));
        INServerJobPtr job;
        TResultLog log;
        Server.ExecJob(NewTask(), wait, log.Proc(), job);
        ASSERT_TRUE(WaitUntil([&] { return !log.Answers.isEmpty(); }));
        EXPECT_EQ(log.OnMainThread, QList<bool>{true});
        ASSERT_EQ(log.Answers.size(), 1);
        EXPECT_TRUE(log.Answers[0].startsWith(QStringLiteral("exception:")));
        INServerErrorPtr error;
        // The answer parses back into an error object that keeps the code, the message and the
        // "exception:" source type.
        ASSERT_TRUE(GetNServerErrorIntf(log.Answers[0], error));
        EXPECT_EQ(error->GetCode(), E_ABORT);
        EXPECT_EQ(error->GetMessage(), QStringLiteral("Нет соединения с сервером приложений."));
        EXPECT_EQ(error->GetSourceType(), QStringLiteral("exception:"));
        // Polling stopped at the failure, so the job was never fetched.
        EXPECT_FALSE(Conn->Calls().contains(QStringLiteral("FetchJob 9")));
    }
}

TEST_F(ServerFixture, ARedoResendsTheSameElementWithTheResultProceduresChanges)
{
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        // A fresh connection per pass keeps Tasks() limited to this pass's two sends.
        auto conn = std::make_shared<TScriptedConnection>();
        Server.Init(conn);
        if (background) {
            // In the background pass each run gets one complete status; the other pass answers at
            // once, with one scripted answer per send, used in order.
            conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:3"));
            conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
            conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
            conn->SetFetchAnswer(QStringLiteral("<DOC/>"));
        } else {
            conn->Answer(QStringLiteral("calc"), QStringList{QStringLiteral("<DOC try=\"1\"/>"),
                                                             QStringLiteral("<DOC try=\"2\"/>")});
        }
        int calls = 0;
        INServerJobPtr job;
        Server.ExecJob(
            NewTask(), false,
            [&calls](const INServerJobPtr& AJob, bool& Redo) {
                // Only the first call marks the task with an ignore_exception id and asks for a
                // resend; the second leaves Redo false, which stops the loop at two sends.
                if (++calls == 1) {
                    TIgnoreParams::AssignParam(AJob->GetTaskDoc(), QStringLiteral("77"));
                    Redo = true;
                }
            },
            job);
        ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
        const QList<TXMLNode> tasks = conn->Tasks();
        ASSERT_EQ(tasks.size(), 2);
        // The first send is unmarked; the resend carries the mark the result procedure added, so
        // the same element went out twice with its changes kept.
        EXPECT_FALSE(FindChildElement(tasks[0], QStringLiteral("ignore_exception")));
        const TXMLNode mark = FindChildElement(tasks[1], QStringLiteral("ignore_exception"));
        ASSERT_TRUE(mark);
        EXPECT_EQ(Attr(mark, "id"), QStringLiteral("77"));
        // The trust code is recomputed on the resend but equals the first, since the identifying
        // attributes did not change.
        EXPECT_EQ(Attr(tasks[0], "TRUST_CODE"), Attr(tasks[1], "TRUST_CODE"));
        // Waits a little longer to show no third call comes.
        QTest::qWait(20);
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(ServerFixture, RunSetsTimeoutOnlyForBackgroundRunsWithoutOne)
{
    const struct
    {
        const char* Name;
        bool Wait;
        // A null value means the attribute is absent before or after the run.
        const char* Before; // null: no attribute
        const char* After;
    } cases[] = {
        {"WaitingGetsNone", true, nullptr, nullptr},
        {"WaitingKeepsItsOwn", true, "5", "5"},
        {"BackgroundGets1000", false, nullptr, "1000"},
        {"BackgroundKeepsItsOwn", false, "5", "5"},
    };
    // An at-once answer means each run sends exactly one task, so the last sent task belongs to
    // the current case.
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("<DOC/>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TXMLNode task = NewTask();
        if (c.Before)
            task.SetAttribute(QStringLiteral("timeout"), QString::fromLatin1(c.Before));
        INServerJobPtr job;
        // A null result procedure is accepted for a run.
        Server.ExecJob(task, c.Wait, nullptr, job);
        const TXMLNode sent = Conn->Tasks().last();
        // Only a background run without its own timeout gets one; an existing value, waiting or
        // not, is left as it is.
        EXPECT_EQ(sent.HasAttribute(QStringLiteral("timeout")), c.After != nullptr);
        if (c.After) {
            EXPECT_EQ(Attr(sent, "timeout"), QString::fromLatin1(c.After));
        }
    }
}

// The expected codes are fixed digests; the cases show which parts count: the element name, the
// action, ID, ref_name and the document attributes, and that child elements do not.
TEST_F(ServerFixture, TrustCodeDigestsTheNameAndTheIdentifyingAttributes)
{
    const struct
    {
        const char* Name;
        const char* Xml;
        const char* Code;
    } cases[] = {
        {"NameAndAction", "<SESSIONPROVIDER action=\"login\" LOGIN=\"x\"/>",
         "7f8768d84a93eea5e3584d98f70cdf8e"},
        {"ActionAndID", "<CLIENTUPDATE ID=\"17\" action=\"get_file\"/>",
         "296720a51fb3a07bfdaacac447b3f9be"},
        {"ReferenceName", "<REFERENCE ref_name=\"Справочник\"/>",
         "ae361cabc5f629037fb23b8871aada35"},
        {"NameOnly", "<TASK><A/></TASK>", "0ed9b001ca1cd2667302a9be876ede9d"},
        {"AllInOrder",
         "<DOC ref_name=\"2\" DOCUMENTCLASS_ID=\"7\" DOCUMENT_ID=\"3\" VERSION=\"2\" ID=\"1\" "
         "action=\"calc\"/>",
         "6685f82c78fea8c0f3289c23da7c8ab5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TaskTrustCode(LoadXMLNode(QString::fromUtf8(c.Xml))),
                  QString::fromLatin1(c.Code));
    }

    // A run replaces an earlier value.
    Conn->Answer(QStringLiteral("login"), QStringLiteral("<S/>"));
    // The task arrives with a stale TRUST_CODE, and the value sent is the freshly computed one for
    // the same name and action as the first case.
    const TXMLNode task = LoadXMLNode(QStringLiteral("<SESSIONPROVIDER action=\"login\" "
                                                     "TRUST_CODE=\"stale\"/>"));
    INServerJobPtr job;
    Server.ExecJob(task, true, nullptr, job);
    EXPECT_EQ(Attr(Conn->Tasks().last(), "TRUST_CODE"),
              QStringLiteral("7f8768d84a93eea5e3584d98f70cdf8e"));
}

TEST_F(ServerFixture, ZipResultAndClientCompressionFollowTheSessionFlags)
{
    const struct
    {
        const char* Flags;
        const char* ZipResult;
        bool ClientCompression;
    } cases[] = {
        {"", "1", true},
        {"ServerCompression=false\nClientCompression=false\n", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        TMemIniFile ini;
        // With no flags both compressions are on; turning both off gives zip_result "0" and no
        // client compression.
        ini.SetStrings(
            QStringLiteral("[SERVER]\nServerMode=HTTP\n%1[HTTP]\nURL=http://127.0.0.1:9/\n")
                .arg(QString::fromLatin1(c.Flags)));
        TNServer server;
        server.Init(&ini);
        // The flags stay when the back-end is replaced.
        auto conn = std::make_shared<TScriptedConnection>();
        conn->Answer(QStringLiteral("calc"), QStringLiteral("<DOC/>"));
        // The scripted connection replaces the back-end set up from the ini, yet the flags read
        // from it still apply.
        server.Init(conn);
        INServerJobPtr job;
        server.ExecJob(NewTask(), true, nullptr, job);
        EXPECT_EQ(Attr(conn->Tasks().last(), "zip_result"), QString::fromLatin1(c.ZipResult));
        // One compression flag is recorded per send.
        EXPECT_EQ(conn->CompressionFlags(), QList<bool>{c.ClientCompression});
    }
}

// Unlike SubmitJob, ExecJob raises when there is no back-end, and it does so before the result
// procedure could run.
TEST_F(ServerFixture, RunWithoutABackEndRaisesAndCallsNothing)
{
    TNServer uninitialized;
    INServerJobPtr job;
    bool called = false;
    EXPECT_EQ(MessageOf([&] {
                  uninitialized.ExecJob(
                      NewTask(), true, [&called](const INServerJobPtr&, bool&) { called = true; },
                      job);
              }),
              QStringLiteral("Server connection is not initialized"));
    EXPECT_FALSE(called);
}

TEST_F(ServerFixture, CancelAsksTheServerAndThePollingGoesOnToTheAnswer)
{
    // One incomplete status, then a complete one; the cancel request falls between the two status
    // calls.
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:12"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(2, 0));
    Conn->QueueStatus(TScriptedConnection::StatusXML(2, 2));
    Conn->SetFetchAnswer(QStringLiteral("<DOC cancelled=\"1\"/>"));
    INServerJobPtr job;
    GetNServerJobIntf(&Server, NewTask(), 1, job);
    bool cancelled = false;
    job->SetStatusProc([&](const TNServerJobStatus&) {
        // The guard makes the status procedure cancel only once, though it is called for each
        // status.
        if (!cancelled) {
            cancelled = true;
            job->Cancel();
        }
    });
    TResultLog log;
    job->Run(false, log.Proc());
    ASSERT_TRUE(WaitUntil([&] { return !log.Answers.isEmpty(); }));
    EXPECT_EQ(log.Answers, QStringList{QStringLiteral("<DOC cancelled=\"1\"/>")});
    // Cancelling only asks the server: polling goes on and the job is still fetched and answered.
    EXPECT_EQ(Conn->Calls(),
              (QStringList{QStringLiteral("ProcessJob calc"), QStringLiteral("GetJobStatus 12"),
                           QStringLiteral("CancelJob 12"), QStringLiteral("GetJobStatus 12"),
                           QStringLiteral("FetchJob 12")}));
    // Without a worker there is nothing to cancel or wait for.
    job->Cancel();
    job->WaitFor();
    // The extra Cancel and WaitFor added no calls.
    EXPECT_EQ(Conn->Calls().size(), 5);
}

// A worker whose work ends with a failure that is not an exception of this system's kind: for a
// background run it surfaces on the main thread, where it is logged and shown, and the result
// procedure is not called; a waiting run raises it from Run.
TEST_F(ServerFixture, AFailureEscapingAWorkerIsRaisedOnTheMainThread)
{
    // A local type, unrelated to any exception the server code knows.
    struct TStrangeFailure
    {};
    // Every sleep now raises, and since the first status is incomplete the worker reaches a sleep
    // on its first poll.
    SetNServerJobSleeper([](int) { throw TStrangeFailure(); });
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:4"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(2, 1));
    Conn->QueueStatus(TScriptedConnection::StatusXML(2, 1));

    INServerJobPtr job;
    TResultLog log;
    // A waiting run raises the failure from the call itself, and no answer is given.
    EXPECT_THROW(Server.ExecJob(NewTask(), true, log.Proc(), job), TStrangeFailure);
    EXPECT_TRUE(log.Answers.isEmpty());

    // The log capture and the driver, which presses OK on the box that comes up, must exist before
    // the background run starts.
    BootLogCapture bootLog;
    TBoxSeen seen;
    TModalDriver driver(PressBoxButton(QStringLiteral("OK"), &seen));
    Server.ExecJob(NewTask(), false, log.Proc(), job);
    ASSERT_TRUE(WaitUntil([&] { return driver.ActionRan(); }));
    // A failure of unknown type is shown and logged as "Unknown exception".
    EXPECT_EQ(seen.Text, QStringLiteral("Unknown exception"));
    EXPECT_EQ(bootLog.Lines(), QStringList{QStringLiteral("Unknown exception")});
    // Waits a little longer to show no answer follows the failure.
    QTest::qWait(20);
    EXPECT_TRUE(log.Answers.isEmpty());
}

// A background job's result procedure that raises has no caller to raise to: the failure is
// logged and shown on the main thread, and the event loop goes on.
TEST_F(ServerFixture, ARaisingBackgroundResultProcedureIsLoggedAndShown)
{
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:4"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
    Conn->SetFetchAnswer(QStringLiteral("<DOC/>"));
    BootLogCapture bootLog;
    TBoxSeen seen;
    TModalDriver driver(PressBoxButton(QStringLiteral("OK"), &seen));
    INServerJobPtr job;
    Server.ExecJob(
        NewTask(), false,
        [](const INServerJobPtr&, bool&) {
            // An ENError with code -1 leaves the procedure on the main thread with no caller to
            // catch it.
            throw ENError(QStringLiteral("Ответ не разобран"), -1);
        },
        job);
    ASSERT_TRUE(WaitUntil([&] { return driver.ActionRan(); }));
    EXPECT_EQ(seen.Text, QStringLiteral("Ответ не разобран"));
    // The log line carries the exception's class name before its message; the box shows only the
    // message.
    EXPECT_EQ(bootLog.Lines(), QStringList{QStringLiteral("ENError: Ответ не разобран")});

    // The silent abort ends such a procedure without a word.
    Conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
    bool called = false;
    Server.ExecJob(
        NewTask(), false,
        [&called](const INServerJobPtr&, bool&) {
            called = true;
            // Abort is the silent abort: the log must stay at the one earlier line.
            Abort();
        },
        job);
    ASSERT_TRUE(WaitUntil([&] { return called; }));
    QTest::qWait(20);
    EXPECT_EQ(bootLog.Lines().size(), 1);
}

// A background task whose answer is a server error nobody handles: the error surfaces on the
// main thread, the log keeps the server's document and the box shows the user's message.
TEST_F(ServerFixture, AnUnhandledServerErrorOfABackgroundTaskIsLoggedAndShown)
{
    const QString document =
        QStringLiteral("<ERROR code=\"21\"><MESSAGE><![CDATA[Нет данных]]></MESSAGE></ERROR>");
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:4"));
    Conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
    // The "error:" prefix marks the fetched answer as a server error carrying this document.
    Conn->SetFetchAnswer(QStringLiteral("error:") + document);
    BootLogCapture bootLog;
    TBoxSeen seen;
    TModalDriver driver(PressBoxButton(QStringLiteral("OK"), &seen));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    QStringList delivered;
    INServerJobPtr job;
    // The data procedure gets empty data and the error. Since it does nothing about the error, the
    // error is shown and logged afterwards.
    task->Exec(
        false, 0,
        TNServerResultDataProc([&delivered](const QString& AData, const INServerErrorPtr& AError) {
            delivered << AData << (AError ? AError->GetMessage() : QString());
        }),
        job);
    ASSERT_TRUE(WaitUntil([&] { return driver.ActionRan(); }));
    EXPECT_EQ(delivered, (QStringList{QString(), QStringLiteral("Нет данных")}));
    EXPECT_EQ(seen.Text, QStringLiteral("Нет данных"));
    // The log keeps the whole server document while the box shows only its message.
    EXPECT_EQ(bootLog.Lines(), QStringList{QStringLiteral("ENError: ") + document});
}

// A server that answers "not yet" for ever: the wait ends at its bound, the job is cancelled on
// the server, and the caller gets the error as the job's answer.
TEST_F(ServerFixture, TheWaitForAJobEndsAtItsBound)
{
    TInputLimits limits;
    // Lowers the bound on waiting for a job to 60 seconds for this test only.
    limits.JobWaitSeconds = 60;
    SetInputLimits(limits);
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:9"));
    // Twenty incomplete statuses are more than the bound lets the polling use.
    for (int i = 0; i < 20; ++i)
        Conn->QueueStatus(TScriptedConnection::StatusXML(2, 1));
    INServerJobPtr job;
    GetNServerJobIntf(&Server, NewTask(), 1, job);
    TResultLog log;
    job->Run(true, log.Proc());
    // Restores the default limits so later tests are not bound by this one.
    SetInputLimits(TInputLimits());

    // 500 + 1000 + ... + 30000 ms slept: 61.5 s, past the 60 s bound.
    EXPECT_EQ(Sleeps(), (std::vector<int>{500, 1000, 2000, 4000, 8000, 16000, 30000}));
    const QStringList calls = Conn->Calls();
    // Eight status calls: one before each of the seven sleeps, plus one after the last. Then the
    // bound is hit and the job is cancelled instead of polled again.
    EXPECT_EQ(calls.count(QStringLiteral("GetJobStatus 9")), 8);
    EXPECT_EQ(calls.last(), QStringLiteral("CancelJob 9"));
    ASSERT_EQ(log.Answers.size(), 1);
    INServerErrorPtr error;
    ASSERT_TRUE(GetNServerErrorIntf(log.Answers[0], error));
    // The error names the job number and the bound in seconds.
    EXPECT_EQ(error->GetMessage(),
              QStringLiteral("The wait for the server's job 9 exceeds the limit of 60 seconds."));
}

// The end of the session ends a wait between two status calls: the caller is released with the
// silent abort, without waiting for the server.
TEST_F(ServerFixture, TheEndOfTheSessionEndsTheWaitForAJob)
{
    // Removes the installed sleeper, so the time limit below shows the wait is cut short, not
    // served.
    SetNServerJobSleeper(nullptr);
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:4"));
    for (int i = 0; i < 20; ++i)
        Conn->QueueStatus(TScriptedConnection::StatusXML(2, 1));
    // The first status call requests the end of the session, so the wait that follows it has to
    // end early.
    Conn->SetOnStatus([](int) { RequestSessionEnd(); });
    INServerJobPtr job;
    GetNServerJobIntf(&Server, NewTask(), 1, job);
    TResultLog log;
    QElapsedTimer clock;
    clock.start();
    // The end of the session comes out of Run as ESessionEnd rather than as an answer.
    EXPECT_THROW(job->Run(true, log.Proc()), ESessionEnd);
    EXPECT_LT(clock.elapsed(), 5000);
    // The request is cleared so that it does not end later tests.
    ClearSessionEndRequest();
    EXPECT_TRUE(log.Answers.isEmpty());
    // Only one status call was made: the wait after it ended without another poll.
    EXPECT_EQ(Conn->Calls().count(QStringLiteral("GetJobStatus 4")), 1);
}
