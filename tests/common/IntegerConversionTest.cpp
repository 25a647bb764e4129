/*
 * Checks StrToInt and StrToInt64. Decimal text with an optional sign and surrounding blanks
 * converts. Every other input, including empty, letters, an inner blank, a hex prefix, a fraction
 * or a value past the type's range, raises EConvertError with one message that quotes the text.
 */
#include "common/IntegerConversion.h"
#include "common/Exceptions.h"
#include "support/ExceptionMessage.h"

#include <gtest/gtest.h>
#include <limits>

TEST(IntegerConversion, DecimalTextConvertsAndAnythingElseGetsTheOneMessage)
{
    EXPECT_EQ(StrToInt(QStringLiteral("42")), 42);
    EXPECT_EQ(StrToInt(QStringLiteral("-7")), -7);
    EXPECT_EQ(StrToInt(QStringLiteral("+7")), 7);
    // Blanks around the digits are accepted, while "4 2" below, with a blank between digits, is
    // refused.
    EXPECT_EQ(StrToInt(QStringLiteral(" 4 ")), 4);
    EXPECT_EQ(StrToInt64(QStringLiteral("9000000000")), Q_INT64_C(9000000000));
    EXPECT_EQ(StrToInt64(QStringLiteral("-9223372036854775808")),
              std::numeric_limits<qint64>::min());

    struct TCase
    {
        const char* Name;
        QString Text;
        bool Wide; // StrToInt64 rather than StrToInt
    };
    const TCase cases[] = {
        {"empty", QString(), false},
        {"letters", QStringLiteral("two"), false},
        {"blank inside", QStringLiteral("4 2"), false},
        {"hexadecimal", QStringLiteral("0x10"), false},
        {"fraction", QStringLiteral("1.5"), false},
        {"above 32 bits", QStringLiteral("2147483648"), false},
        {"above 64 bits", QStringLiteral("9223372036854775808"), true},
        {"letters, 64 bits", QStringLiteral("12a"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // For the empty case the expected message reads "'' is not a valid integer value", with
        // nothing between the quotes.
        const QString expected = u'\'' + c.Text + QStringLiteral("' is not a valid integer value");
        if (c.Wide)
            EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt64(c.Text); }), expected);
        else
            EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt(c.Text); }), expected);
    }
}
