// The fixed-point amount and its text form, both ways.

#include "common/Currency.h"
#include "common/Exceptions.h"
#include "support/ExceptionMessage.h"

#include <gtest/gtest.h>
#include <limits>

TEST(CurrencyTest, TextFormBothWays)
{
    struct TCase
    {
        qint64 Scaled;
        const char* Text;
    };
    const TCase cases[] = {
        {0, "0"},
        {420000, "42"},
        {-5000, "-0.5"},
        {10001, "1.0001"},
        {1, "0.0001"},
        {std::numeric_limits<qint64>::max(), "922337203685477.5807"},
        {std::numeric_limits<qint64>::min(), "-922337203685477.5808"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Text);
        EXPECT_EQ(CurrencyToText(TCurrency{test.Scaled}), test.Text);
        EXPECT_EQ(TextToCurrency(QString::fromLatin1(test.Text)).Scaled, test.Scaled);
    }
}

TEST(CurrencyTest, ReaderTakesCommaSignAndBlanks)
{
    EXPECT_EQ(TextToCurrency(" 7,25 ").Scaled, 72500);
    EXPECT_EQ(TextToCurrency("+3").Scaled, 30000);
    EXPECT_EQ(TextToCurrency("-.5").Scaled, -5000);
    EXPECT_EQ(TextToCurrency("12.").Scaled, 120000);
}

TEST(CurrencyTest, MalformedAndOutOfRangeTexts)
{
    for (const char* text : {"", "-", ".", "1.23456", "1e5", "12a", "1.2.3", "٣"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessageOf<EConvertError>([&] { TextToCurrency(QString::fromUtf8(text)); }),
                  QStringLiteral("'%1' is not a valid floating point value")
                      .arg(QString::fromUtf8(text)));
    }
    for (const char* text :
         {"922337203685477.5808", "-922337203685477.5809", "99999999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MessageOf<EConvertError>([&] { TextToCurrency(QString::fromLatin1(text)); }),
                  QStringLiteral("'%1' is out of the currency range").arg(text));
    }
}
