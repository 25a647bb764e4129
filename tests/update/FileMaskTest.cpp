#include "update/FileMask.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase
{
    const char* Mask;
    const char* Name;
    bool Matches;
};

const MaskCase MaskCases[] = {
    // "*.*" and "*" take every name, "*.*" also one without a dot.
    {"*.*", "README", true},
    {"*.*", "archive.tar.gz", true},
    {"*.*", ".hidden", true},
    {"*", "noext", true},
    {"*", ".profile", true},
    {"**", "x.y", true},
    // Literal text, the dot included, matched without regard to case.
    {"UPDATER.EXE", "updater.exe", true},
    {"UPDATER.EXE", "updater.exe.bak", false},
    {"UPDATER.EXE", "updaterXexe", false},
    {"*.OCX", "grid.ocx", true},
    {"*.OCX", "Grid.OcX", true},
    {"*.OCX", "grid.ocxa", false},
    {"*.OCX", "ocx", false},
    {"*.", "abc", false},
    {"*.", "abc.", true},
    {"a.b", "aXb", false},
    // "?" takes exactly one character.
    {"?.txt", "a.txt", true},
    {"?.txt", "ab.txt", false},
    {"?.txt", ".txt", false},
    {"lib??.so", "libQt.so", true},
    // Asterisks match runs of any length, with backtracking.
    {"*a*b*c", "xaybzc", true},
    {"*a*b*c", "xaybz", false},
    {"*a*b*c", "abcabc", true},
    {"a*", "a", true},
    {"*x", "", false},
    // Bracketed sets and ranges, case-insensitive both ways, "!" negates.
    {"[a-c]*", "Bfile", true},
    {"[a-c]*", "dfile", false},
    {"[A-Z].txt", "q.txt", true},
    {"[xyz]", "Y", true},
    {"[!x]y", "ay", true},
    {"[!x]y", "xy", false},
    {"[!x]y", "Xy", false},
    {"[!a-c]", "d", true},
    {"file[0-9][0-9]", "file42", true},
    {"file[0-9][0-9]", "file4x", false},
    // An unclosed bracket is an ordinary character.
    {"[abc", "[ABC", true},
    {"[abc", "a", false},
};

struct UnicodeCase
{
    const char16_t* Mask;
    const char16_t* Name;
    bool Matches;
};

const UnicodeCase UnicodeCases[] = {
    {u"ФАЙЛ.*", u"файл.txt", true},
    {u"*.ДОК", u"Отчёт.док", true},
    {u"[а-я]*", u"Ёж", false}, // Ё lies outside the а-я block
    {u"[а-яё]*", u"Ёж", true},
    {u"?.txt", u"\U0001F600.txt", true}, // one character, two UTF-16 units
    {u"??.txt", u"\U0001F600.txt", false},
};

} // namespace

TEST(FileMaskTest, MatchesNamesByTheWildcardRules)
{
    for (const MaskCase& c : MaskCases) {
        SCOPED_TRACE(std::string(c.Mask) + " ~ " + c.Name);
        EXPECT_EQ(TFileMask(QString::fromUtf8(c.Mask)).Matches(QString::fromUtf8(c.Name)),
                  c.Matches);
        EXPECT_EQ(MatchesFileMask(QString::fromUtf8(c.Name), QString::fromUtf8(c.Mask)), c.Matches);
    }
}

TEST(FileMaskTest, MatchesNonAsciiNamesByCodePointAndCaseFolding)
{
    for (const UnicodeCase& c : UnicodeCases) {
        const QString mask = QString::fromUtf16(c.Mask);
        const QString name = QString::fromUtf16(c.Name);
        SCOPED_TRACE((mask + " ~ " + name).toStdString());
        EXPECT_EQ(TFileMask(mask).Matches(name), c.Matches);
    }
}

TEST(FileMaskTest, OneCompiledMaskServesManyNames)
{
    const TFileMask mask(QStringLiteral("*.B?L"));
    EXPECT_EQ(mask.Mask(), "*.B?L");
    EXPECT_TRUE(mask.Matches(u"vcl.bpl"));
    EXPECT_FALSE(mask.Matches(u"vcl.dll"));
    EXPECT_TRUE(mask.Matches(u"rtl.BAL"));
}
