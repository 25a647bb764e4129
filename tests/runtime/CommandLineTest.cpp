/*
 * Checks the process-wide switch list: ParseCommandLine fills it, either from argv without the
 * program path or from a ready list, and each new parse replaces it. HasSwitch and GetSwitchValue
 * look entries up by name, ignoring case. RemoveSwitch and RemoveSwitchOrValue edit the list, and
 * GetCommandLineText joins it back into one quoted line. The fixture saves the list when it is
 * built and parses it back in TearDown, so every test may overwrite the shared list freely.
 */
#include "runtime/CommandLine.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Builds the list from UTF-16 literals, so Cyrillic entries reach QString without depending on how
// narrow literals are decoded.
QStringList Args(std::initializer_list<const char16_t*> AItems)
{
    QStringList list;
    for (const char16_t* item : AItems)
        list.append(QString::fromUtf16(item));
    return list;
}

} // namespace

class CommandLineTest : public ::testing::Test
{
protected:
    // Parsing the saved list again restores the shared switches for later tests, even after a
    // failed expectation, because EXPECT_* does not end the test.
    void TearDown() override { ParseCommandLine(FSaved); }

private:
    // Set when the fixture is constructed, which is before the test body's first ParseCommandLine.
    QStringList FSaved = GetSwitchList();
};

TEST_F(CommandLineTest, ParseTakesTheArgumentsAfterTheProgramPath)
{
    // The entries after argv[0] must come out equal to the UTF-16 expectations: the blank in the
    // INI path must not split an entry, and the Cyrillic prefix must survive the conversion from
    // bytes.
    const char* const argv[] = {"/opt/client/updater.exe", "/UPDATEMODE", "/ROOTPROCESS:1234",
                                "/INI:/opt/client/my dir/Vyr2Clnt.ini", "/PREFIX:Тест"};
    ParseCommandLine(5, argv);
    EXPECT_EQ(GetSwitchList(), Args({u"/UPDATEMODE", u"/ROOTPROCESS:1234",
                                     u"/INI:/opt/client/my dir/Vyr2Clnt.ini", u"/PREFIX:Тест"}));

    // A new parse replaces the list.
    ParseCommandLine(1, argv);
    // With a count of 1 only argv[0] is seen, and it is dropped, so the earlier four-entry list is
    // replaced by an empty one rather than kept.
    EXPECT_TRUE(GetSwitchList().isEmpty());
    // The list overload also replaces the list.
    ParseCommandLine(Args({u"/INSTANCE"}));
    EXPECT_EQ(GetSwitchList(), Args({u"/INSTANCE"}));
}

TEST_F(CommandLineTest, HasSwitchMatchesNamePartOrWholeEntryIgnoringCase)
{
    // "/REGNAME:" has a name part with an empty value, and "plain" shows that an entry need not
    // start with a slash.
    ParseCommandLine(Args({u"/updatemode", u"/ROOTPROCESS:1234", u"/INI:C:\\cfg\\a.ini", u"/Prefix",
                           u"/REGNAME:", u"plain"}));
    struct TCase
    {
        const char16_t* Name;
        bool Expected;
    };
    // An entry matches when the asked name equals, ignoring case, either its part before the first
    // ":" or the whole entry; a prefix never matches. For "/INI:C" against "/INI:C:\cfg\a.ini",
    // the name part "/INI" and the whole entry both differ, so the result is false.
    const TCase cases[] = {
        {u"/UPDATEMODE", true},         // bare, other case
        {u"/rootprocess", true},        // name part
        {u"/INI", true},                // name part before the first ":" only
        {u"/INI:C", false},             // neither a name part nor a whole entry
        {u"/INI:C:\\CFG\\A.INI", true}, // the whole entry
        {u"/PREFIX", true},             // bare
        {u"/REGNAME", true},            // name part with an empty value
        {u"PLAIN", true},
        {u"/INSTANCE", false},
        {u"/UPDATE", false}, // no prefix match
        {u"/UPDATEMODEX", false},
    };
    for (const TCase& c : cases) {
        const QString name = QString::fromUtf16(c.Name);
        // Names the failing case in the gtest output.
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(HasSwitch(name), c.Expected);
    }
}

TEST_F(CommandLineTest, GetSwitchValueTakesTheFirstNamedEntry)
{
    // Names repeat on purpose: "/ROOTPROCESS" appears twice with values, and "/SHARE" appears bare
    // before it appears named.
    ParseCommandLine(
        Args({u"/INI:C:\\cfg\\a.ini", u"/Prefix", u"/ROOTPROCESS:1234", u"/rootprocess:99",
              u"/REGNAME:", u"/PREFIX2:z", u"/SHARE", u"/SHARE:late", u"/INSTANCE:a:b"}));
    struct TCase
    {
        const char16_t* Name;
        const char16_t* Default;
        QString Expected;
    };
    // The value is everything after the first ":" of the first entry that has one for that name. A
    // name present only as a bare entry gives an empty string, not the default. The default comes
    // back only when no entry has the name: "/ROOT" does not match "/ROOTPROCESS:1234", so it
    // gives "0".
    const TCase cases[] = {
        {u"/INI", u"default", QStringLiteral("C:\\cfg\\a.ini")}, // only the first ":" separates
        {u"/ini", u"", QStringLiteral("C:\\cfg\\a.ini")},
        {u"/PREFIX", u"default", QString()},             // bare: present, empty value
        {u"/ROOTPROCESS", u"0", QStringLiteral("1234")}, // the first occurrence wins
        {u"/REGNAME", u"default", QString()},            // named with an empty value
        {u"/SHARE", u"default", QStringLiteral("late")}, // the first named entry, after a bare one
        {u"/INSTANCE", u"", QStringLiteral("a:b")},
        {u"/UPDATESHAREPATH", u"default", QStringLiteral("default")}, // absent
        {u"/ROOT", u"0", QStringLiteral("0")},
    };
    for (const TCase& c : cases) {
        const QString name = QString::fromUtf16(c.Name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(GetSwitchValue(name, QString::fromUtf16(c.Default)), c.Expected);
    }
    // Without a second argument, an absent switch gives an empty string.
    EXPECT_EQ(GetSwitchValue(QStringLiteral("/ABSENT")), QString());
}

// RemoveSwitch deletes only a bare entry; RemoveSwitchOrValue (the client's restart) falls back
// to the first valued one, so that "/UPDATEMODE:1" does not start the client in update mode.
TEST_F(CommandLineTest, RemoveSwitchDeletesTheFirstBareEntryAndOrValueFallsBackToAValuedOne)
{
    // Each case runs both removals from the same starting list, so one table checks where the two
    // functions differ.
    struct TCase
    {
        const char* Name;
        QStringList Before;
        const char16_t* Remove;
        QStringList After;        // RemoveSwitch
        QStringList AfterOrValue; // RemoveSwitchOrValue
    };
    const TCase cases[] = {
        {"bare entry, other case", Args({u"/updatemode", u"/ROOTPROCESS:1234", u"/PREFIX:A"}),
         u"/UPDATEMODE", Args({u"/ROOTPROCESS:1234", u"/PREFIX:A"}),
         Args({u"/ROOTPROCESS:1234", u"/PREFIX:A"})},
        {"only the first of two", Args({u"/UPDATEMODE", u"/X", u"/UPDATEMODE"}), u"/UPDATEMODE",
         Args({u"/X", u"/UPDATEMODE"}), Args({u"/X", u"/UPDATEMODE"})},
        {"a named entry is skipped for the bare one",
         Args({u"/UPDATEMODE:1", u"/X", u"/UPDATEMODE"}), u"/UPDATEMODE",
         Args({u"/UPDATEMODE:1", u"/X"}), Args({u"/UPDATEMODE:1", u"/X"})},
        {"no bare entry: only the fallback removes the first valued one",
         Args({u"/ROOTPROCESS:1234", u"/updatemode:1", u"/UPDATEMODE:2"}), u"/UPDATEMODE",
         Args({u"/ROOTPROCESS:1234", u"/updatemode:1", u"/UPDATEMODE:2"}),
         Args({u"/ROOTPROCESS:1234", u"/UPDATEMODE:2"})},
        {"a longer name is another switch", Args({u"/UPDATEMODEX:1", u"/X"}), u"/UPDATEMODE",
         Args({u"/UPDATEMODEX:1", u"/X"}), Args({u"/UPDATEMODEX:1", u"/X"})},
        {"absent: nothing happens", Args({u"/ROOTPROCESS:1234"}), u"/UPDATEMODE",
         Args({u"/ROOTPROCESS:1234"}), Args({u"/ROOTPROCESS:1234"})},
        {"empty list", QStringList(), u"/UPDATEMODE", QStringList(), QStringList()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The list is parsed again before each removal, so RemoveSwitchOrValue does not see what
        // RemoveSwitch already took away.
        ParseCommandLine(c.Before);
        // Removing from an empty list, or removing an absent name, must not throw.
        EXPECT_NO_THROW(RemoveSwitch(QString::fromUtf16(c.Remove)));
        EXPECT_EQ(GetSwitchList(), c.After);
        ParseCommandLine(c.Before);
        RemoveSwitchOrValue(QString::fromUtf16(c.Remove));
        EXPECT_EQ(GetSwitchList(), c.AfterOrValue);
    }
}

TEST_F(CommandLineTest, CommandLineTextQuotesWhatNeedsIt)
{
    struct TCase
    {
        const char* Name;
        QStringList Entries;
        QString Expected;
    };
    // An entry is wrapped in double quotes when it holds a blank, tab, control character or double
    // quote, and each inner quote is doubled; entries are joined by single spaces. Tracing the
    // lone quote: `"` becomes `""` once doubled, then `""""` once wrapped. Non-ASCII letters alone
    // cause no quoting.
    const TCase cases[] = {
        {"empty list", QStringList(), QString()},
        {"plain entries", Args({u"/ROOTPROCESS:1234", u"/PREFIX:A"}),
         QStringLiteral("/ROOTPROCESS:1234 /PREFIX:A")},
        {"blank", Args({u"/INI:C:\\my dir\\a.ini", u"/PREFIX:x"}),
         QStringLiteral("\"/INI:C:\\my dir\\a.ini\" /PREFIX:x")},
        {"tab", Args({u"/A:x\ty"}), QStringLiteral("\"/A:x\ty\"")},
        {"control character", Args({u"/A:x\x01y"}), QStringLiteral("\"/A:x\x01y\"")},
        {"double quote doubled", Args({u"/A:say \"hi\""}), QStringLiteral("\"/A:say \"\"hi\"\"\"")},
        {"lone quote", Args({u"\""}), QStringLiteral("\"\"\"\"")},
        {"non-ASCII text stays bare", Args({u"/PREFIX:Тест"}), QStringLiteral("/PREFIX:Тест")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ParseCommandLine(c.Entries);
        EXPECT_EQ(GetCommandLineText(), c.Expected);
        // Clearing the global list first shows that the overload taking a list reads only its
        // argument.
        ParseCommandLine({});
        EXPECT_EQ(GetCommandLineText(c.Entries), c.Expected) << "any vector quotes alike";
    }
}

TEST_F(CommandLineTest, ClientRestartKeepsEverySwitchButUpdateMode)
{
    // The restart keeps every switch except update mode: the share path with a blank must come
    // back quoted, and the appended "/AFTERUPDATE" follows it after one space.
    ParseCommandLine(Args(
        {u"/UPDATEMODE", u"/ROOTPROCESS:1234", u"/PREFIX:A", u"/UPDATESHAREPATH:/mnt/my share"}));
    RemoveSwitch(QStringLiteral("/UPDATEMODE"));
    EXPECT_EQ(GetSwitchList(),
              Args({u"/ROOTPROCESS:1234", u"/PREFIX:A", u"/UPDATESHAREPATH:/mnt/my share"}));
    EXPECT_EQ(GetCommandLineText() + QStringLiteral(" /AFTERUPDATE"),
              QStringLiteral("/ROOTPROCESS:1234 /PREFIX:A \"/UPDATESHAREPATH:/mnt/my share\" "
                             "/AFTERUPDATE"));
}
