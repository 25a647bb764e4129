// Server errors: the three answer forms, client exceptions as answers, the errors of finished
// jobs (batches included), ignore marks, the ENError made from an error, the handler registry,
// and the standard handlers answered through the real dialogs.

#include "ServerFixture.h"
#include "common/XmlHelpers.h"
#include "server/NServerHandlers.h"
#include "server/NServerTask.h"
#include "support/ExceptionMessage.h"
#include "support/RecordingUserInteraction.h"
#include "ui/NErrorDlg.h"

#include <QTreeWidget>

namespace {

QString Attr(const TXMLNode& ANode, const char* AName)
{
    // Takes the attribute value as text; callers pass attribute names in Latin-1.
    return ANode.Attribute(QString::fromLatin1(AName)).toString();
}

INServerErrorPtr ErrorOf(const QString& AText)
{
    // A text that is not recognised as an error fails the expectation here and returns a null
    // pointer.
    INServerErrorPtr error;
    EXPECT_TRUE(GetNServerErrorIntf(AText, error));
    return error;
}

// The "ignore_exception" marks of a task element as "id/param" texts ("id" alone without param).
QStringList MarksOf(const TXMLNode& ATask)
{
    QStringList marks;
    for (const TXMLNode& child : ChildElements(ATask)) {
        if (child.NodeName() != QStringLiteral("ignore_exception"))
            continue;
        QString mark = Attr(child, "id");
        // The param is appended only when the attribute exists. So a mark with an empty param
        // reads "id/", while a mark without one reads "id".
        if (child.HasAttribute(QStringLiteral("param")))
            mark += QLatin1Char('/') + Attr(child, "param");
        marks.append(mark);
    }
    return marks;
}

// An "error:" answer with code 50 and two ignorable cases, both code 101, with params A and B. The
// dialog and ignore-mark tests below turn these cases into marks.
const QString TwoCases =
    QStringLiteral("error:<ERROR code=\"50\"><MESSAGE><![CDATA[Остаток отрицательный]]></MESSAGE>"
                   "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"101\" PARAM=\"A\"/>"
                   "<IGNORE_PARAMS CODE=\"101\" PARAM=\"B\"/></IGNORE_PARAMS></ERROR>");

// A job over a fresh task element whose answer text is AData.
INServerJobPtr FinishedJob(TNServer* AServer, const QString& AData,
                           const QString& ATask = QStringLiteral("<DOC action=\"calc\"/>"))
{
    INServerJobPtr job;
    // The job wraps a freshly parsed task element.
    GetNServerJobIntf(AServer, LoadXMLNode(ATask), 1, job);
    // Result data is set directly, as if the back-end had answered the task with AData.
    job->SetResultData(AData);
    return job;
}

} // namespace

// The recognised forms are an "error:" prefix, an "exception:" prefix (both followed by XML), and
// plain text starting "VYR-".
TEST(NServerErrorTest, TheThreeErrorFormsAreRecognised)
{
    const struct
    {
        const char* Name;
        QString Text;
        QString SourceType;
        QString SourceData;
        QString Message;
        QString ExInfo;
        QString Params;
        int Code;
    } cases[] = {
        {"ErrorWithBlanks",
         QStringLiteral("error:  <ERR code=\"17\"><MESSAGE><![CDATA[Нет прав]]></MESSAGE>"
                        "<ALTERMSG><![CDATA[Подробно]]></ALTERMSG><PARAMS><![CDATA[p=1]]></PARAMS>"
                        "</ERR>  "),
         QStringLiteral("error:"),
         QStringLiteral("<ERR code=\"17\"><MESSAGE><![CDATA[Нет прав]]></MESSAGE><ALTERMSG>"
                        "<![CDATA[Подробно]]></ALTERMSG><PARAMS><![CDATA[p=1]]></PARAMS></ERR>"),
         QStringLiteral("Нет прав"), QStringLiteral("Подробно"), QStringLiteral("p=1"), 17},
        {"ExceptionWithoutCode",
         QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[a]]><![CDATA[b]]></MESSAGE></ERROR>"),
         QStringLiteral("exception:"),
         QStringLiteral("<ERROR><MESSAGE><![CDATA[a]]><![CDATA[b]]></MESSAGE></ERROR>"),
         QStringLiteral("ab"), QString(), QString(), -1},
        {"PlainTextMessageIsNotRead",
         QStringLiteral("error:<ERROR code=\"3\"><MESSAGE>plain</MESSAGE></ERROR>"),
         QStringLiteral("error:"),
         QStringLiteral("<ERROR code=\"3\"><MESSAGE>plain</MESSAGE></ERROR>"), QString(), QString(),
         QString(), 3},
        {"Vyr", QStringLiteral("VYR-0042 Документ заблокирован"), QStringLiteral("VYR-"),
         QStringLiteral("VYR-0042 Документ заблокирован"),
         QStringLiteral("Произошла серверная ошибка\rVYR-0042 Документ заблокирован"), QString(),
         QString(), 42},
        {"VyrLetters", QStringLiteral("VYR-ABCD x"), QStringLiteral("VYR-"),
         QStringLiteral("VYR-ABCD x"), QStringLiteral("Произошла серверная ошибка\rVYR-ABCD x"),
         QString(), QString(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const INServerErrorPtr error = ErrorOf(c.Text);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->GetSourceType(), c.SourceType);
        EXPECT_EQ(error->GetSourceData(), c.SourceData);
        EXPECT_EQ(error->GetMessage(), c.Message);
        EXPECT_EQ(error->GetExInfo(), c.ExInfo);
        EXPECT_EQ(error->GetParams(), c.Params);
        EXPECT_EQ(error->GetCode(), c.Code);
        EXPECT_FALSE(error->GetIgnorable());
        EXPECT_FALSE(error->GetHandled());
        // Only the "error:" form reports error data; the other forms give an empty text.
        EXPECT_EQ(error->GetErrorData(),
                  c.SourceType == QStringLiteral("error:") ? c.SourceData : QString());
    }

    // None of these is recognised: no prefix, empty text, a prefix in another case, a prefix after
    // a blank, or another answer form.
    for (const char* text : {"<DOC/>", "", "Error: <E/>", " error:<E/>", "job started:1"}) {
        SCOPED_TRACE(text);
        // The pointer starts holding an error so the test can show a failed lookup also clears it.
        INServerErrorPtr error = ErrorOf(QStringLiteral("VYR-1"));
        EXPECT_FALSE(GetNServerErrorIntf(QString::fromUtf8(text), error));
        EXPECT_FALSE(error);
    }
}

TEST(NServerErrorTest, UnreadableErrorDocumentsRaiseTheXmlMessages)
{
    INServerErrorPtr error;
    // A text after "error:" that is not XML raises the XML reader's message, with that text
    // appended.
    EXPECT_EQ(MessageOf([&] { GetNServerErrorIntf(QStringLiteral("error: just text"), error); }),
              QStringLiteral("XML format error: root not found!\r\rjust text"));
    EXPECT_THROW(GetNServerErrorIntf(QStringLiteral("error:<E><MESSAGE></E>"), error), Exception);
    // A non-numeric code attribute raises EConvertError, not a format error.
    EXPECT_EQ(MessageOf<EConvertError>(
                  [&] { GetNServerErrorIntf(QStringLiteral("error:<E code=\"x1\"/>"), error); }),
              QStringLiteral("'x1' is not a valid integer value"));
}

TEST(NServerErrorTest, IgnorableCasesAreReadFromTheIgnoreParamsElement)
{
    const struct
    {
        const char* Name;
        QString Text;
        bool Ignorable;
        QStringList Cases; // "code/param"
    } cases[] = {
        {"None", QStringLiteral("error:<E/>"), false, {}},
        {"EmptyContainer", QStringLiteral("error:<E><IGNORE_PARAMS/></E>"), true, {}},
        {"OuterInAnyCase",
         QStringLiteral("error:<E><ignore_params><IGNORE_PARAMS CODE=\"1\" PARAM=\"x\"/>"
                        "<ignore_params CODE=\"2\"/><OTHER CODE=\"3\"/><IGNORE_PARAMS/>"
                        "</ignore_params></E>"),
         true,
         {QStringLiteral("1/x"), QStringLiteral("/")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const INServerErrorPtr error = ErrorOf(c.Text);
        EXPECT_EQ(error->GetIgnorable(), c.Ignorable);
        EXPECT_EQ(error->HasIgnoreParams(), !c.Cases.isEmpty());
        QStringList read;
        for (int i = 0; i < error->GetIgnoreParamCount(); ++i)
            read << error->GetIgnoreParamCode(i) + QLatin1Char('/') + error->GetIgnoreParamValue(i);
        EXPECT_EQ(read, c.Cases);
    }
}

TEST(NServerErrorTest, ExceptionsBecomeAnswersThatReadBack)
{
    const struct
    {
        const char* Name;
        std::function<void()> Raise;
        QString Text; // empty: not compared
        int Code;
        QString Message;
    } cases[] = {
        {"Plain", [] { throw Exception(QStringLiteral("сбой <&>")); },
         QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[сбой <&>]]></MESSAGE></ERROR>"), -1,
         QStringLiteral("сбой <&>")},
        {"ENError", [] { throw ENError(QStringLiteral("закрыть"), 8); }, QString(), 8,
         QStringLiteral("закрыть")},
        {"Ole", [] { throw EOleSysError(QStringLiteral("прервано"), E_ABORT); }, QString(), E_ABORT,
         QStringLiteral("прервано")},
        {"Std", [] { throw std::runtime_error("std failure"); }, QString(), -1,
         QStringLiteral("std failure")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QString data;
        try {
            c.Raise();
        } catch (const std::exception& e) {
            // Every case is caught as std::exception, so the function must recover the derived
            // type from the base reference.
            ExceptionToResult(e, data);
        }
        if (!c.Text.isEmpty()) {
            EXPECT_EQ(data, c.Text);
        }
        const INServerErrorPtr error = ErrorOf(data);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->GetSourceType(), QStringLiteral("exception:"));
        EXPECT_EQ(error->GetCode(), c.Code);
        EXPECT_EQ(error->GetMessage(), c.Message);
    }
    QString data;
    // A message already in the "VYR-" form is passed through as the answer without an "exception:"
    // wrapper.
    ExceptionToResult(Exception(QStringLiteral("VYR-0007 как есть")), data);
    EXPECT_EQ(data, QStringLiteral("VYR-0007 как есть"));
}

TEST(NServerErrorTest, CreateExceptionCarriesEveryPartOfTheError)
{
    const INServerErrorPtr error = ErrorOf(
        QStringLiteral("error:<E code=\"5\"><MESSAGE><![CDATA[M]]></MESSAGE><ALTERMSG><![CDATA[A]]>"
                       "</ALTERMSG><PARAMS><![CDATA[P]]></PARAMS><IGNORE_PARAMS>"
                       "<IGNORE_PARAMS CODE=\"9\" PARAM=\"x\"/><IGNORE_PARAMS CODE=\"8\"/>"
                       "</IGNORE_PARAMS></E>"));
    const ENError e = error->CreateException();
    // Message() keeps the whole source XML, while Msg() holds just the MESSAGE text.
    EXPECT_EQ(e.Message(), error->GetSourceData());
    EXPECT_EQ(e.Msg(), QStringLiteral("M"));
    EXPECT_EQ(e.Info(), QStringLiteral("A"));
    EXPECT_EQ(e.Params(), QStringLiteral("P"));
    EXPECT_EQ(e.Code(), 5);
    ASSERT_TRUE(e.IgnoreParams().has_value());
    // Cases keep their document order. A case without PARAM gets an empty param.
    EXPECT_EQ(*e.IgnoreParams(), (TIgnoreParams{{QStringLiteral("9"), QStringLiteral("x")},
                                                {QStringLiteral("8"), QString()}}));
}

TEST(NServerErrorTest, RaiseOrAbortAndCheckExceptionFollowTheHandledMark)
{
    const INServerErrorPtr error = ErrorOf(QStringLiteral("VYR-0001 x"));
    // Until the error is marked handled, both calls raise the ENError itself.
    EXPECT_THROW(error->RaiseException(), ENError);
    EXPECT_THROW(error->RaiseOrAbort(), ENError);
    std::exception_ptr none;
    // A null exception pointer is left alone; an unrelated exception is rethrown unchanged.
    EXPECT_NO_THROW(error->CheckException(none));
    std::exception_ptr other = std::make_exception_ptr(std::runtime_error("other"));
    EXPECT_THROW(error->CheckException(other), std::runtime_error);

    error->SetHandled(true);
    EXPECT_TRUE(error->GetHandled());
    // Once handled, both paths raise EAbort instead, and CheckException also clears the pointer it
    // was given.
    EXPECT_THROW(error->RaiseOrAbort(), EAbort);
    EXPECT_THROW(error->CheckException(other), EAbort);
    EXPECT_FALSE(other);
}

TEST_F(ServerFixture, ExtractJobErrorTakesTheErrorOutOfTheAnswer)
{
    const INServerJobPtr failed = FinishedJob(&Server, QStringLiteral("VYR-0003 x"));
    INServerErrorPtr error;
    // An error answer is moved out of the job: the function returns true and the job's result data
    // becomes empty.
    EXPECT_TRUE(ExtractJobError(failed, error));
    EXPECT_EQ(error->GetCode(), 3);
    EXPECT_EQ(failed->GetResultData(), QString());

    const INServerJobPtr succeeded = FinishedJob(&Server, QStringLiteral("<DOC ok=\"1\"/>"));
    // A successful answer is left in the job and the output error is reset to null.
    EXPECT_FALSE(ExtractJobError(succeeded, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(succeeded->GetResultData(), QStringLiteral("<DOC ok=\"1\"/>"));
}

TEST_F(ServerFixture, ExtractJobErrorWalksBatchAnswersAndDropsCompletedSubTasks)
{
    // The batch holds four sub-tasks and one ignore mark. The mark must survive every case, as
    // checked below.
    const QString batch =
        QStringLiteral("<TASK><A/><ignore_exception id=\"1\"/><B/><C/><D/></TASK>");
    const struct
    {
        const char* Name;
        QString Answer;
        bool Failed;
        QStringList Left; // sub-tasks left in the task element
        int Code;
    } cases[] = {
        {"AllCompleted",
         QStringLiteral(
             "<TASK><A completed=\"true\"/><B completed=\"true\"/><C completed=\"true\"/>"
             "<D completed=\"true\"/></TASK>"),
         false,
         {},
         0},
        {"ThirdFailed",
         QStringLiteral("<TASK><A completed=\"true\"/><ignore_exception/><B completed=\"true\"/>"
                        "<C completed=\"false\"><errStr><![CDATA[<E code=\"61\"><MESSAGE>"
                        "<![CDATA[плохо]]]]><![CDATA[></MESSAGE></E>]]></errStr></C>"
                        "<D completed=\"true\"/></TASK>"),
         true,
         {QStringLiteral("C"), QStringLiteral("D")},
         61},
        {"UnmarkedAndShortAnswer",
         QStringLiteral("<TASK><A/><B completed=\"yes\"/><C completed=\"true\"/></TASK>"),
         false,
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const INServerJobPtr job = FinishedJob(&Server, c.Answer, batch);
        INServerErrorPtr error;
        EXPECT_EQ(ExtractJobError(job, error), c.Failed);
        QStringList left;
        // Sub-task names are collected without the marks, which are checked separately.
        for (const TXMLNode& child : ChildElements(job->GetTaskDoc()))
            if (child.NodeName() != QStringLiteral("ignore_exception"))
                left << child.NodeName();
        EXPECT_EQ(left, c.Left);
        EXPECT_EQ(MarksOf(job->GetTaskDoc()), QStringList{QStringLiteral("1")});
        if (c.Failed) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->GetCode(), c.Code);
            EXPECT_EQ(error->GetMessage(), QStringLiteral("плохо"));
            EXPECT_EQ(error->GetSourceType(), QStringLiteral("error:"));
            // A failed batch keeps its answer as result data, re-serialised as XML.
            EXPECT_EQ(job->GetResultData(), LoadXMLNode(c.Answer).XML());
        } else {
            EXPECT_FALSE(error);
        }
    }
}

TEST_F(ServerFixture, AssignIgnoreParamsAddsOneMarkPerCase)
{
    const struct
    {
        const char* Name;
        QString Error;
        bool CodeOnly;
        QStringList Marks;
    } cases[] = {
        {"WithParams", TwoCases, false, {QStringLiteral("101/A"), QStringLiteral("101/B")}},
        {"CodeOnly", TwoCases, true, {QStringLiteral("101"), QStringLiteral("101")}},
        {"NoCasesUsesTheErrorCode",
         QStringLiteral("error:<E code=\"77\"><IGNORE_PARAMS/></E>"),
         false,
         {QStringLiteral("77")}},
        {"CasesWithoutCodeAreSkipped",
         QStringLiteral("error:<E code=\"78\"><IGNORE_PARAMS><IGNORE_PARAMS PARAM=\"p\"/>"
                        "</IGNORE_PARAMS></E>"),
         false,
         {QStringLiteral("78")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty answer is enough, since only the job's task element receives the marks.
        const INServerJobPtr job = FinishedJob(&Server, QString());
        ErrorOf(c.Error)->AssignIgnoreParams(job, c.CodeOnly);
        EXPECT_EQ(MarksOf(job->GetTaskDoc()), c.Marks);
    }
}

TEST_F(ServerFixture, HandleRunsTheCodesHandlerThenTheDefaultUnlessHandled)
{
    QStringList calls;
    // Marking the error handled is how a code handler keeps the default handler from running.
    TNServerErrorHandlers::RegisterHandler(
        8, [&calls](const INServerJobPtr&, const INServerErrorPtr& AError, bool&) {
            calls << QStringLiteral("code8");
            if (AError->GetMessage() == QStringLiteral("mark"))
                AError->SetHandled(true);
        });
    TNServerErrorHandlers::DefaultErrorHandler = [&calls](const INServerJobPtr&,
                                                          const INServerErrorPtr&, bool& Redo) {
        calls << QStringLiteral("default");
        Redo = true;
    };
    // Registering code 8 again, here with an empty function, raises.
    EXPECT_THROW(TNServerErrorHandlers::RegisterHandler(8, nullptr), Exception);

    const struct
    {
        const char* Name;
        QString Error;
        QStringList Calls;
        bool Redo;
    } cases[] = {
        {"CodeThenDefault",
         QStringLiteral("error:<E code=\"8\"><MESSAGE><![CDATA[keep]]></MESSAGE></E>"),
         {QStringLiteral("code8"), QStringLiteral("default")},
         true},
        {"HandledByCode",
         QStringLiteral("error:<E code=\"8\"><MESSAGE><![CDATA[mark]]></MESSAGE></E>"),
         {QStringLiteral("code8")},
         false},
        {"OtherCode", QStringLiteral("error:<E code=\"9\"/>"), {QStringLiteral("default")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        calls.clear();
        // Redo starts true in every case. In "HandledByCode" it ends false although the code
        // handler never touches it, so Handle clears it before calling the handlers.
        bool redo = true;
        TNServerErrorHandlers::Handle(FinishedJob(&Server, QString()), ErrorOf(c.Error), redo);
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(redo, c.Redo);
    }

    // HandleError raises what no handler retried.
    TNServerErrorHandlers::DefaultErrorHandler = nullptr;
    bool redo = false;
    const INServerErrorPtr error = ErrorOf(QStringLiteral("error:<E code=\"9\"/>"));
    // With no handler left to ask for a retry, HandleError raises the error when its last argument
    // is true and returns quietly when it is false.
    EXPECT_THROW(error->HandleError(FinishedJob(&Server, QString()), redo, true), ENError);
    EXPECT_NO_THROW(error->HandleError(FinishedJob(&Server, QString()), redo, false));
}

TEST_F(ServerFixture, RegisterStandardHandlersRegistersTheThreeOnce)
{
    using THandlerFunction = void (*)(const INServerJobPtr&, const INServerErrorPtr&, bool&);
    // The second call must neither raise nor replace what the first registered.
    RegisterStandardHandlers();
    RegisterStandardHandlers();
    const THandlerFunction* defaultHandler =
        TNServerErrorHandlers::DefaultErrorHandler.target<THandlerFunction>();
    ASSERT_NE(defaultHandler, nullptr);
    EXPECT_EQ(*defaultHandler, &AskIgnoreHandler);
    // The three code handlers are for 8, E_ABORT and -2147467260.
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(8));
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(static_cast<qint64>(E_ABORT)));
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(-2147467260LL));
    EXPECT_FALSE(TNServerErrorHandlers::HasHandler(9));
    EXPECT_THROW(TNServerErrorHandlers::RegisterHandler(8, nullptr), Exception);

    // A default handler of the program's own is kept.
    ClearCodeHandlers();
    TNServerErrorHandlers::DefaultErrorHandler = CloseAppHandler;
    RegisterStandardHandlers();
    EXPECT_EQ(*TNServerErrorHandlers::DefaultErrorHandler.target<THandlerFunction>(),
              &CloseAppHandler);
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(8));
}

TEST_F(ServerFixture, TheErrorDialogOffersIgnoreButtonsByTheErrorsCases)
{
    const struct
    {
        const char* Name;
        QString Error;
        bool Yes;
        bool YesToAll;
    } cases[] = {
        {"TwoCases", TwoCases, true, true},
        {"IgnorableWithoutCases", QStringLiteral("error:<E><IGNORE_PARAMS/></E>"), true, false},
        {"NotIgnorable", QStringLiteral("error:<E/>"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        bool yes = false;
        bool yesToAll = false;
        // The driver runs this action on the modal window once it opens. Cancel closes it so
        // ShowDlg returns.
        TModalDriver driver([&](QWidget* AWindow) {
            yes = AWindow->findChild<QPushButton*>(QStringLiteral("btnYes"))->isVisible();
            yesToAll = AWindow->findChild<QPushButton*>(QStringLiteral("btnYesToAll"))->isVisible();
            AWindow->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        });
        EXPECT_EQ(TNErrorDlg::ShowDlg(*ErrorOf(c.Error)), mrCancel);
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_EQ(yes, c.Yes);
        EXPECT_EQ(yesToAll, c.YesToAll);
    }
}

// The default handler through a real task execution: the dialog's answer decides about the
// resend and its ignore marks.
TEST_F(ServerFixture, AskIgnoreHandlerResendsWithTheMarksTheUserChose)
{
    TNServerErrorHandlers::DefaultErrorHandler = AskIgnoreHandler;
    const struct
    {
        const char* Name;
        const char* Button;
        QStringList Marks; // of the resent task; empty: no resend
    } cases[] = {
        {"Yes", "btnYes", {QStringLiteral("101/A"), QStringLiteral("101/B")}},
        {"YesToAll", "btnYesToAll", {QStringLiteral("101"), QStringLiteral("101")}},
        {"No", "btnCancel", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto conn = std::make_shared<TScriptedConnection>();
        // The two texts answer "calc" in turn: the first send gets the error, a resend gets
        // success.
        conn->Answer(QStringLiteral("calc"),
                     QStringList{TwoCases, QStringLiteral("<DOC ok=\"1\"/>")});
        // Each case gets a fresh connection so the sent tasks start from zero.
        Server.Init(conn);
        INServerTaskPtr task;
        GetNServerTaskIntf(&Server, 1, QStringLiteral("doc"), QStringLiteral("calc"), task);
        TModalDriver driver(ClickNamedButton(QString::fromLatin1(c.Button)));
        QString answer;
        bool aborted = false;
        try {
            answer = task->Exec();
        } catch (const EAbort&) {
            aborted = true;
        }
        EXPECT_TRUE(driver.ActionRan());
        // Cancel makes the handler give up, which surfaces as EAbort and sends nothing more.
        EXPECT_EQ(aborted, c.Marks.isEmpty());
        const QList<TXMLNode> sent = conn->Tasks();
        ASSERT_EQ(sent.size(), c.Marks.isEmpty() ? 1 : 2);
        // Marks are added only to the resent task, never to the original.
        EXPECT_TRUE(MarksOf(sent[0]).isEmpty());
        if (!c.Marks.isEmpty()) {
            // Yes gives marks with params and Yes to All gives code-only marks, matching
            // AssignIgnoreParams with CodeOnly false and true.
            EXPECT_EQ(MarksOf(sent[1]), c.Marks);
            EXPECT_EQ(answer, QStringLiteral("<DOC ok=\"1\"/>"));
        }
    }
}

TEST_F(ServerFixture, AskIgnoreHandlerLeavesAnErrorThatCannotBeIgnored)
{
    TNServerErrorHandlers::DefaultErrorHandler = AskIgnoreHandler;
    // The error has no IGNORE_PARAMS, so it cannot be ignored.
    Conn->Answer(QStringLiteral("calc"),
                 QStringLiteral("error:<E code=\"5\"><MESSAGE><![CDATA[нельзя]]></MESSAGE></E>"));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    // No question is asked and the ENError reaches the caller, its message being the whole error
    // document.
    EXPECT_EQ(MessageOf<ENError>([&] { task->Exec(); }),
              QStringLiteral("<E code=\"5\"><MESSAGE><![CDATA[нельзя]]></MESSAGE></E>"));
    EXPECT_TRUE(user->Boxes().isEmpty());
}

TEST_F(ServerFixture, CloseAppHandlerClosesTheMainWindowUnderTheInteractiveLock)
{
    TNServerErrorHandlers::RegisterHandler(8, CloseAppHandler);
    int closed = 0;
    int lockWhileClosing = -1;
    // The close callback records how many interactive locks were held while it ran.
    SetCloseMainWindowProc([&] {
        ++closed;
        lockWhileClosing = Server.InteractiveLockCount();
    });
    // An "exception:" answer made from an ENError with code 8 reaches the handler.
    QString answer;
    // Building the answer from an ENError keeps code 8 in the "exception:" form, so the code-8
    // handler is chosen.
    ExceptionToResult(ENError(QStringLiteral("Работа приложения завершена"), 8), answer);
    Conn->Answer(QStringLiteral("calc"), answer);
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    // The handler closes the window and the error surfaces as EAbort, not as the original ENError.
    EXPECT_THROW(task->Exec(), EAbort);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(lockWhileClosing, 1);
    EXPECT_EQ(Server.InteractiveLockCount(), 0);

    // While the lock is held (a logout, another handler) nothing is closed and the error is
    // raised.
    Server.DisableInteractive();
    // With the lock already held, the handler leaves the error alone and it is raised as ENError.
    EXPECT_THROW(task->Exec(), ENError);
    Server.EnableInteractive();
    EXPECT_EQ(closed, 1);

    // A failing close still gives the lock back.
    SetCloseMainWindowProc([] { throw Exception(QStringLiteral("no window")); });
    // The close callback's own exception propagates, yet the lock count still returns to zero.
    EXPECT_EQ(MessageOf([&] { task->Exec(); }), QStringLiteral("no window"));
    EXPECT_EQ(Server.InteractiveLockCount(), 0);
    SetCloseMainWindowProc(nullptr);
}

TEST_F(ServerFixture, ReconnectHandlerAsksToRestoreALostConnection)
{
    TNServerErrorHandlers::RegisterHandler(static_cast<qint64>(E_ABORT), ReconnectHandler);
    OpenSession();
    const struct
    {
        const char* Name;
        const char* Press;
        bool Resent;
    } cases[] = {
        {"Yes", "Да", true},
        {"No", "Нет", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The "!E_ABORT:" answer is delivered as an error with code E_ABORT, carrying the text
        // after the colon, so ReconnectHandler is chosen. A resend gets the second answer.
        Conn->Answer(QStringLiteral("calc"),
                     QStringList{QStringLiteral("!E_ABORT:Нет соединения с сервером приложений."),
                                 QStringLiteral("<DOC ok=\"1\"/>")});
        // Tasks from opening the session and from earlier cases are counted first so each case
        // checks only its own sends.
        const qsizetype before = Conn->Tasks().size();
        INServerTaskPtr task;
        GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
        TBoxSeen seen;
        TModalDriver driver(PressBoxButton(QString::fromUtf8(c.Press), &seen));
        QString answer;
        bool aborted = false;
        try {
            answer = task->Exec();
        } catch (const EAbort&) {
            aborted = true;
        }
        // The question is the lost-connection text followed by a fixed question, separated by two
        // carriage returns.
        EXPECT_EQ(seen.Text, QStringLiteral("Нет соединения с сервером приложений.\r\r"
                                            "Попробовать восстановить?"));
        EXPECT_EQ(seen.Buttons.size(), 2);
        EXPECT_EQ(aborted, !c.Resent);
        // Yes sends the task twice (the failed send and the resend); No sends it once.
        EXPECT_EQ(Conn->Tasks().size() - before, c.Resent ? 2 : 1);
        if (c.Resent) {
            EXPECT_EQ(answer, QStringLiteral("<DOC ok=\"1\"/>"));
        }
        EXPECT_EQ(Server.InteractiveLockCount(), 0);
    }
}

// A lost connection while the session is being closed is not offered for reconnection: the
// logout holds the interactive lock, the default handler leaves the error alone, and the
// failure is logged and swallowed by Close(false).
TEST_F(ServerFixture, ALostConnectionDuringLogoutIsNotOfferedForReconnection)
{
    TNServerErrorHandlers::DefaultErrorHandler = AskIgnoreHandler;
    TNServerErrorHandlers::RegisterHandler(static_cast<qint64>(E_ABORT), ReconnectHandler);
    OpenSession();
    // The logout itself fails with the E_ABORT error.
    Conn->Answer(QStringLiteral("logout"), QStringLiteral("!E_ABORT:Нет соединения"));
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    // Close(true) raises the ENError without asking anything, yet the session ends inactive and
    // the lock is given back.
    EXPECT_THROW(Server.Close(true), ENError);
    EXPECT_TRUE(user->Boxes().isEmpty());
    EXPECT_FALSE(Server.Active());
    EXPECT_EQ(Server.InteractiveLockCount(), 0);

    // Not open at all: no question either.
    Conn->Answer(QStringLiteral("calc"), QStringLiteral("!E_ABORT:Нет соединения"));
    INServerTaskPtr task;
    GetNServerTaskIntf(&Server, 1, QStringLiteral("DOC"), QStringLiteral("calc"), task);
    // On the closed session the same error is raised without a reconnection question.
    EXPECT_THROW(task->Exec(), ENError);
    EXPECT_TRUE(user->Boxes().isEmpty());
}

// A batch whose second sub-task fails with an ignorable error: "Да" resends the batch with
// only the unfinished sub-task and the ignore marks.
TEST_F(ServerFixture, ABatchResentAfterIgnoringRepeatsOnlyTheUnfinishedSubTasks)
{
    TNServerErrorHandlers::DefaultErrorHandler = AskIgnoreHandler;
    // The first answer completes DOC a and fails DOC b with an ignorable code 101 case. The errStr
    // CDATA is split in two to carry the inner "]]>". The second answer is returned for the
    // resend.
    Conn->Answer(
        QStringLiteral("TASK"),
        QStringList{QStringLiteral(
                        "<TASK><DOC completed=\"true\"/><DOC completed=\"false\"><errStr><![CDATA["
                        "<E code=\"101\"><MESSAGE><![CDATA[Превышен лимит]]]]><![CDATA[></MESSAGE>"
                        "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"101\" PARAM=\"A\"/></IGNORE_PARAMS>"
                        "</E>]]></errStr></DOC></TASK>"),
                    QStringLiteral("<TASK><DOC completed=\"true\" n=\"2\"/></TASK>")});
    const TXMLNode batch =
        LoadXMLNode(QStringLiteral("<TASK><DOC action=\"a\"/><DOC action=\"b\"/></TASK>"));
    INServerTaskPtr task;
    // The task is built from the whole batch element rather than from a document name and action.
    GetNServerTaskIntf(&Server, batch, task);
    QString message;
    TModalDriver driver([&message](QWidget* AWindow) {
        auto* dialog = qobject_cast<TNErrorDlg*>(AWindow);
        ASSERT_NE(dialog, nullptr);
        // The dialog's tree shows the error; its first top-level item must contain the message.
        message =
            dialog->findChild<QTreeWidget*>(QStringLiteral("trvData"))->topLevelItem(0)->text(0);
        ClickNamedButton(QStringLiteral("btnYes"))(AWindow);
    });
    EXPECT_EQ(task->Exec(), QStringLiteral("<TASK><DOC completed=\"true\" n=\"2\"/></TASK>"));
    EXPECT_TRUE(driver.ActionRan());
    EXPECT_TRUE(message.contains(QStringLiteral("Превышен лимит")));
    const QList<TXMLNode> sent = Conn->Tasks();
    ASSERT_EQ(sent.size(), 2);
    QStringList children;
    for (const TXMLNode& child : ChildElements(sent[1]))
        children << child.NodeName() + QLatin1Char(':') + Attr(child, "action") + Attr(child, "id");
    // The resend holds only DOC b, followed by one mark whose id is the case's code 101.
    EXPECT_EQ(children,
              (QStringList{QStringLiteral("DOC:b"), QStringLiteral("ignore_exception:101")}));
    EXPECT_EQ(MarksOf(sent[1]), QStringList{QStringLiteral("101/A")});
}
