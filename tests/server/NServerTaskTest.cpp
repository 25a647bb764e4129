// Server tasks: building and wrapping elements, attributes and parameters, the execution forms,
// the status window of a background job, answers with warnings and hints, ExecTaskXML and the
// message of an error.

#include "server/NServerTask.h"
#include "ServerFixture.h"
#include "common/XmlHelpers.h"
#include "support/ExceptionMessage.h"
#include "support/RecordingUserInteraction.h"
#include "ui/MsgDlg.h"
#include "ui/StatusForm.h"

#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <QTimer>

namespace {

// Converts the C-string name with fromLatin1, so AName must be Latin-1, and returns the
// attribute's value as text.
QString Attr(const TXMLNode& ANode, const char* AName)
{
    return ANode.Attribute(QString::fromLatin1(AName)).toString();
}

// What a TMsgDlg showed: type and message, in order.
struct TMsgSeen
{
    // Parallel to Messages: index i of both lists describes the same dialog, in the order the
    // dialogs came up.
    QList<TMsgDlgType> Types;
    QStringList Messages;
};

// Answers every TMsgDlg that comes up with Esc, recording it; stops after ACount dialogs.
class TMsgDlgAnswerer final : public QObject
{
public:
    // Polling every 10 ms runs only while an event loop is served, which is the case while a modal
    // dialog runs, so each dialog is caught inside its own loop; the polling lasts as long as this
    // object.
    explicit TMsgDlgAnswerer(TMsgSeen& ASeen) : FSeen(ASeen)
    {
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start(10);
    }

private:
    // Does nothing when no TMsgDlg is the active modal widget, or when it is the one already
    // answered but still closing; FLast is a QPointer, so it clears itself once that dialog is
    // deleted.
    void Poll()
    {
        auto* dialog = qobject_cast<TMsgDlg*>(QApplication::activeModalWidget());
        if (!dialog || dialog == FLast)
            return;
        FLast = dialog;
        FSeen.Types.append(dialog->DlgType());
        FSeen.Messages.append(dialog->DlgMessage());
        // Ending the dialog closes its modal loop and returns control to the code that showed it,
        // which may then show the next dialog for a later poll.
        dialog->done(mrOk);
    }

    TMsgSeen& FSeen;
    QTimer FTimer;
    QPointer<TMsgDlg> FLast;
};

} // namespace

// Builds tasks through the factory with a session, checks the XML of each kind and the rejection
// of unknown kinds, then checks the overloads that take no session.
TEST_F(ServerFixture, TaskFactoriesBuildProviderAndReferenceElements)
{
    // Kind 1 names the root after the upper-cased procedure, as CLIENTUPDATE from clientUpdate;
    // kind 2 makes a REFERENCE root with the name kept as given in ref_name; an empty action
    // leaves the action attribute out.
    const struct
    {
        const char* Name;
        int Kind;
        QString ProcName;
        QString Action;
        QString Xml;
    } cases[] = {
        {"ProviderInUpperCase", 1, QStringLiteral("clientUpdate"), QStringLiteral("get_file"),
         QStringLiteral("<CLIENTUPDATE action=\"get_file\"/>")},
        {"ReferenceKeepsTheName", 2, QStringLiteral("Справочник_b"), QStringLiteral("fetch"),
         QStringLiteral("<REFERENCE ref_name=\"Справочник_b\" action=\"fetch\"/>")},
        {"NoAction", 1, QStringLiteral("public"), QString(), QStringLiteral("<PUBLIC/>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        INServerTaskPtr task;
        GetNServerTaskIntf(&Server, c.Kind, c.ProcName, c.Action, task);
        EXPECT_EQ(task->GetXML(), c.Xml);
        EXPECT_EQ(task->GetServer(), &Server);
        // The task's element is the document element of its own document, so each built task
        // stands at the root of a document.
        EXPECT_EQ(task->GetDoc().OwnerDocument().DocumentElement(), task->GetDoc());
    }
    // Kinds 0, 3 and -1 all raise the same message; MessageOf returns the text of the exception
    // the lambda throws.
    for (const int kind : {0, 3, -1}) {
        INServerTaskPtr task;
        EXPECT_EQ(
            MessageOf([&] { GetNServerTaskIntf(&Server, kind, QStringLiteral("X"), {}, task); }),
            QStringLiteral("GetNServerTaskIntf: Invalid ProcType!"));
    }

    // The forms without a session use the global one.
    INServerTaskPtr task;
    GetNServerTaskIntf(1, QStringLiteral("x"), QString(), task);
    EXPECT_EQ(task->GetServer(), GlobalServer());
    const TXMLNode element = NewXMLNode(QStringLiteral("OWN"));
    // The element overload wraps the given node: GetDoc compares equal to the element that was
    // passed in.
    GetNServerTaskIntf(element, task);
    EXPECT_EQ(task->GetServer(), GlobalServer());
    EXPECT_EQ(task->GetDoc(), element);
}

TEST_F(ServerFixture, AttributesAndParametersOfATask)
{
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    // An absent attribute reads as a null QVariant, not as an empty string.
    EXPECT_TRUE(task->GetAttribute(QStringLiteral("missing")).isNull());
    task->SetAttribute(QStringLiteral("COUNT"), 12);
    // The int 12 is stored as attribute text and read back as the string "12".
    EXPECT_EQ(task->GetAttribute(QStringLiteral("COUNT")), QVariant(QStringLiteral("12")));

    EXPECT_TRUE(task->GetParam(QStringLiteral("BODY")).isNull());
    task->SetParam(QStringLiteral("BODY"), QStringLiteral("первое"));
    // The second SetParam replaces the first, leaving a single BODY child; inside CDATA the "<&>"
    // is kept as written, with no entity escaping.
    task->SetParam(QStringLiteral("BODY"), QStringLiteral("второе <&>"));
    EXPECT_EQ(task->GetXML(), QStringLiteral("<DOC action=\"calc\" COUNT=\"12\"><BODY><![CDATA["
                                             "второе <&>]]></BODY></DOC>"));
    EXPECT_EQ(task->GetParam(QStringLiteral("BODY")), QVariant(QStringLiteral("второе <&>")));

    // A child whose text is not in a CDATA section reads empty; its content is replaced.
    task->GetDoc().AddChild(QStringLiteral("PLAIN")).AddText(QStringLiteral("text"));
    // A child with plain text and no CDATA section gives an empty but non-null QVariant.
    EXPECT_EQ(task->GetParam(QStringLiteral("PLAIN")), QVariant(QString()));
    // SetParam rewrites the existing PLAIN child in place, so its content becomes a CDATA section
    // and it stays the last child.
    task->SetParam(QStringLiteral("PLAIN"), 5);
    EXPECT_EQ(task->GetParam(QStringLiteral("PLAIN")), QVariant(QStringLiteral("5")));
    EXPECT_TRUE(task->GetXML().endsWith(QStringLiteral("<PLAIN><![CDATA[5]]></PLAIN></DOC>")));
}

TEST_F(ServerFixture, WaitingExecFormsReturnTheAnswer)
{
    // Every task with action "calc" receives this same text, because a single scripted answer is
    // reused for each call.
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("<DOC sum=\"3\"/>"));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    const QString expected = QStringLiteral("<DOC sum=\"3\"/>");

    // The six Exec calls in this test each send one ProcessJob; this is where the count of 6 in
    // Conn->Tasks() comes from.
    EXPECT_EQ(task->Exec(), expected);
    QString data;
    task->Exec(data);
    EXPECT_EQ(data, expected);
    // With true as the first argument Exec waits for the answer; the background test shows that
    // false returns at once with empty text.
    EXPECT_EQ(task->Exec(true, 0), expected);
    data.clear();
    task->Exec(true, 0, data);
    EXPECT_EQ(data, expected);
    TXMLNode result;
    // The node form parses the answer and hands back its root element, here DOC with sum="3".
    task->Exec(result);
    EXPECT_EQ(result.NodeName(), QStringLiteral("DOC"));
    EXPECT_EQ(Attr(result, "sum"), QStringLiteral("3"));

    QStringList seen;
    INServerJobPtr job;
    // In the waiting form the data procedure runs before Exec returns, with the answer text and a
    // null error.
    task->Exec(
        true, TNServerResultDataProc([&seen](const QString& AData, const INServerErrorPtr& AError) {
            seen << AData << (AError ? QStringLiteral("error") : QStringLiteral("none"));
        }),
        job);
    EXPECT_EQ(seen, (QStringList{expected, QStringLiteral("none")}));
    ASSERT_TRUE(job);
    // After a waited Exec the returned job has already finished.
    EXPECT_FALSE(job->GetActive());
    // Each execution is a job of its own over the same element.
    EXPECT_EQ(Conn->Tasks().size(), 6);
}

TEST_F(ServerFixture, AnErrorAnswerReachesTheDataProcedureThenRaises)
{
    // The answer begins with "error:" rather than the connection's "!" form, so it is delivered as
    // data; the task reads the ERROR element and raises ENError with code 21 and the text of the
    // CDATA message.
    Conn->Answer(QStringLiteral("calc"),
                 QStringLiteral("error:<ERROR code=\"21\"><MESSAGE><![CDATA[Нет данных]]></MESSAGE>"
                                "</ERROR>"));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    QStringList seen;
    INServerJobPtr job;
    try {
        // The procedure is called first, with empty data and the error, and only then does Exec
        // raise, as the "[]" entry in seen shows.
        task->Exec(
            true,
            TNServerResultDataProc([&seen](const QString& AData, const INServerErrorPtr& AError) {
                seen << QStringLiteral("[%1]").arg(AData)
                     << (AError ? AError->GetMessage() : QString());
            }),
            job);
        ADD_FAILURE() << "no exception";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Msg(), QStringLiteral("Нет данных"));
        EXPECT_EQ(e.Code(), 21);
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("[]"), QStringLiteral("Нет данных")}));

    QString data = QStringLiteral("old");
    // When Exec raises, the output string keeps its earlier value: it is not cleared.
    EXPECT_THROW(task->Exec(data), ENError);
    EXPECT_EQ(data, QStringLiteral("old"));

    // A result procedure that marks the error handled has dealt with it: nothing is raised.
    EXPECT_NO_THROW(
        task->Exec(true,
                   TNServerTaskResultProc([](const INServerJobPtr&, const INServerErrorPtr& AError,
                                             bool&) { AError->SetHandled(true); }),
                   job));
    // One that asks for a resend gets it, and the error is not raised.
    int calls = 0;
    // Answers are taken in order and the last is reused: the first call gets "VYR-0001 x", which
    // arrives as an error, and the resend gets "<DOC/>".
    Conn->Answer(QStringLiteral("calc"),
                 QStringList{QStringLiteral("VYR-0001 x"), QStringLiteral("<DOC/>")});
    // Call 1: calls becomes 1 and AError is set, so Redo is true and the task is resent; call 2:
    // calls becomes 2, so Redo is false and Exec ends.
    task->Exec(
        true,
        TNServerTaskResultProc([&calls](const INServerJobPtr&, const INServerErrorPtr& AError,
                                        bool& Redo) { Redo = ++calls == 1 && AError; }),
        job);
    EXPECT_EQ(calls, 2);
}

TEST_F(ServerFixture, ExecIntoANodeFailsForAnAnswerWithoutAnElement)
{
    // The answer is 8 + 120 = 128 characters long; the error message adds two "\r" and then only
    // its first 100 characters.
    const QString text = QStringLiteral("not xml ") + QString(120, QLatin1Char('x'));
    Conn->Answer(QStringLiteral("calc"), text);
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    TXMLNode result;
    EXPECT_EQ(MessageOf([&] { task->Exec(result); }),
              QStringLiteral("XML format error: root not found!\r\r") + text.left(100));
}

TEST_F(ServerFixture, BackgroundExecFormsAnswerLater)
{
    // This answer starts a background job with id 6, which is then polled for status and fetched.
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:6"));
    // Two statuses are queued, each reporting 1 of 1 done, for the two background Execs below.
    Conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
    Conn->QueueStatus(TScriptedConnection::StatusXML(1, 1));
    Conn->SetFetchAnswer(QStringLiteral("<DOC late=\"1\"/>"));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);

    // Without the status window flag Exec returns at once; the text form has nothing yet.
    EXPECT_EQ(task->Exec(false, 0), QString());
    // The data procedure runs later, from the job's completion, so the test serves the event loop
    // until it fills the string.
    QString later;
    task->Exec(false, TNServerResultDataProc([&later](const QString& AData,
                                                      const INServerErrorPtr&) { later = AData; }));
    ASSERT_TRUE(WaitUntil([&] { return !later.isEmpty(); }));
    EXPECT_EQ(later, QStringLiteral("<DOC late=\"1\"/>"));
    // The short wait lets the job of the first Exec, whose text was discarded, finish its fetch as
    // well; that is why FetchJob 6 is counted twice.
    QTest::qWait(20);
    EXPECT_EQ(Conn->Calls().count(QStringLiteral("FetchJob 6")), 2);
}

// The status window of a background job: shown modally with the flags' buttons, fed with each
// status, and closed by the job's end without cancelling it, or cancelling the job when the user
// presses "Отмена". Every status call of the worker waits for the test's go, so that the test
// sees the window after each status.
class StatusWindowTest : public ServerFixture
{
protected:
    // Each test of this fixture runs job 11 through three statuses: 4 of 10 "Загрузка", 0 of 1
    // "Ожидание" and 10 of 10 "Готово", and then fetches "<DOC/>".
    void SetUp() override
    {
        ServerFixture::SetUp();
        Conn->Answer(QStringLiteral("calc"), QStringLiteral("job started:11"));
        Conn->QueueStatus(TScriptedConnection::StatusXML(10, 4, QStringLiteral("Загрузка")));
        Conn->QueueStatus(TScriptedConnection::StatusXML(1, 0, QStringLiteral("Ожидание")));
        Conn->QueueStatus(TScriptedConnection::StatusXML(10, 10, QStringLiteral("Готово")));
        Conn->SetFetchAnswer(QStringLiteral("<DOC/>"));
        // Runs on the worker thread: every GetJobStatus blocks here until the test releases a
        // permit.
        Conn->SetOnStatus([this](int) { FGo.acquire(); });
        GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), Task);
    }

    // The permits are released before the base TearDown, which waits for the thread pool; without
    // them a worker blocked on FGo would keep the pool busy until that wait times out.
    void TearDown() override
    {
        FGo.release(10);
        ServerFixture::TearDown();
    }

    // Lets the worker make its next AStatusCalls status calls.
    void Go(int AStatusCalls = 1) { FGo.release(AStatusCalls); }

    INServerTaskPtr Task;

private:
    // Starts with no permits, so the worker's first status call blocks until Go.
    QSemaphore FGo;
};

TEST_F(StatusWindowTest, TheWindowShowsEachStatusAndIsClosedByTheJobsEnd)
{
    // Every default is the opposite of the value the test expects, so a read that never happened
    // fails its check.
    struct TSeen
    {
        bool CancelVisible = false;
        bool BackgroundVisible = false;
        QString FirstInfo;
        bool FirstProgress = false;
        int Max = 0;
        int Position = 0;
        QString SecondInfo;
        bool SecondProgress = true;
    } seen;
    // The driver's action runs once the status window is shown, inside that window's modal loop;
    // it releases one status at a time and reads the window after each one.
    TModalDriver driver([&](QWidget* AWindow) {
        auto* form = qobject_cast<TStatusForm*>(AWindow);
        ASSERT_NE(form, nullptr);
        seen.CancelVisible =
            form->findChild<QPushButton*>(QStringLiteral("btnCancel"))->isVisible();
        seen.BackgroundVisible =
            form->findChild<QPushButton*>(QStringLiteral("btnBackground"))->isVisible();
        Go();
        // For 4 of 10 the window is in progress mode with Max 10 and Position 4; for 0 of 1 below,
        // progress mode is off.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Info() == QStringLiteral("Загрузка"); }));
        seen.FirstInfo = form->Info();
        seen.FirstProgress = form->ProgressMode();
        seen.Max = form->Max();
        seen.Position = form->Position();
        Go();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Info() == QStringLiteral("Ожидание"); }));
        seen.SecondInfo = form->Info();
        seen.SecondProgress = form->ProgressMode();
        // The third permit lets the 10 of 10 status through; the job then fetches its result and
        // ends, and its end closes the window.
        Go();
    });
    bool done = false;
    INServerJobPtr job;
    Task->Exec(
        false, NServerTaskAllFlags,
        TNServerResultDataProc([&done](const QString&, const INServerErrorPtr&) { done = true; }),
        job);
    // The window's modal loop served the whole job.
    EXPECT_TRUE(driver.ActionRan());
    EXPECT_FALSE(driver.TimedOut());
    EXPECT_TRUE(done);
    EXPECT_TRUE(seen.CancelVisible);
    EXPECT_TRUE(seen.BackgroundVisible);
    EXPECT_EQ(seen.FirstInfo, QStringLiteral("Загрузка"));
    EXPECT_TRUE(seen.FirstProgress);
    EXPECT_EQ(seen.Max, 10);
    EXPECT_EQ(seen.Position, 4);
    EXPECT_EQ(seen.SecondInfo, QStringLiteral("Ожидание"));
    EXPECT_FALSE(seen.SecondProgress);
    // A window closed by the job's end sends no cancel to the server.
    EXPECT_FALSE(Conn->Calls().contains(QStringLiteral("CancelJob 11")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(StatusWindowTest, CancelInTheWindowCancelsTheJobWhichStillAnswers)
{
    bool backgroundVisible = true;
    TModalDriver driver([&](QWidget* AWindow) {
        backgroundVisible =
            AWindow->findChild<QPushButton*>(QStringLiteral("btnBackground"))->isVisible();
        // ClickNamedButton also asserts that the button is visible, so this fails if this flag
        // combination hides Cancel.
        ClickNamedButton(QStringLiteral("btnCancel"))(AWindow);
    });
    bool done = false;
    INServerJobPtr job;
    Task->Exec(
        false, 0x10 | 0x20 | 0x40,
        TNServerResultDataProc([&done](const QString&, const INServerErrorPtr&) { done = true; }),
        job);
    EXPECT_TRUE(driver.ActionRan());
    EXPECT_FALSE(backgroundVisible);
    // The cancel is sent while the worker is still blocked in its first status call, since no
    // permit has been given yet.
    EXPECT_TRUE(Conn->Calls().contains(QStringLiteral("CancelJob 11")));
    EXPECT_FALSE(done);
    // Releasing all three status calls lets the cancelled job run on to its fetch, and the data
    // procedure is still called.
    Go(3);
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_TRUE(Conn->Calls().contains(QStringLiteral("FetchJob 11")));
}

TEST_F(StatusWindowTest, TheBackgroundButtonLeavesTheJobRunning)
{
    TModalDriver driver(ClickNamedButton(QStringLiteral("btnBackground")));
    bool done = false;
    INServerJobPtr job;
    Task->Exec(
        false, NServerTaskAllFlags,
        TNServerResultDataProc([&done](const QString&, const INServerErrorPtr&) { done = true; }),
        job);
    EXPECT_TRUE(driver.ActionRan());
    EXPECT_FALSE(done);
    // After the background button Exec has returned, while the job is still polling.
    EXPECT_TRUE(job->GetActive());
    Go(3);
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_FALSE(Conn->Calls().contains(QStringLiteral("CancelJob 11")));
}

TEST_F(StatusWindowTest, WithoutTheWindowFlagNoWindowComesUp)
{
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    bool done = false;
    INServerJobPtr job;
    // With this combination Exec does not block: done is still false on return because the worker
    // waits on FGo.
    Task->Exec(
        false, 0x20 | 0x40 | 0x80,
        TNServerResultDataProc([&done](const QString&, const INServerErrorPtr&) { done = true; }),
        job);
    EXPECT_FALSE(done);
    Go(3);
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    // The recording interaction was never asked for a box or a status window.
    EXPECT_TRUE(user->Boxes().isEmpty());
    EXPECT_TRUE(user->StatusCalls().isEmpty());
}

// The same job with the window of a recording interaction: it gets the flags' buttons, runs
// modally, is fed each status in order, and is hidden for the result, closed and let go of.
TEST_F(StatusWindowTest, TheInteractionsWindowIsFedInOrderAndClosedByTheJobsEnd)
{
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    // Served by the window's modal loop.
    QTimer::singleShot(0, [this] { Go(3); });
    bool done = false;
    INServerJobPtr job;
    Task->Exec(
        false, 0x10 | 0x20 | 0x40,
        TNServerResultDataProc([&done](const QString&, const INServerErrorPtr&) { done = true; }),
        job);
    EXPECT_TRUE(done);
    // A single box is recorded, with the buttons that this flag combination gives: cancel shown,
    // background hidden.
    EXPECT_EQ(user->Boxes(), (QList<TRecordedBox>{{QStringLiteral("status"), TUserBox::JobStatus,
                                                   QStringLiteral("cancel=1 background=0")}}));
    const QStringList calls = user->StatusCalls();
    // On failure the recorded calls are printed joined with '|', so the order of the calls can be
    // seen.
    ASSERT_GE(calls.size(), 9) << calls.join(u'|').toStdString();
    EXPECT_EQ(calls.first(), QStringLiteral("show-modal"));
    const qsizetype first = calls.indexOf(QStringLiteral("info Загрузка"));
    // An index of at least 1 means something came before the first info, and that is show-modal.
    ASSERT_GE(first, 1);
    EXPECT_EQ(calls.mid(first, 4),
              (QStringList{QStringLiteral("info Загрузка"), QStringLiteral("progress 1"),
                           QStringLiteral("max 10"), QStringLiteral("position 4")}));
    const qsizetype second = calls.indexOf(QStringLiteral("info Ожидание"));
    ASSERT_GT(second, first);
    EXPECT_EQ(calls.mid(second, 2),
              (QStringList{QStringLiteral("info Ожидание"), QStringLiteral("progress 0")}));
    // Once the result arrives the window is hidden, then closed, then destroyed, and these are the
    // last three calls.
    EXPECT_EQ(calls.mid(calls.size() - 3),
              (QStringList{QStringLiteral("hide"), QStringLiteral("close"),
                           QStringLiteral("destroyed")}));
    EXPECT_FALSE(Conn->Calls().contains(QStringLiteral("CancelJob 11")));
}

TEST(NServerTaskResultTest, WarningsAndHintsAreShownOnceAndRemoved)
{
    const struct
    {
        const char* Name;
        QString Answer;
        QList<TMsgDlgType> Types;
        QStringList Messages;
        QString Left;
    } cases[] = {
        {"NumberedWarningsSingleHint",
         QStringLiteral("<DOC a=\"1\"><WARNINGS><W>A</W><W>B</W><W>A</W></WARNINGS>"
                        "<hints><H>H</H></hints><DATA/></DOC>"),
         {mtWarning, mtInformation},
         {QStringLiteral("1. A\r\n2. B\r\n"), QStringLiteral("H\r\n")},
         QStringLiteral("<DOC a=\"1\"><DATA/></DOC>")},
        {"HintsOnly",
         QStringLiteral("<DOC><HINTS><H>x</H><H>y</H></HINTS></DOC>"),
         {mtInformation},
         {QStringLiteral("1. x\r\n2. y\r\n")},
         QStringLiteral("<DOC/>")},
        {"BatchCollectsEverySubAnswer",
         QStringLiteral("<task><A><WARNINGS><W>w1</W></WARNINGS></A><B><WARNINGS><W>w2</W>"
                        "</WARNINGS><HINTS><H>h</H></HINTS></B></task>"),
         {mtWarning, mtInformation},
         {QStringLiteral("1. w1\r\n2. w2\r\n"), QStringLiteral("h\r\n")},
         QStringLiteral("<task><A/><B/></task>")},
        {"Nothing",
         QStringLiteral("<DOC><DATA/></DOC>"),
         {},
         {},
         QStringLiteral("<DOC><DATA/></DOC>")},
    };
    // Real TMsgDlg windows are shown, so the answerer can catch and close them.
    const TScopedUserInteraction dialogs(std::make_shared<TDialogUserInteraction>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMsgSeen seen;
        // A fresh answerer for each case, so its FLast and its recording start empty, and its
        // timer stops at the end of the iteration.
        TMsgDlgAnswerer answerer(seen);
        const QString left = ParseTaskResultXML(c.Answer);
        EXPECT_EQ(seen.Types, c.Types);
        // The dialog ends the text as a sentence: trailing line breaks go, a full stop comes.
        QStringList shown;
        // Example: "1. A\r\n2. B\r\n" is trimmed to "1. A\r\n2. B" and a "." is appended; the
        // inner line break stays.
        for (const QString& message : c.Messages)
            shown << message.trimmed() + QLatin1Char('.');
        EXPECT_EQ(seen.Messages, shown);
        EXPECT_EQ(left, c.Left);
    }
}

// Empty text gives an empty Document node, while an unclosed element raises a load error.
TEST(NServerTaskResultTest, ParseTaskResultOfEmptyAndBrokenTexts)
{
    TXMLNode doc;
    ParseTaskResult(QString(), doc);
    EXPECT_EQ(doc.NodeType(), TXMLNodeType::Document);
    EXPECT_FALSE(doc.HasChildNodes());
    EXPECT_TRUE(MessageOf([&] {
                    ParseTaskResult(QStringLiteral("<DOC>"), doc);
                }).startsWith(QStringLiteral("Error loading XML")));
}

TEST_F(ServerFixture, ExecTaskXMLRunsTheTextOnTheGlobalSession)
{
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("<DOC r=\"1\"/>"));
    // SetGlobalServer returns the earlier session so that it can be put back afterwards.
    TNServer* const previous = SetGlobalServer(&Server);
    const QString answer = ExecTaskXML(QStringLiteral("<?xml version=\"1.0\"?><DOC action=\"calc\">"
                                                      "<P><![CDATA[1]]></P></DOC>"));
    // If this session was already the global one before the test, the global is cleared instead of
    // being left pointing at the fixture's session.
    SetGlobalServer(previous == GlobalServer() ? nullptr : previous);
    EXPECT_EQ(answer, QStringLiteral("<DOC r=\"1\"/>"));
    const TXMLNode sent = Conn->Tasks().last();
    // The CDATA parameter arrives at the server intact, and the check below shows the XML
    // declaration is stripped before sending.
    EXPECT_EQ(GetChildCData(sent, QStringLiteral("P")), QVariant(QStringLiteral("1")));
    EXPECT_FALSE(Conn->TaskTexts().last().startsWith(QStringLiteral("<?xml")));
}

TEST(NServerTaskResultTest, GetErrorMessagePrefersTheUsersMessage)
{
    // The second constructor argument, the user's message, is preferred; when it is empty the
    // first argument is used instead.
    EXPECT_EQ(GetErrorMessage(
                  ENError(QStringLiteral("src"), QStringLiteral("для пользователя"), QString(), 3)),
              QStringLiteral("для пользователя"));
    EXPECT_EQ(GetErrorMessage(ENError(QStringLiteral("src"), QString(), QString(), 3)),
              QStringLiteral("src"));
    EXPECT_EQ(GetErrorMessage(Exception(QStringLiteral("общая"))), QStringLiteral("общая"));
    // Other exception types give their own message text, including a std::exception's what().
    EXPECT_EQ(GetErrorMessage(std::runtime_error("std")), QStringLiteral("std"));
}
