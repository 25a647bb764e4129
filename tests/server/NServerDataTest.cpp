// The session's data requests over a scripted back-end: the task the data fetch sends, the
// decoding of every metadata form, and the answers the fetch must refuse.

#include "ServerFixture.h"
#include "common/InputLimits.h"
#include "server/NServerDataFetch.h"
#include "server/NServerMetadata.h"
#include "support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace {

// Empty subclass so these tests share the ServerFixture's scripted connection `Conn` and its
// session `Server`.
class NServerDataTest : public ServerFixture
{};

// Length and scale default to zero, so a decoded field whose source gave no length or scale still
// compares equal. For example, `<f type="5" name="BLOB"/>` matches `Def("BLOB", dtBinary)`.
TNServerFieldDef Def(const char* AName, TNDataType AType, int ALength = 0, int AScale = 0)
{
    return TNServerFieldDef{QString::fromUtf8(AName), AType, ALength, AScale};
}

// One list of the array form: four parallel arrays.
QVariantList Parts(const QVariantList& ATypes, const QVariantList& ANames,
                   const QVariantList& ALengths, const QVariantList& AScales)
{
    // The four arrays go in the order types, names, lengths, scales. The decoder requires exactly
    // four: three arrays are refused in the "three parts" case below.
    return {ATypes, ANames, ALengths, AScales};
}

// Four empty parallel arrays decode to an empty definition list. Tests use this value for the
// lists they do not examine.
const QVariantList NoDefinitions = Parts({}, {}, {}, {});

} // namespace

TEST_F(NServerDataTest, FetchSendsEveryArgumentAsText)
{
    // Opening the session sends two tasks of its own, so the fetch is the third and last task
    // recorded.
    OpenSession();
    // The answer declares fieldCount 2 and rowCount 1. Its single result line `a\;b;c` is split on
    // unescaped semicolons into two cells, `a;b` and `c`. The backslash keeps the first semicolon
    // inside its cell.
    Conn->Answer(QStringLiteral("fetch"),
                 QStringLiteral("<DATASETFETCH recordCount=\"9\" fieldCount=\"2\" rowCount=\"1\" "
                                "headerCount=\"1\" deletedCount=\"0\" dataVersion=\"12.25\" "
                                "finished=\"1\"><HEADER><![CDATA[h\n]]></HEADER>"
                                "<RESULT><![CDATA[a\\;b;c\n]]></RESULT></DATASETFETCH>"));
    QVariant header;
    QVariant deleted;
    bool finished = false;
    // The starting version is sent as dataVersion "-1.5". This shows TCurrency counts
    // ten-thousandths: -15000 / 10000 = -1.5. By the same scale, the answer's "12.25" comes back
    // as 122500.
    TCurrency version{-15000};
    int count = 0;
    // The empty field list and the null head-field argument are both sent as "emptyArray". The
    // parameter value "ru;en" is joined with its semicolon escaped, giving "2;ru\;en".
    const QVariant rows =
        Server.Fetch("Goods", QStringList{"GRP", "LANG"}, QVariantList{2, "ru;en"}, QVariantList{},
                     QStringList{"ID"}, QStringList{"7"}, 25, QVariant(), header, finished, version,
                     count, deleted);

    // The scripted connection records every task element it was sent, in order.
    const QList<TXMLNode> tasks = Conn->Tasks();
    ASSERT_EQ(tasks.size(), 3);
    const TXMLNode task = tasks.last();
    EXPECT_EQ(task.NodeName(), "DATASETFETCH");
    // The request also carries zip_result "1", although no argument of this call asks for it.
    const QList<QPair<const char*, const char*>> expected = {
        {"action", "fetch"},          {"providerName", "Goods"},    {"paramNames", "GRP;LANG"},
        {"paramValues", "2;ru\\;en"}, {"fields", "emptyArray"},     {"indexFieldNames", "ID"},
        {"indexFieldValues", "7"},    {"headFields", "emptyArray"}, {"maxRows", "25"},
        {"dataVersion", "-1.5"},      {"zip_result", "1"},
    };
    // Streaming `name` into the failure message identifies which attribute differed.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(task.Attribute(QString::fromLatin1(name)).toString(), QString::fromUtf8(value))
            << name;

    // The decoded result is one list per field, each holding rowCount values: field one gets "a;b"
    // and field two gets "c".
    EXPECT_EQ(rows.toList(), QVariantList({QVariantList{"a;b"}, QVariantList{"c"}}));
    // headerCount 1 with the header line "h" gives a one-element list.
    EXPECT_EQ(header.toList(), QVariantList{"h"});
    // deletedCount 0 gives an empty list rather than a null value.
    EXPECT_TRUE(deleted.toList().isEmpty());
    EXPECT_TRUE(finished);
    // 12.25 in ten-thousandths is 122500.
    EXPECT_EQ(version, TCurrency{122500});
    // `count` receives recordCount (9), not rowCount (1).
    EXPECT_EQ(count, 9);
}

TEST_F(NServerDataTest, MetadataInTheArrayForm)
{
    // The three lists are, in order: fields, header, params.
    const TNServerMetadata expected{
        {Def("ID", TNDataType::dtLong), Def("NAME", TNDataType::dtString, 80)},
        {},
        {Def("DAY", TNDataType::dtDateTime, 0, 0)}};
    // The names decide the count: longer parallel arrays are read only that far.
    const QVariantList array = {
        Parts({2, 0, 5}, {"ID", "NAME"}, {0, 80, 1}, {0, 0, 1}),
        NoDefinitions,
        Parts({QStringLiteral("1")}, {"DAY"}, {0}, {0}),
    };
    TNServerMetadata data;
    // A header left over from earlier must be gone after decoding. This shows decoding replaces
    // the whole struct rather than merging into it.
    data.Header = {Def("OLD", TNDataType::dtBinary)};
    DecodeMetadata(array, data);
    EXPECT_EQ(data, expected);

    // The same as array text, as a text transport carries it.
    DecodeMetadata(QStringLiteral("2;0\nID;NAME\n0;80\n0;0\n\n\n\n\n1\nDAY\n0\n0\n"), data);
    // The text form holds twelve rows, four per list, with cells split by ';'. The empty header
    // list is the four blank rows in the middle.
    EXPECT_EQ(data, expected);
}

TEST_F(NServerDataTest, MetadataInTheTextForm)
{
    TNServerMetadata data;
    // The XML comment node between the two fields is skipped. Attributes that are absent (len and
    // scale on BLOB, scale on Q) are read as zero.
    DecodeMetadata(QStringLiteral("<M><FIELDS><f type=\"3\" name=\"SUM\" len=\"0\" scale=\"2\"/>"
                                  "<!-- note --><f type=\"5\" name=\"BLOB\"/></FIELDS>"
                                  "<header/><params><p type=\"0\" name=\"Q\" len=\"4\"/></params>"
                                  "</M>"),
                   data);
    // Type 3 maps to dtCurrency, 5 to dtBinary, and 0 to dtString.
    EXPECT_EQ(data, (TNServerMetadata{{Def("SUM", TNDataType::dtCurrency, 0, 2),
                                       Def("BLOB", TNDataType::dtBinary)},
                                      {},
                                      {Def("Q", TNDataType::dtString, 4)}}));
}

TEST_F(NServerDataTest, MalformedMetadata)
{
    struct TCase
    {
        const char* Name;
        QVariant Value;
        QString Message;
    };
    // Row numbers in the messages count from 1. In "ragged rows", the names row is row 2 and holds
    // one cell while the types row holds two. "eleven rows" has one line too few to make twelve.
    const TCase cases[] = {
        {"no header", "<M><fields/><params/></M>",
         "XML format error: child node with name \"header\" not found"},
        {"no params", "<M><fields/><header/></M>",
         "XML format error: child node with name \"params\" not found"},
        {"empty text", "", "XML format error: root not found!\r\r"},
        {"unknown type", "<M><fields><f type=\"6\" name=\"X\"/></fields><header/><params/></M>",
         "Metadata: field \"X\" has the unknown data type 6"},
        {"no name", "<M><fields><f type=\"1\"/></fields><header/><params/></M>",
         "XMLPr: XML node \"f\" has no attribute \"name\""},
        {"two lists", QVariantList{NoDefinitions, NoDefinitions},
         "Metadata: the array holds 2 lists instead of 3"},
        {"three parts",
         QVariantList{QVariantList{QVariantList{}, QVariantList{}, QVariantList{}}, NoDefinitions,
                      NoDefinitions},
         "Metadata: \"fields\" holds 3 arrays instead of 4"},
        {"short types",
         QVariantList{Parts({2}, {"A", "B"}, {0, 0}, {0, 0}), NoDefinitions, NoDefinitions},
         "Metadata: the arrays of \"fields\" are shorter than its 2 names"},
        {"not an array", 17, "Metadata: the value is not an array"},
        {"eleven rows", "2\nID\n0\n0\n\n\n\n\n\n\n\n",
         "Metadata: the array text holds 11 rows instead of 12"},
        {"ragged rows", "2;0\nID\n0;0\n0;0\n\n\n\n\n\n\n\n\n",
         "Metadata: row 2 of the array text holds 1 cells instead of 2"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TNServerMetadata data;
        // The field left over here must be gone after each failure. So a refused input leaves the
        // struct empty, not partly filled and not unchanged.
        data.Fields = {Def("OLD", TNDataType::dtLong)};
        EXPECT_EQ(MessageOf([&] { DecodeMetadata(test.Value, data); }), test.Message);
        EXPECT_EQ(data, TNServerMetadata());
    }
}

TEST_F(NServerDataTest, MetadataOfTheBackEndThroughTheSession)
{
    // The back-end's metadata is scripted in the array form: one long field and two empty lists.
    Conn->SetMetadata(QVariantList{Parts({2}, {"ID"}, {0}, {0}), NoDefinitions, NoDefinitions});
    TNServerMetadata data;
    Server.GetMetadata(QStringLiteral("GOODS"), data);
    EXPECT_EQ(data.Fields, TNServerFieldDefs({Def("ID", TNDataType::dtLong)}));
    // The connection logs the call with the provider name it was given.
    EXPECT_EQ(Conn->Calls().last(), "GetMetadata GOODS");

    // A session that was never given a connection refuses the request with its own message.
    TNServer uninitialized;
    EXPECT_EQ(MessageOf([&] { uninitialized.GetMetadata(QStringLiteral("GOODS"), data); }),
              "Server connection is not initialized");
}

TEST_F(NServerDataTest, FetchAnswersRefused)
{
    // The placeholders are %1 fieldCount, %2 rowCount and %3 dataVersion. Every other count is
    // fixed so each case varies one value.
    const QString counts = QStringLiteral("recordCount=\"1\" fieldCount=\"%1\" rowCount=\"%2\" "
                                          "headerCount=\"0\" deletedCount=\"0\" dataVersion=\"%3\" "
                                          "finished=\"1\"");
    const auto answer = [&](const QString& AFields, const QString& ARows, const QString& AVersion,
                            const QString& AResult) {
        return QStringLiteral("<D %1><RESULT><![CDATA[%2]]></RESULT></D>")
            .arg(counts.arg(AFields, ARows, AVersion), AResult);
    };
    // The limits are a shared setting read by ParseFetchAnswer. They are saved here and restored
    // after the loop so later tests see the original bound.
    const TInputLimits saved = InputLimits();
    TInputLimits limits = saved;
    // With the bound at 100, a rowCount of 101 is refused before any rows are read.
    limits.MaxAnswerElements = 100;
    SetInputLimits(limits);
    struct TCase
    {
        const char* Name;
        QString Text;
        QString Message;
    };
    // "more rows than counted" has two result lines for a rowCount of 1, so the second line
    // indexes past the array. A negative fieldCount fails when the array is created.
    const TCase cases[] = {
        {"no dataVersion",
         "<D recordCount=\"1\" fieldCount=\"1\" rowCount=\"0\" headerCount=\"0\" "
         "deletedCount=\"0\" finished=\"1\"/>",
         "XMLPr.ExtractVal:\rXML format error!"},
        {"count not a number", answer("x", "1", "1", ""), "'x' is not a valid integer value"},
        {"version not a number", answer("1", "1", "v1", ""),
         "'v1' is not a valid floating point value"},
        {"more rows than counted", answer("1", "1", "1", "a\nb\n"),
         "Variant or safe array index out of bounds"},
        {"negative count", answer("-1", "1", "1", ""), "Error creating variant or safe array"},
        {"count above the bound", answer("1", "101", "1", ""),
         "The data fetch answer's rowCount exceeds the limit of 100 elements."},
        {"unclosed section", "<D " + counts.arg("1", "1", "1") + "><RESULT><![CDATA[a\n]]>",
         "Invalid XML format"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case is called only for the message of the exception it raises.
        EXPECT_EQ(MessageOf([&] { ParseFetchAnswer(test.Text); }), test.Message);
    }
    SetInputLimits(saved);
}

TEST_F(NServerDataTest, MetadataErrorAnswerRaisesTheServersError)
{
    // The answer carries the "error:" prefix followed by an error document with code 13.
    Conn->SetMetadata(QStringLiteral("error:<ERROR code=\"13\"><MESSAGE><![CDATA[Поставщик не "
                                     "найден.]]></MESSAGE></ERROR>"));
    TNServerMetadata data;
    try {
        Server.GetMetadata(QStringLiteral("X"), data);
        ADD_FAILURE() << "no exception";
    } catch (const ENError& E) {
        // The message is taken from the MESSAGE section's text and the code from the root's code
        // attribute.
        EXPECT_EQ(E.Msg(), "Поставщик не найден.");
        EXPECT_EQ(E.Code(), 13);
    }
}
