#include "http/HttpParams.h"
#include "common/DateTime.h"
#include "common/Exceptions.h"

#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>

namespace {

struct EscapeCase
{
    const char* Name;
    QString Text;
    QString Escaped;
};

const EscapeCase EscapeCases[] = {
    {"BlankAndAmpersand", QStringLiteral("a b&c"), QStringLiteral("a%20b%26c")},
    {"UnderscoreAndMinus", QStringLiteral("job_process-1"), QStringLiteral("job%5Fprocess%2D1")},
    {"LettersAndDigitsStay", QStringLiteral("AZaz09"), QStringLiteral("AZaz09")},
    {"EveryPunctuationRange", QStringLiteral(" /:?[`{~"),
     QStringLiteral("%20%2F%3A%3F%5B%60%7B%7E")},
    {"PercentItself", QStringLiteral("100%"), QStringLiteral("100%25")},
    {"XmlMarkup", QStringLiteral("<task id=\"1\"/>"),
     QStringLiteral("%3Ctask%20id%3D%221%22%2F%3E")},
    {"CyrillicPassesUnchanged", QStringLiteral("Отчёт №1"), QStringLiteral("Отчёт%20№1")},
    {"ControlCharactersAndDeletePass", QStringLiteral("a\r\n\tb\x7F"),
     QStringLiteral("a\r\n\tb\x7F")},
};

} // namespace

TEST(UrlEscapeTest, EscapesBlankAndAsciiPunctuationOnly)
{
    for (const auto& c : EscapeCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(UrlEscape(c.Text), c.Escaped);
    }
}

TEST(TfxHttpParamsTest, EncodesInOrderWithEscapedValuesAndBareNullNames)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("method"), QStringLiteral("job_process"));
    params.SetValue(QStringLiteral("sessionid"), qint64(42));
    params.SetValue(QStringLiteral("flag"), QVariant());
    params.SetValue(QStringLiteral("task"), QStringLiteral("a b&c"));
    params.SetValue(QStringLiteral("delta"), -7);
    EXPECT_EQ(params.Encode(),
              QStringLiteral("method=job%5Fprocess&sessionid=42&flag&task=a%20b%26c"
                             "&delta=%2D7"));
}

TEST(TfxHttpParamsTest, EncodesTheDocumentedJobRequest)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("method"), QStringLiteral("job_process"));
    params.SetValue(QStringLiteral("sessionid"), 42);
    params.SetValue(QStringLiteral("task"), QStringLiteral("a b&c"));
    EXPECT_EQ(params.Encode(), QStringLiteral("method=job%5Fprocess&sessionid=42&task=a%20b%26c"));
}

TEST(TfxHttpParamsTest, DateTimeValuesAreFormattedAndNotEscaped)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("day"), QDate(2019, 5, 17));
    params.SetValue(QStringLiteral("at"),
                    QDateTime(QDate(2019, 5, 17), QTime(14, 3, 9, 250), Qt::LocalTime));
    EXPECT_EQ(params.Encode(), QStringLiteral("day=2019-05-17&at=2019-05-17T14:03:09.250"));
}

TEST(TfxHttpParamsTest, EmptyNamesAndEmptyValues)
{
    TfxHttpParams params;
    params.SetValue(QString(), QStringLiteral("x y"));
    params.SetValue(QStringLiteral("empty"), QString());
    // An empty name contributes no name (and no "&"); an empty text is a value, not null.
    EXPECT_EQ(params.Encode(), QStringLiteral("=x%20y&empty="));

    TfxHttpParams leading;
    leading.SetValue(QStringLiteral("a"), QVariant());
    leading.SetValue(QStringLiteral("b"), 1);
    EXPECT_EQ(leading.Encode(), QStringLiteral("a&b=1"));
}

TEST(TfxHttpParamsTest, SettingANameInAnotherCaseReplacesTheValueInPlace)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("Method"), QStringLiteral("a"));
    params.SetValue(QStringLiteral("task"), QStringLiteral("t"));
    params.SetValue(QStringLiteral("METHOD"), QStringLiteral("b"));

    ASSERT_EQ(params.Count(), 2);
    int index = -1;
    ASSERT_TRUE(params.IndexOf(QStringLiteral("method"), index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(params.Item(0).Name, QStringLiteral("Method"));
    EXPECT_EQ(params.Item(0).Value.toString(), QStringLiteral("b"));
    EXPECT_FALSE(params.IndexOf(QStringLiteral("missing"), index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(params.Encode(), QStringLiteral("Method=b&task=t"));
}

TEST(TfxHttpParamsTest, ArrayGrowsInStepsOfEight)
{
    TfxHttpParams params;
    EXPECT_EQ(params.Capacity(), 0);
    for (int i = 1; i <= 8; ++i)
        params.SetValue(QStringLiteral("p%1").arg(i), i);
    EXPECT_EQ(params.Count(), 8);
    EXPECT_EQ(params.Capacity(), 8);
    params.SetValue(QStringLiteral("p9"), 9);
    EXPECT_EQ(params.Count(), 9);
    EXPECT_EQ(params.Capacity(), 16);
    EXPECT_EQ(params.Item(8).Value.toInt(), 9);

    params.Clear();
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(params.Encode(), QString());
}

TEST(TfxHttpParamsTest, AddParamsMergesBySetValue)
{
    TfxHttpParams target;
    target.SetValue(QStringLiteral("method"), QStringLiteral("job_start"));
    target.SetValue(QStringLiteral("sessionid"), 1);
    TfxHttpParams source;
    source.SetValue(QStringLiteral("task"), QStringLiteral("x"));
    source.SetValue(QStringLiteral("SESSIONID"), 2);
    target.AddParams(source);
    EXPECT_EQ(target.Encode(), QStringLiteral("method=job%5Fstart&sessionid=2&task=x"));
}

TEST(TfxHttpParamsTest, ItemOutOfRangeRaises)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("a"), 1);
    for (const int index : {-1, 1, 7}) {
        SCOPED_TRACE(index);
        try {
            params.Item(index);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }
}

namespace {

struct DateTimeCase
{
    const char* Name;
    TDateTime Value;
    const char* Text;
};

const DateTimeCase DateTimeCases[] = {
    {"DateAtMidnight", EncodeDate(2019, 5, 17), "2019-05-17"},
    {"DateAndTime", EncodeDate(2019, 5, 17) + EncodeTime(14, 3, 9, 250), "2019-05-17T14:03:09.250"},
    {"TimeOnly", EncodeTime(14, 3, 9, 250), "14:03:09.250"},
    {"FirstMillisecond", EncodeDate(2000, 1, 1) + EncodeTime(0, 0, 0, 1),
     "2000-01-01T00:00:00.001"},
    {"ZeroIsWrittenInFull", 0.0, "1899-12-30T00:00:00.000"},
    {"NegativeIsWrittenInFull", -1.25, "1899-12-29T06:00:00.000"},
};

} // namespace

TEST(FormatRequestDateTimeTest, WritesDatePartTimePartOrBoth)
{
    for (const auto& c : DateTimeCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FormatRequestDateTime(c.Value), QString::fromLatin1(c.Text));
    }
}
