/*
 * Tests the ENError exception class, checking each behaviour through its public accessors. Text
 * passed with an integer code is split at upper-case <ALTERMSG> and <EXINFO> markers into Msg,
 * Info and Params. CreateFromServerResult reads either an XML error document or a plain text
 * answer. A plain answer gets ServerPrefix and a code taken from its VYR- digits. Ignore lists
 * filled by AddIgnoreParam or by the server document are written by AssignIgnoreParams and
 * TIgnoreParams::AssignParam as ignore_exception children of a task node.
 */
#include "common/NError.h"
#include "common/XmlHelpers.h"

#include <gtest/gtest.h>

namespace {

// Text that CreateFromServerResult puts before each plain, non-XML server answer in both Message
// and Msg. It ends with a carriage return, so the answer follows straight after it.
const QString ServerPrefix = QStringLiteral("Произошла серверная ошибка \r");

// Joins the serialized XML of each child element, so assertions compare only the appended marks
// and not the task's own tag.
QString IgnoreMarks(const TXMLNode& ATask)
{
    QString marks;
    for (const TXMLNode& child : ChildElements(ATask))
        marks += child.XML();
    return marks;
}

} // namespace

TEST(NErrorTest, SplitsTheMessageAtItsMarkers)
{
    struct Case
    {
        const char* Name;
        QString Text;
        QString Msg;
        QString Info;
        QString Params;
    };
    // The cases pin the split rules. Only the first <ALTERMSG> splits. Once it is present,
    // <EXINFO> is recognized only after it, and both markers match in upper case only. For
    // example, A<EXINFO>X<ALTERMSG>B keeps A<EXINFO>X as Msg and B as Info.
    const Case cases[] = {
        {"NoMarker", QStringLiteral("Файл не найден"), QStringLiteral("Файл не найден"), QString(),
         QString()},
        {"AlterMsg", QStringLiteral("A<ALTERMSG>B"), QStringLiteral("A"), QStringLiteral("B"),
         QString()},
        {"ExInfo", QStringLiteral("A<EXINFO>C"), QStringLiteral("A"), QString(),
         QStringLiteral("C")},
        {"Both", QStringLiteral("A<ALTERMSG>B<EXINFO>C"), QStringLiteral("A"), QStringLiteral("B"),
         QStringLiteral("C")},
        {"ExInfoBeforeAlterMsgIsText", QStringLiteral("A<EXINFO>X<ALTERMSG>B"),
         QStringLiteral("A<EXINFO>X"), QStringLiteral("B"), QString()},
        {"MarkersAreCaseSensitive", QStringLiteral("A<altermsg>B<exinfo>C"),
         QStringLiteral("A<altermsg>B<exinfo>C"), QString(), QString()},
        {"OnlyFirstAlterMsgSplits", QStringLiteral("A<ALTERMSG>B<ALTERMSG>C"), QStringLiteral("A"),
         QStringLiteral("B<ALTERMSG>C"), QString()},
        {"EmptyParts", QStringLiteral("<ALTERMSG><EXINFO>"), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The integer second argument selects the splitting constructor, and -1 is the code
        // checked below.
        const ENError error(c.Text, -1);
        EXPECT_EQ(error.Message(), c.Text);
        // An empty message part falls back to the whole exception message.
        EXPECT_EQ(error.Msg(), c.Msg.isEmpty() ? c.Text : c.Msg);
        EXPECT_EQ(error.Info(), c.Info);
        // For an error built from text, AlterMsg returns the same text as Info.
        EXPECT_EQ(error.AlterMsg(), c.Info);
        EXPECT_EQ(error.Params(), c.Params);
        EXPECT_EQ(error.Code(), -1);
        // A text-built error has no ignore list at all, which is an empty optional rather than an
        // empty list. It is also not ignorable and carries no server response.
        EXPECT_FALSE(error.IgnoreParams().has_value());
        EXPECT_FALSE(error.Ignorable());
        EXPECT_TRUE(error.ResponseData().isEmpty());
    }
}

TEST(NErrorTest, TwoArgumentConstructorsPickCodeOrInfoByType)
{
    const QString text = QStringLiteral("A<ALTERMSG>B");
    const QString info = QStringLiteral("подробно");
    const int code = 8;

    // Integer second argument: the marker split with that code.
    for (const ENError& error :
         {ENError(text, -1), ENError(text, 0), ENError(text, code), ENError(text, E_ABORT)}) {
        EXPECT_EQ(error.Msg(), QStringLiteral("A"));
        EXPECT_EQ(error.Info(), QStringLiteral("B"));
    }
    EXPECT_EQ(ENError(text, 0).Code(), 0);
    EXPECT_EQ(ENError(text, code).Code(), 8);

    // Text second argument: message and info as given, code -1, no split.
    for (const ENError& error : {ENError(text, info), ENError(text, "подробно")}) {
        // The marker stays inside Msg because this overload does not split.
        EXPECT_EQ(error.Msg(), text);
        EXPECT_EQ(error.Message(), text);
        EXPECT_EQ(error.Info(), info);
        EXPECT_EQ(error.Code(), -1);
    }
}

TEST(NErrorTest, FullConstructorAndProperties)
{
    // The arguments are source text, user message, info and code. An empty user message makes Msg
    // fall back to the source text.
    ENError error(QStringLiteral("source"), QString(), QStringLiteral("info"), 42);
    EXPECT_EQ(error.Message(), QStringLiteral("source"));
    EXPECT_EQ(error.Msg(), QStringLiteral("source"));
    EXPECT_EQ(error.Info(), QStringLiteral("info"));
    EXPECT_EQ(error.Code(), 42);
    error.SetParams(QStringLiteral("p=1"));
    EXPECT_EQ(error.Params(), QStringLiteral("p=1"));
    EXPECT_EQ(error.ClassName(), QStringLiteral("ENError"));
    // ExceptionClassName, given a base reference, reports the same class name as the member
    // function.
    EXPECT_EQ(ExceptionClassName(error), QStringLiteral("ENError"));

    EXPECT_EQ(ENError(QStringLiteral("s"), QStringLiteral("user"), QString(), 1).Msg(),
              QStringLiteral("user"));

    struct Case
    {
        int Code;
        bool Invalid;
    };
    // Of these codes, only E_ABORT marks the server connection as invalid.
    for (const Case c : {Case{E_ABORT, true}, Case{-1, false}, Case{0, false},
                         Case{static_cast<int>(0x80004005u), false}, Case{0x4004, false}}) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(ENError(QStringLiteral("x"), c.Code).IsServerConnectionInvalid(), c.Invalid);
    }
}

TEST(NErrorTest, TravelsAsAnExceptionWithItsIgnoreList)
{
    // The error is thrown by value after AddIgnoreParam. Catching it through the Exception base
    // shows that the thrown object keeps its dynamic type, its split Msg and its ignore list.
    try {
        ENError error(QStringLiteral("Нет доступа<ALTERMSG>детали"), 5);
        error.AddIgnoreParam(QStringLiteral("E1"), QStringLiteral("x"));
        throw error;
    } catch (const Exception& e) {
        const auto* error = dynamic_cast<const ENError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->Msg(), QStringLiteral("Нет доступа"));
        ASSERT_TRUE(error->IgnoreParams().has_value());
        EXPECT_EQ(*error->IgnoreParams(),
                  TIgnoreParams({{QStringLiteral("E1"), QStringLiteral("x")}}));
    }
}

TEST(NErrorTest, ReadsAServerErrorDocument)
{
    // The answer covers each document part. It has a code attribute on the root and a MESSAGE
    // whose CDATA keeps angle brackets literally. Its ALTERMSG drops the plain text and joins the
    // CDATA sections. It also has PARAMS and an IGNORE_PARAMS container whose children count only
    // when named in upper case.
    const QString answer = QStringLiteral(
        "<?xml version=\"1.0\"?><ERROR code=\"1234\">"
        "<MESSAGE><![CDATA[Документ <заблокирован>]]></MESSAGE>"
        "<DETAILS><ALTERMSG>ignored<![CDATA[Подробно]]><![CDATA[ и дальше]]></ALTERMSG></DETAILS>"
        "<PARAMS><![CDATA[id=7]]></PARAMS>"
        "<IGNORE_PARAMS>"
        "<IGNORE_PARAMS CODE=\"E1\"/><ignore_params CODE=\"skipped\"/>"
        "<IGNORE_PARAMS CODE=\"E2\" PARAM=\"x\"/><IGNORE_PARAMS PARAM=\"only param\"/>"
        "</IGNORE_PARAMS></ERROR>");
    const ENError error = ENError::CreateFromServerResult(answer);
    EXPECT_EQ(error.Code(), 1234);
    // Message and ResponseData both hold the whole unparsed answer, while Msg holds only the
    // MESSAGE text.
    EXPECT_EQ(error.Message(), answer);
    EXPECT_EQ(error.Msg(), QStringLiteral("Документ <заблокирован>"));
    EXPECT_EQ(error.AlterMsg(), QStringLiteral("Подробно и дальше"));
    EXPECT_EQ(error.Params(), QStringLiteral("id=7"));
    EXPECT_EQ(error.ResponseData(), answer);
    // The presence of the IGNORE_PARAMS container is what makes this error ignorable.
    EXPECT_TRUE(error.Ignorable());
    ASSERT_TRUE(error.IgnoreParams().has_value());
    // A missing CODE or PARAM attribute reads as an empty string, and entries keep document order.
    // The lower-case child is left out.
    EXPECT_EQ(*error.IgnoreParams(), TIgnoreParams({{QStringLiteral("E1"), QString()},
                                                    {QStringLiteral("E2"), QStringLiteral("x")},
                                                    {QString(), QStringLiteral("only param")}}));
}

TEST(NErrorTest, ServerDocumentsWithMissingParts)
{
    struct Case
    {
        const char* Name;
        QString Answer;
        int Code;
        QString Msg;
        bool Ignorable;
    };
    // A MESSAGE without CDATA counts as no message, so Msg becomes the whole answer.
    const QString plainMessage =
        QStringLiteral("<ERROR code=\"8\"><MESSAGE>plain text</MESSAGE></ERROR>");
    // An absent, zero or non-numeric code reads as -1. The negative attribute is parsed as signed
    // and equals E_ABORT. An empty IGNORE_PARAMS still makes the error ignorable. A container in
    // other letter case is not found, and with no MESSAGE, Msg falls back to the answer.
    const Case cases[] = {
        {"PlainMessageFallsBackToTheAnswer", plainMessage, 8, plainMessage, false},
        {"NoCode", QStringLiteral("<E><MESSAGE><![CDATA[m]]></MESSAGE></E>"), -1,
         QStringLiteral("m"), false},
        {"ZeroCode", QStringLiteral("<E code=\"0\"><MESSAGE><![CDATA[m]]></MESSAGE></E>"), -1,
         QStringLiteral("m"), false},
        {"CodeNotANumber", QStringLiteral("<E code=\"x1\"><MESSAGE><![CDATA[m]]></MESSAGE></E>"),
         -1, QStringLiteral("m"), false},
        {"NegativeCode",
         QStringLiteral("<E code=\"-2147467260\"><MESSAGE><![CDATA[m]]></MESSAGE></E>"), E_ABORT,
         QStringLiteral("m"), false},
        {"EmptyIgnoreContainer",
         QStringLiteral("<E code=\"3\"><MESSAGE><![CDATA[m]]></MESSAGE><IGNORE_PARAMS/></E>"), 3,
         QStringLiteral("m"), true},
        {"IgnoreContainerInOtherLetterCase",
         QStringLiteral("<E code=\"3\"><Ignore_Params><IGNORE_PARAMS CODE=\"E1\"/></Ignore_Params>"
                        "</E>"),
         3,
         QStringLiteral("<E code=\"3\"><Ignore_Params><IGNORE_PARAMS CODE=\"E1\"/>"
                        "</Ignore_Params></E>"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ENError error = ENError::CreateFromServerResult(c.Answer);
        EXPECT_EQ(error.Code(), c.Code);
        EXPECT_EQ(error.Msg(), c.Msg);
        EXPECT_TRUE(error.Info().isEmpty());
        EXPECT_TRUE(error.Params().isEmpty());
        EXPECT_EQ(error.Ignorable(), c.Ignorable);
        // In every case here the server result carries an ignore list, which stays empty even when
        // the error is not ignorable.
        ASSERT_TRUE(error.IgnoreParams().has_value());
        EXPECT_TRUE(error.IgnoreParams()->isEmpty());
        EXPECT_EQ(error.ResponseData(), c.Answer);
    }
}

TEST(NErrorTest, ReadsPlainServerErrorTexts)
{
    struct Case
    {
        const char* Name;
        QString Answer;
        int Code;
        QString Msg;
        QString Info;
    };
    // The code comes from the digits after VYR-, so VYR-0042 gives 42, while letters or a
    // too-short text give -1. Markers still split Msg and Info. A truncated XML document is read
    // as plain text, so its code attribute is not used.
    const Case cases[] = {
        {"Coded", QStringLiteral("VYR-1234 Нет прав"), 1234,
         ServerPrefix + QStringLiteral("VYR-1234 Нет прав"), QString()},
        {"Letters", QStringLiteral("VYR-abcd Нет прав"), -1,
         ServerPrefix + QStringLiteral("VYR-abcd Нет прав"), QString()},
        {"Short", QStringLiteral("VYR"), -1, ServerPrefix + QStringLiteral("VYR"), QString()},
        {"Empty", QString(), -1, ServerPrefix, QString()},
        {"WithMarkers", QStringLiteral("VYR-0042 Отказ<ALTERMSG>детали"), 42,
         ServerPrefix + QStringLiteral("VYR-0042 Отказ"), QStringLiteral("детали")},
        // Markup in a plain text does not make it an XML document.
        {"MarkupInside", QStringLiteral("VYR-0007 <b>x</b>"), 7,
         ServerPrefix + QStringLiteral("VYR-0007 <b>x</b>"), QString()},
        {"BrokenDocument", QStringLiteral("<ERROR code=\"5\"><MESSAGE>"), -1,
         ServerPrefix + QStringLiteral("<ERROR code=\"5\"><MESSAGE>"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ENError error = ENError::CreateFromServerResult(c.Answer);
        EXPECT_EQ(error.Code(), c.Code);
        EXPECT_EQ(error.Msg(), c.Msg);
        EXPECT_EQ(error.Info(), c.Info);
        // Message keeps the prefixed answer including its markers, while ResponseData keeps the
        // raw answer without the prefix.
        EXPECT_EQ(error.Message(), ServerPrefix + c.Answer);
        EXPECT_EQ(error.ResponseData(), c.Answer);
        EXPECT_FALSE(error.Ignorable());
        ASSERT_TRUE(error.IgnoreParams().has_value());
        EXPECT_TRUE(error.IgnoreParams()->isEmpty());
    }
}

TEST(NErrorTest, AssignIgnoreParamsWritesMarksInOrder)
{
    ENError error(QStringLiteral("x"), 77);
    error.AddIgnoreParam(QStringLiteral("E1"), QString());
    // An entry with an empty code is stored but never written as a mark below.
    error.AddIgnoreParam(QString(), QStringLiteral("no code"));
    error.AddIgnoreParam(QStringLiteral("E2"), QStringLiteral("x"));

    // The existing data child shows that marks are appended after the task's current children.
    const TXMLNode task = NewXMLNode(QStringLiteral("CLIENTUPDATE"));
    task.AddChild(QStringLiteral("data"));
    // With false, each mark gets both id and param, with param written even when empty. Entries
    // without a code are skipped, so E1 and E2 stay in insertion order.
    error.AssignIgnoreParams(task, false);
    EXPECT_EQ(task.XML(), QStringLiteral("<CLIENTUPDATE><data/>"
                                         "<ignore_exception id=\"E1\" param=\"\"/>"
                                         "<ignore_exception id=\"E2\" param=\"x\"/>"
                                         "</CLIENTUPDATE>"));

    const TXMLNode byCode = NewXMLNode(QStringLiteral("T"));
    // With true, only the id attribute is written.
    error.AssignIgnoreParams(byCode, true);
    EXPECT_EQ(IgnoreMarks(byCode), QStringLiteral("<ignore_exception id=\"E1\"/>"
                                                  "<ignore_exception id=\"E2\"/>"));
}

TEST(NErrorTest, AssignIgnoreParamsFallsBackToTheErrorsCode)
{
    const TXMLNode empty = NewXMLNode(QStringLiteral("T"));
    // This error is ignorable with an empty list, so one mark is written from the error's own code
    // as a signed decimal.
    ENError::CreateFromServerResult(QStringLiteral("<E code=\"-2147467260\"><IGNORE_PARAMS/></E>"))
        .AssignIgnoreParams(empty, false);
    EXPECT_EQ(IgnoreMarks(empty), QStringLiteral("<ignore_exception id=\"-2147467260\"/>"));

    ENError codesEmpty(QStringLiteral("x"), 12);
    // When no entry has a code, the list writes nothing and the error code 12 is used instead.
    codesEmpty.AddIgnoreParam(QString(), QStringLiteral("p"));
    const TXMLNode task = NewXMLNode(QStringLiteral("T"));
    codesEmpty.AssignIgnoreParams(task, false);
    EXPECT_EQ(IgnoreMarks(task), QStringLiteral("<ignore_exception id=\"12\"/>"));

    // Without an ignore list nothing is written at all.
    const TXMLNode untouched = NewXMLNode(QStringLiteral("T"));
    // A text-built error has no ignore list, so the node stays unchanged even though code 12 is
    // set.
    ENError(QStringLiteral("x"), 12).AssignIgnoreParams(untouched, false);
    EXPECT_EQ(untouched.XML(), QStringLiteral("<T/>"));
}

TEST(NErrorTest, IgnoreParamsLoadAndAssignParam)
{
    TIgnoreParams params;
    // Load returns false for a lower-case container or a null node, and true once an upper-case
    // IGNORE_PARAMS container exists.
    EXPECT_FALSE(params.Load(LoadXMLNode(QStringLiteral("<E><ignore_params/></E>"))));
    EXPECT_FALSE(params.Load(TXMLNode()));
    EXPECT_TRUE(params.Load(LoadXMLNode(QStringLiteral(
        "<E><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"A\" PARAM=\"1\"/><other CODE=\"B\"/>"
        "<IGNORE_PARAMS CODE=\"A\" PARAM=\"2\"/></IGNORE_PARAMS></E>"))));
    // Only children named IGNORE_PARAMS are collected, and the repeated code A is kept twice, in
    // order.
    EXPECT_EQ(params, TIgnoreParams({{QStringLiteral("A"), QStringLiteral("1")},
                                     {QStringLiteral("A"), QStringLiteral("2")}}));

    const TXMLNode task = LoadXMLNode(QStringLiteral("<TASK><SUB/></TASK>"));
    // AssignParam appends an ignore_exception child and returns it. Without a param argument no
    // param attribute is written, and a quote in the param is escaped as &quot;.
    const TXMLNode first = TIgnoreParams::AssignParam(task, QStringLiteral("A"));
    const TXMLNode second =
        TIgnoreParams::AssignParam(task, QStringLiteral("B"), QStringLiteral("a\"b"));
    EXPECT_EQ(first.ParentNode(), task);
    EXPECT_EQ(second.XML(), QStringLiteral("<ignore_exception id=\"B\" param=\"a&quot;b\"/>"));
    EXPECT_EQ(task.XML(), QStringLiteral("<TASK><SUB/><ignore_exception id=\"A\"/>"
                                         "<ignore_exception id=\"B\" param=\"a&quot;b\"/></TASK>"));

    // A null node is refused with an Exception whose message is checked, so reaching the next line
    // counts as a failure.
    try {
        TIgnoreParams::AssignParam(TXMLNode(), QStringLiteral("A"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("XML node is not assigned"));
    }
}
