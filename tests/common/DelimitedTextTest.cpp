/*
 * Checks SplitDelimitedText against a table of texts and expected entries. Outside quotes,
 * semicolons, spaces and tabs all end an entry, and blanks around entries are skipped. Inside
 * quotes, delimiters are kept and a doubled quote stands for one quote.
 */
#include "common/DelimitedText.h"

#include <gtest/gtest.h>

namespace {

struct TSplitCase
{
    const char* Name;
    QString Text;
    QStringList Entries;
};

// Empty or blank-only text gives no entries. Two adjacent semicolons, or a trailing one, give an
// empty entry, so "a;" splits into "a" and an empty string.
const TSplitCase SplitCases[] = {
    {"empty text", QString(), {}},
    {"only blanks", QStringLiteral("  \t "), {}},
    {"two entries", QStringLiteral("a;b"), {QStringLiteral("a"), QStringLiteral("b")}},
    {"blanks around entries are skipped",
     QStringLiteral("  a ; b  "),
     {QStringLiteral("a"), QStringLiteral("b")}},
    {"an unquoted blank ends an entry",
     QStringLiteral("lib one.so;x"),
     {QStringLiteral("lib"), QStringLiteral("one.so"), QStringLiteral("x")}},
    {"a tab ends an entry too", QStringLiteral("a\tb"), {QStringLiteral("a"), QStringLiteral("b")}},
    {"a quoted entry keeps blanks and semicolons",
     QStringLiteral("\"My Libs/a;b.so\";c"),
     {QStringLiteral("My Libs/a;b.so"), QStringLiteral("c")}},
    {"a doubled quote inside quotes is one quote",
     QStringLiteral("\"say \"\"hi\"\"\""),
     {QStringLiteral("say \"hi\"")}},
    {"an empty entry between two delimiters",
     QStringLiteral("a;;b"),
     {QStringLiteral("a"), QString(), QStringLiteral("b")}},
    {"a trailing delimiter adds an empty entry",
     QStringLiteral("a;"),
     {QStringLiteral("a"), QString()}},
};

// Each case is named through SCOPED_TRACE, so a failure reports which rule broke.
TEST(DelimitedTextTest, SplitsLikeADelimitedStringList)
{
    for (const TSplitCase& c : SplitCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SplitDelimitedText(c.Text), c.Entries);
    }
}

} // namespace
