// Server jobs against the reference application server, through both HTTP back-ends: a task
// answered at once, the session's compression settings, one run in the background with status
// polls and fetch (waiting and not waiting), the status window following a job and cancelling
// it, a status call that fails, and a failure inside the worker that arrives on the main thread
// as an "exception:" answer.

#include "ClientSessionFixture.h"
#include "DialogScript.h"

#include "common/HResult.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "server/NServerJob.h"
#include "ui/StatusForm.h"

#include <QApplication>
#include <QTest>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

const QString ResourceTask = QStringLiteral("get_resource_description");

class NServerJobE2ETest : public ClientSessionFixture
{
protected:
    std::unique_ptr<TNServer> OpenSession()
    {
        auto session = NewSession();
        session->OpenNoBody();
        FLogStart = LogLines().size();
        return session;
    }
    // The log entries since OpenSession.
    QStringList NewLogLines() const { return LogLines().mid(FLogStart); }

private:
    int FLogStart = 0;
};

} // namespace

TEST_P(NServerJobE2ETest, TaskAnsweredAtOnceNeedsNoWorker)
{
    StartServer();
    const auto session = OpenSession();
    const INServerTaskPtr task = NewTask(*session, "clientupdate", ResourceTask);
    bool called = false;
    INServerJobPtr job;
    task->Exec(
        true, 0, TNServerResultDataProc([&](const QString& AData, const INServerErrorPtr& AError) {
            called = true;
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            EXPECT_FALSE(AError);
            EXPECT_EQ(LoadXMLNode(AData).Attribute("client_update_type_default").toString(), "2");
        }),
        job);
    EXPECT_TRUE(called);
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->GetActive());
    EXPECT_EQ(job->GetJobID(), -1);
    // The job layer signed the element and asked for a compressed answer.
    EXPECT_EQ(task->GetAttribute("TRUST_CODE").toString(), RefServerTrustCode(task->GetDoc()));
    EXPECT_EQ(task->GetAttribute("zip_result").toString(), "1");
    EXPECT_EQ(NewLogLines(),
              QStringList({QStringLiteral("job_process session=%1 task=CLIENTUPDATE.%2 -> ok")
                               .arg(session->SessionID())
                               .arg(ResourceTask)}));
    EXPECT_TRUE(Sleeps().isEmpty());
}

TEST_P(NServerJobE2ETest, CompressionSettingsOfTheSessionReachTheServer)
{
    // A description long enough for the server to compress the answer when it may.
    const QByteArray big = "<RESOURCELIST CAPTION=\"" + QByteArray(9000, 'x') + "\"/>";
    FFolder.WriteFile("big.xml", big);
    StartServer("[resources]\ndescription=big.xml\n");
    for (const bool compression : {true, false}) {
        SCOPED_TRACE(compression ? "compression on" : "compression off");
        const auto session = NewSession(compression);
        session->OpenNoBody();
        const INServerTaskPtr task = NewTask(*session, "CLIENTUPDATE", ResourceTask);
        // Padded above the threshold, so that with compression on the task goes compressed too.
        task->SetAttribute("PAD", QString(9000, u'p'));
        const QString answer = task->Exec();
        EXPECT_EQ(LoadXMLNode(answer).Attribute("client_resource_description").toString(),
                  QString::fromUtf8(big));
        EXPECT_EQ(task->GetAttribute("zip_result").toString(), compression ? "1" : "0");
        EXPECT_EQ(LogLines().last(),
                  QStringLiteral("job_process session=%1 task=CLIENTUPDATE.%2 -> ok%3")
                      .arg(session->SessionID())
                      .arg(ResourceTask, compression ? " (compressed)" : ""));
    }
}

TEST_P(NServerJobE2ETest, BackgroundJobIsPolledAndFetchedWhileTheCallerWaits)
{
    // The server reports the status as XML text or as array text; the client reads both.
    for (const char* form : {"text", "array"}) {
        SCOPED_TRACE(form);
        StartServer(QByteArray("[server]\nstatus_form=") + form +
                    "\n[task CLIENTUPDATE.get_resource_description]\nbackground_polls=3\n");
        const auto session = OpenSession();
        const qsizetype sleepsBefore = Sleeps().size();
        const QString answer = NewTask(*session, "CLIENTUPDATE", ResourceTask)->Exec();
        EXPECT_EQ(LoadXMLNode(answer).Attribute("client_share_folder").toString(),
                  "\\\\srv\\client");

        const QString id = QString::number(session->SessionID());
        const QStringList lines = NewLogLines();
        ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
        const QString job = lines[0].section(u' ', 3, 3); // "job=N"
        EXPECT_EQ(lines[0], "job_process session=" + id + " task=CLIENTUPDATE." + ResourceTask +
                                " " + job + " (ok) -> started");
        for (int poll = 1; poll <= 3; ++poll)
            EXPECT_EQ(
                lines[poll],
                QStringLiteral("job_get_status session=%1 %2 -> %3/3").arg(id, job).arg(poll));
        EXPECT_EQ(lines[4], "job_fetch session=" + id + " " + job + " -> fetched");
        // Two waits between three polls: the first two steps of the back-off.
        EXPECT_EQ(Sleeps().mid(sleepsBefore), QList<int>({500, 1000}));
    }
}

TEST_P(NServerJobE2ETest, BackgroundJobNotWaitedForAnswersOnTheMainThread)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=2\n");
    const auto session = OpenSession();
    const INServerTaskPtr task = NewTask(*session, "CLIENTUPDATE", ResourceTask);
    int calls = 0;
    QString data;
    INServerJobPtr job;
    task->Exec(false, 0,
               TNServerTaskResultProc(
                   [&](const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo) {
                       ++calls;
                       EXPECT_EQ(QThread::currentThread(), qApp->thread());
                       EXPECT_FALSE(AError);
                       EXPECT_FALSE(Redo);
                       data = AJob->GetResultData();
                   }),
               job);
    ASSERT_TRUE(job);
    // A run that does not wait gets a time-out for the server.
    EXPECT_EQ(task->GetAttribute("timeout").toString(), "1000");
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 20000));
    QTest::qWait(50); // a second call would be posted right behind the first
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(LoadXMLNode(data).NodeName(), "CLIENTUPDATE");
    EXPECT_EQ(LogLines("job_get_status").size(), 2);
    EXPECT_EQ(LogLines("job_fetch").size(), 1);
    EXPECT_EQ(Sleeps(), QList<int>({500}));
}

TEST_P(NServerJobE2ETest, StatusCallThatFailsEndsTheWaitWithTheFailure)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=3\n"
                "status_fault=503\n");
    const auto session = OpenSession();
    TDialogScript script({});
    try {
        NewTask(*session, "CLIENTUPDATE", ResourceTask)->Exec();
        ADD_FAILURE() << "no exception";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), Status503Message());
        EXPECT_EQ(E.Code(), -1);
    }
    EXPECT_TRUE(script.Seen().isEmpty());
    // One refused poll ends the polling; nothing is fetched.
    const QStringList polls = LogLines("job_get_status");
    ASSERT_EQ(polls.size(), 1);
    EXPECT_TRUE(polls[0].contains(u" -> http 503 ")) << polls[0].toStdString();
    EXPECT_TRUE(LogLines("job_fetch").isEmpty());
    EXPECT_TRUE(Sleeps().isEmpty());
}

TEST_P(NServerJobE2ETest, FailureInsideTheWorkerArrivesAsAnExceptionAnswerOnTheMainThread)
{
    struct TCase
    {
        const char* Name;
        QByteArray Config;
        bool StopServerOnSleep;
        int Code;
    };
    const TCase cases[] = {
        {"refused status poll", "status_fault=503\n", false, -1},
        {"server gone between two polls", "", true, int(E_ABORT)},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=3\n" +
                    test.Config);
        const auto session = OpenSession();
        if (test.StopServerOnSleep)
            OnSleep([this](int) { StopServer(); });
        // The message travels in an error document, whose parser turns every line end into a
        // line feed.
        const QString expected = test.StopServerOnSleep
                                     ? NoConnectionAfterTheDocument(RefusedMessage())
                                     : Status503Message();

        INServerErrorPtr error;
        QString data = QStringLiteral("unset");
        INServerJobPtr job;
        NewTask(*session, "CLIENTUPDATE", ResourceTask)
            ->Exec(false, 0,
                   TNServerTaskResultProc(
                       [&](const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool&) {
                           EXPECT_EQ(QThread::currentThread(), qApp->thread());
                           error = AError;
                           data = AJob->GetResultData();
                           // Dealt with here: no handler, no error raised into the event loop.
                           if (AError)
                               AError->SetHandled(true);
                       }),
                   job);
        ASSERT_TRUE(QTest::qWaitFor([&] { return data != u"unset"; }, 20000));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->GetSourceType(), "exception:");
        EXPECT_EQ(error->GetMessage(), expected);
        EXPECT_EQ(error->GetCode(), test.Code);
        EXPECT_FALSE(error->GetIgnorable());
        EXPECT_EQ(error->GetErrorData(), QString());
        EXPECT_EQ(data, QString()); // the error answer is taken out of the job
        OnSleep(nullptr);
        session->Close(false);
    }
}

namespace {

struct TStatusSeen
{
    QString Info;
    bool ProgressMode = false;
    int Max = 0;
    int Position = 0;
    friend bool operator==(const TStatusSeen&, const TStatusSeen&) = default;
};

// The state of the status window on the screen, read on the main thread from a worker (the job's
// sleeper); empty values when no status window is up.
TStatusSeen ReadStatusWindow()
{
    TStatusSeen seen;
    QMetaObject::invokeMethod(
        qApp,
        [&seen] {
            if (auto* form = qobject_cast<TStatusForm*>(QApplication::activeModalWidget()))
                seen = {form->Info(), form->ProgressMode(), form->Max(), form->Position()};
        },
        Qt::BlockingQueuedConnection);
    return seen;
}

} // namespace

TEST_P(NServerJobE2ETest, StatusWindowFollowsTheJobUntilItEnds)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=3\n");
    const auto session = OpenSession();
    std::mutex lock;
    QList<TStatusSeen> windows;
    // Each wait of the worker comes after the status it polled has been shown.
    OnSleep([&](int) {
        const TStatusSeen seen = ReadStatusWindow();
        const std::lock_guard<std::mutex> guard(lock);
        windows << seen;
    });
    int calls = 0;
    INServerErrorPtr error;
    INServerJobPtr job;
    // The window is closed by the job's end, not by the test.
    TDialogScript script({[](QWidget*) {}});
    NewTask(*session, "CLIENTUPDATE", ResourceTask)
        ->Exec(false, NServerTaskAllFlags,
               TNServerTaskResultProc(
                   [&](const INServerJobPtr&, const INServerErrorPtr& AError, bool&) {
                       ++calls;
                       error = AError;
                   }),
               job);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 20000));
    EXPECT_FALSE(error);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(LogLines("job_cancel").isEmpty());
    // By the second wait the window is up and shows the server's progress.
    const std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[1], (TStatusSeen{"CLIENTUPDATE.get_resource_description", true, 3, 2}));
    OnSleep(nullptr);
}

TEST_P(NServerJobE2ETest, CancelButtonOfTheStatusWindowCancelsTheJobOnTheServer)
{
    StartServer("[task CLIENTUPDATE.get_resource_description]\nbackground_polls=3\n");
    const auto session = OpenSession();
    // The worker waits after its first poll until the window has been cancelled.
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
    OnSleep([&](int) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return cancelled; });
    });
    int calls = 0;
    INServerErrorPtr error;
    INServerJobPtr job;
    TDialogScript script({PressButton("btnCancel")});
    NewTask(*session, "CLIENTUPDATE", ResourceTask)
        ->Exec(false, NServerTaskAllFlags,
               TNServerTaskResultProc(
                   [&](const INServerJobPtr&, const INServerErrorPtr& AError, bool&) {
                       ++calls;
                       error = AError;
                       if (AError)
                           AError->SetHandled(true);
                   }),
               job);
    {
        const std::lock_guard<std::mutex> guard(lock);
        cancelled = true;
    }
    changed.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 20000));
    ASSERT_EQ(script.Seen().size(), 1);
    EXPECT_EQ(script.Seen()[0].Class, "TStatusForm");
    const QStringList cancels = LogLines("job_cancel");
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_TRUE(cancels[0].endsWith(u" -> cancelled")) << cancels[0].toStdString();
    // The server reports the cancelled job complete; its answer is the cancellation.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetCode(), 11);
    EXPECT_EQ(error->GetMessage(),
              QStringLiteral("Задание %1 отменено.").arg(cancels[0].section(u' ', 2, 2).mid(4)));
    OnSleep(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, NServerJobE2ETest, ::testing::ValuesIn(BackEnds), BackEndName);
