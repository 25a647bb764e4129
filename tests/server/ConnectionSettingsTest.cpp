// The connection parameter list built from the settings file, and the explicit settings object
// read without merging.

#include "server/ConnectionSettings.h"
#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "support/TempFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Points IniFileName at a file of the test's own and starts every test with a list not yet built.
class ConnectionSettingsTest : public ::testing::Test
{
protected:
    // The list is built once and kept for the whole process, so each test starts by dropping
    // whatever an earlier test built and must build its own.
    ConnectionSettingsTest() { ResetConnectionParams(); }
    ~ConnectionSettingsTest() override
    {
        // Puts back the file name captured when the fixture was made, then drops the cached list
        // so later tests rebuild it from their own file.
        IniFileName = FSavedIniFileName;
        ResetConnectionParams();
    }

    // The reset after writing matters: without it a list already built from an earlier file would
    // keep answering.
    void UseFile(const QByteArray& AContent)
    {
        IniFileName = FFolder.WriteFile(QStringLiteral("Vyr2Clnt.ini"), AContent);
        ResetConnectionParams();
    }

    // Initialised when the fixture is constructed, before the constructor body runs, so it
    // captures the name in force before this test changed anything.
    const QString FSavedIniFileName = IniFileName;
    TempFolder FFolder;
};

// A name passed to ConnectionParam and the value it must return; an empty Value means the key is
// absent, since a missing name yields an empty string.
struct TLookup
{
    const char* Name;
    const char* Value;
};

struct ParamListCase
{
    const char* Name;
    const char* File;
    std::vector<TLookup> Lookups;
    // Each entry is a whole "name=value" line as the list stores it, so the comparison also checks
    // order and that duplicates were removed.
    std::vector<const char*> Entries; // the whole list in order; empty = not checked
};

// Worked cases: [COMMON] and [SERVER] keys merge into one list sorted without regard to case
// ("Interactive" < "LibPath" < "ServerMode"), and lookups ignore case. A key in two sections
// answers with the entry that sorts first ("libpath=A.ocx" before "LibPath=b.ocx"). Only identical
// lines are dropped, so "Key=v" and "KEY=v" both stay. ServerMode picks the third section by name,
// ignoring case. A [CORBA] section with no mode, or an empty one, adds ServerMode=CORBA. Without a
// mode nothing else is read. A file with no sections keeps each line whole, spaces included, so
// the name is " Spaced ".
const ParamListCase ParamListCases[] = {
    {"CommonAndServerMergedInSortedOrder",
     "[SERVER]\nServerMode=HTTP\nInteractive=false\n[COMMON]\nLibPath=a.ocx\n",
     {{"ServerMode", "HTTP"}, {"interactive", "false"}, {"LIBPATH", "a.ocx"}, {"Missing", ""}},
     {"Interactive=false", "LibPath=a.ocx", "ServerMode=HTTP"}},
    {"KeyInTwoSectionsGivesTheEntryThatSortsFirst",
     "[COMMON]\nLibPath=a.ocx\n[SERVER]\nLibPath=b.ocx\n",
     {{"LibPath", "a.ocx"}},
     {"LibPath=a.ocx", "LibPath=b.ocx"}},
    {"SortOrderNotSectionOrderDecides",
     "[COMMON]\nLibPath=b.ocx\n[SERVER]\nlibpath=A.ocx\n",
     {{"LibPath", "A.ocx"}},
     {"libpath=A.ocx", "LibPath=b.ocx"}},
    {"ExactDuplicatesAreDropped",
     "[COMMON]\nKey=v\nKey=v\n[SERVER]\nKey=v\nKEY=v\n",
     {{"Key", "v"}},
     {"Key=v", "KEY=v"}},
    {"ModeNamesTheThirdSection",
     "[SERVER]\nServerMode=http\n[HTTP]\nURL=http://server/app\n[CORBA]\nServer=host:2001\n",
     {{"ServerMode", "http"}, {"URL", "http://server/app"}, {"Server", ""}},
     {"ServerMode=http", "URL=http://server/app"}},
    {"CorbaSectionWithoutModeMeansCorba",
     "[SERVER]\nInteractive=TRUE\n[CORBA]\nServer=host:2001\n[HTTP]\nURL=http://server/\n",
     {{"ServerMode", "CORBA"}, {"Server", "host:2001"}, {"URL", ""}},
     {"Interactive=TRUE", "Server=host:2001", "ServerMode=CORBA"}},
    {"EmptyModeWithCorbaSectionIsReplaced",
     "[SERVER]\nServerMode=\n[CORBA]\nServer=host:2001\n",
     {{"ServerMode", "CORBA"}, {"Server", "host:2001"}},
     {"Server=host:2001", "ServerMode=CORBA"}},
    {"NoModeAndNoCorbaSectionAddsNothingMore",
     "[SERVER]\nClientCompression=false\n[HTTP]\nURL=http://server/\n[OTHER]\nX=1\n",
     {{"ServerMode", ""}, {"URL", ""}, {"X", ""}, {"ClientCompression", "false"}},
     {"ClientCompression=false"}},
    {"FlatFileIsReadLineByLineAsItStands",
     "URL=http://server/\r\nServerMode=HTTP\r\n Spaced = x\r\nno separator\r\n",
     {{"URL", "http://server/"},
      {"ServerMode", "HTTP"},
      {" Spaced ", " x"},
      {"Spaced", ""},
      {"no separator", ""}},
     {" Spaced = x", "no separator", "ServerMode=HTTP", "URL=http://server/"}},
};

} // namespace

TEST_F(ConnectionSettingsTest, BuildsTheMergedSortedList)
{
    for (const auto& c : ParamListCases) {
        // The case name and, below, the looked-up name appear in any failure message, so the
        // failing row can be identified.
        SCOPED_TRACE(c.Name);
        UseFile(c.File);
        for (const TLookup& lookup : c.Lookups) {
            SCOPED_TRACE(lookup.Name);
            EXPECT_EQ(ConnectionParam(QString::fromLatin1(lookup.Name)),
                      QString::fromLatin1(lookup.Value));
        }
        // An empty Entries list skips only the full-list check; the lookups above still run.
        if (!c.Entries.empty()) {
            QStringList expected;
            for (const char* entry : c.Entries)
                expected.append(QString::fromLatin1(entry));
            EXPECT_EQ(ConnectionParams(), expected);
        }
    }
}

// Shows the list is cached: rewriting the file is not seen until ResetConnectionParams.
TEST_F(ConnectionSettingsTest, IsBuiltOnceUntilReset)
{
    UseFile("[SERVER]\nServerMode=HTTP\n");
    EXPECT_EQ(ConnectionParam(QStringLiteral("ServerMode")), QStringLiteral("HTTP"));
    // Same name as in UseFile, so IniFileName still points at this file, now holding CORBA.
    FFolder.WriteFile(QStringLiteral("Vyr2Clnt.ini"), "[SERVER]\nServerMode=CORBA\n");
    EXPECT_EQ(ConnectionParam(QStringLiteral("ServerMode")), QStringLiteral("HTTP"));
    ResetConnectionParams();
    EXPECT_EQ(ConnectionParam(QStringLiteral("ServerMode")), QStringLiteral("CORBA"));
}

// An empty file name is not an error: every lookup returns an empty string.
TEST_F(ConnectionSettingsTest, NoFileNameGivesAnEmptyList)
{
    IniFileName.clear();
    ResetConnectionParams();
    EXPECT_EQ(ConnectionParam(QStringLiteral("ServerMode")), QString());
    EXPECT_TRUE(ConnectionParams().isEmpty());
}

// The failure is raised only on the first build; after that the list is kept as empty rather than
// read again.
TEST_F(ConnectionSettingsTest, UnreadableFileRaisesOnceThenReadsAsEmpty)
{
    // The "missing" folder is never created, so opening the file fails.
    IniFileName = FFolder.PathOf(QStringLiteral("missing/Vyr2Clnt.ini"));
    ResetConnectionParams();
    try {
        ConnectionParam(QStringLiteral("ServerMode"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(IniFileName));
    }
    EXPECT_EQ(ConnectionParam(QStringLiteral("ServerMode")), QString());
    EXPECT_TRUE(ConnectionParams().isEmpty());
}

// Eight threads race to make the first lookup; each must get the URL, and the list must hold one
// copy of each entry.
TEST_F(ConnectionSettingsTest, ConcurrentFirstLookupsSeeOneList)
{
    UseFile("[COMMON]\nLibPath=a.ocx\n[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://server/\n");
    constexpr int Threads = 8;
    std::vector<QString> urls(Threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < Threads; ++i)
        workers.emplace_back([&urls, i] { urls[i] = ConnectionParam(QStringLiteral("URL")); });
    for (auto& worker : workers)
        worker.join();
    for (const QString& url : urls)
        EXPECT_EQ(url, QStringLiteral("http://server/"));
    // LibPath, ServerMode and URL: a second build appending to the list would give more than 3.
    EXPECT_EQ(ConnectionParams().size(), 3);
}

// The object is read by section and name, both ignoring case, with no COMMON merge and no
// mode-selected section; the file is not consulted.
TEST_F(ConnectionSettingsTest, ExplicitSettingsAreReadBySectionWithoutMerging)
{
    UseFile("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://from-file/\n");
    TMemIniFile ini;
    ini.SetStrings(QStringLiteral("[COMMON]\nURL=http://common/\n[HTTP]\nurl=http://explicit/\n"));
    struct TSettingCase
    {
        const char* Section;
        const char* Name;
        const char* Value;
    };
    // The [COMMON] URL does not answer for SERVER, and the file's ServerMode does not answer for
    // HTTP.
    const TSettingCase cases[] = {
        {"HTTP", "URL", "http://explicit/"},
        {"http", "Url", "http://explicit/"},
        {"SERVER", "URL", ""},
        {"HTTP", "ServerMode", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + "/" + c.Name);
        EXPECT_EQ(ReadConnectionSetting(&ini, QString::fromLatin1(c.Section),
                                        QString::fromLatin1(c.Name)),
                  QString::fromLatin1(c.Value));
    }
    // Without an object the merged list answers, whatever the section.
    EXPECT_EQ(ReadConnectionSetting(nullptr, QStringLiteral("CORBA"), QStringLiteral("URL")),
              QStringLiteral("http://from-file/"));
}

// The limit keys as an administrator writes them into the settings file: a positive whole number
// replaces the default, anything else leaves the default; the times are capped.
TEST_F(ConnectionSettingsTest, LimitKeysReplaceTheDefaultsOnlyWithPositiveWholeNumbers)
{
    struct TLimitsCase
    {
        const char* Name;
        const char* File;
        TInputLimits Expected;
    };
    const TInputLimits defaults;
    // Copies the defaults and applies one change, so each expectation states only what differs
    // from the defaults.
    const auto with = [&defaults](const std::function<void(TInputLimits&)>& AChange) {
        TInputLimits limits = defaults;
        AChange(limits);
        return limits;
    };
    // Keys are read from COMMON, SERVER and the section the mode names; " 7 " is trimmed to 7.
    // Values of 0, -5, "soon", empty and 1.5 all leave the default. Times above 1000000 become
    // 1000000. A key in [CORBA] is ignored when the mode is HTTP.
    const TLimitsCase cases[] = {
        {"no keys: the defaults", "[COMMON]\nLibPath=a.ocx\n", defaults},
        {"every key set",
         "[COMMON]\nMaxAnswerSize=1000\nMaxFileSize=2000\n[SERVER]\nServerMode=HTTP\n"
         "JobWaitTime=30\n[HTTP]\nConnectTimeout=5\nStallTimeout= 7 \n",
         with([](TInputLimits& ALimits) {
             ALimits.MaxAnswerSize = 1000;
             // Expected to follow MaxAnswerSize even though the file has no key for it.
             ALimits.MaxInflatedSize = 1000;
             ALimits.MaxFileSize = 2000;
             ALimits.JobWaitSeconds = 30;
             ALimits.ConnectTimeoutSeconds = 5;
             ALimits.StallTimeoutSeconds = 7;
         })},
        {"sizes beyond 32 bits", "[COMMON]\nMaxFileSize=10000000000\n",
         with([](TInputLimits& ALimits) { ALimits.MaxFileSize = 10000000000LL; })},
        {"invalid values keep the defaults",
         "[COMMON]\nMaxAnswerSize=0\nMaxFileSize=-5\nJobWaitTime=soon\nConnectTimeout=\n"
         "StallTimeout=1.5\n",
         defaults},
        {"times are capped at a million seconds",
         "[COMMON]\nJobWaitTime=99999999999\nStallTimeout=1000001\n",
         with([](TInputLimits& ALimits) {
             ALimits.JobWaitSeconds = 1000000;
             ALimits.StallTimeoutSeconds = 1000000;
         })},
        {"a key of a section the mode does not name is not read",
         "[SERVER]\nServerMode=HTTP\n[CORBA]\nMaxAnswerSize=1000\n", defaults},
    };
    for (const TLimitsCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // A value left from an earlier case must not survive the next load.
        SetInputLimits(with([](TInputLimits& ALimits) { ALimits.MaxAnswerSize = 1; }));
        // UseFile also resets the connection list, so LoadInputLimits reads this case's file and
        // not the previous one.
        UseFile(test.File);
        LoadInputLimits();
        const TInputLimits limits = InputLimits();
        EXPECT_EQ(limits.MaxAnswerSize, test.Expected.MaxAnswerSize);
        EXPECT_EQ(limits.MaxInflatedSize, test.Expected.MaxInflatedSize);
        EXPECT_EQ(limits.MaxFileSize, test.Expected.MaxFileSize);
        // No file sets this limit, so every case expects it to stay at its default.
        EXPECT_EQ(limits.MaxAnswerElements, test.Expected.MaxAnswerElements);
        EXPECT_EQ(limits.JobWaitSeconds, test.Expected.JobWaitSeconds);
        EXPECT_EQ(limits.ConnectTimeoutSeconds, test.Expected.ConnectTimeoutSeconds);
        EXPECT_EQ(limits.StallTimeoutSeconds, test.Expected.StallTimeoutSeconds);
    }
    // The limits are global, so the defaults are put back for any test that runs later.
    SetInputLimits(defaults);
}
