/*
 * Checks the printf-like Format(pattern, QVariantList) against a table of patterns, arguments and
 * expected text. A second table checks that bad patterns, mismatched argument types and missing
 * arguments raise EConvertError, with a message that quotes the whole pattern. The cases fix
 * details a caller relies on: upper-case hex, two decimals by default for %f, a space as the
 * thousands separator for %n, three-digit exponents for %e, and explicit argument indexes such as
 * %1:s.
 */
#include "common/Format.h"
#include "common/Exceptions.h"

#include <gtest/gtest.h>

TEST(FormatTest, PutsValuesIntoPlaceHolders)
{
    struct TCase
    {
        const char* Pattern;
        QVariantList Args;
        QString Expected;
    };
    // Worked rows: "%*d" with {4, 7} takes the width 4 from the first argument and prints 7 in it,
    // giving "   7". "%1:s %0:s %s" uses index 1, then 0, then the index after 0, giving "b a b".
    // "%u" and "%x" of -1 show the 32-bit unsigned value. "%.4d" of -7 pads the digits after the
    // sign.
    const TCase cases[] = {
        {"no place holder", {}, QStringLiteral("no place holder")},
        {"%s", {QStringLiteral("Файл")}, QStringLiteral("Файл")},
        {"Класс %s не зарегистрирован.",
         {QStringLiteral("A.B")},
         QStringLiteral("Класс A.B не зарегистрирован.")},
        {"%d%%", {42}, QStringLiteral("42%")},
        {"%d", {-7}, QStringLiteral("-7")},
        {"%.4d", {-7}, QStringLiteral("-0007")},
        {"%5d|%-5d|", {12, 34}, QStringLiteral("   12|34   |")},
        {"%*d", {4, 7}, QStringLiteral("   7")},
        {"%d", {qlonglong(-9223372036854775807LL - 1)}, QStringLiteral("-9223372036854775808")},
        {"%u", {-1}, QStringLiteral("4294967295")},
        {"%x", {255}, QStringLiteral("FF")},
        {"%.8x", {0x80004004u}, QStringLiteral("80004004")},
        {"%x", {-1}, QStringLiteral("FFFFFFFF")},
        {"%.2s", {QStringLiteral("abc")}, QStringLiteral("ab")},
        {"%1:s %0:s %s", {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b a b")},
        {"%f", {1.5}, QStringLiteral("1.50")},
        {"%.3f", {-2.0}, QStringLiteral("-2.000")},
        {"%n", {1234567.891}, QStringLiteral("1 234 567.89")},
        {"%.0n", {-1234.0}, QStringLiteral("-1 234")},
        {"%e", {1234.5}, QStringLiteral("1.23450000000000E+003")},
        {"%.3e", {-0.00012}, QStringLiteral("-1.20E-004")},
        {"%g", {1234.5}, QStringLiteral("1234.5")},
        {"%g", {1e20}, QStringLiteral("1E20")},
        {"%g", {1.5e-10}, QStringLiteral("1.5E-10")},
        {"%S and %D", {QStringLiteral("x"), 3}, QStringLiteral("x and 3")},
    };
    for (const TCase& c : cases) {
        // Puts the pattern into any failure report, so a failing row can be told apart from the
        // rest of the loop.
        SCOPED_TRACE(c.Pattern);
        // The patterns are UTF-8 char literals holding Cyrillic text, so they are decoded with
        // fromUtf8 rather than taken as Latin-1.
        EXPECT_EQ(Format(QString::fromUtf8(c.Pattern), c.Args), c.Expected);
    }
}

TEST(FormatTest, RaisesForBadPatternsAndValues)
{
    struct TCase
    {
        const char* Pattern;
        QVariantList Args;
        const char* Message;
    };
    // A lone trailing percent ("100%") counts as an invalid format, not as a missing argument. "%s
    // %s" with one argument and "%2:s" with only index 0 available both give the "No argument"
    // message.
    const TCase cases[] = {
        {"%d", {QStringLiteral("1")}, "Format '%d' invalid or incompatible with argument"},
        {"%s", {1}, "Format '%s' invalid or incompatible with argument"},
        {"%f", {1}, "Format '%f' invalid or incompatible with argument"},
        {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
        {"100%", {}, "Format '100%' invalid or incompatible with argument"},
        {"%s %s", {QStringLiteral("a")}, "No argument for format '%s %s'"},
        {"%2:s", {QStringLiteral("a")}, "No argument for format '%2:s'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pattern);
        try {
            Format(QString::fromUtf8(c.Pattern), c.Args);
            // ADD_FAILURE rather than FAIL, so the loop goes on and every row that fails to raise
            // is reported.
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            // Only EConvertError is caught; any other exception type escapes the loop and fails
            // the test as an error.
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
        }
    }
}
