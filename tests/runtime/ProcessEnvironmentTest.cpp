/*
 * Checks three start-up steps. InitIniPath sets IniFileName from /INI, or otherwise to the default
 * name beside the program. IsUpdaterExe reads the program's own file name, so the helper program
 * is copied under each name and run in a separate process. InitDisplayFormats installs fixed date,
 * time and number formats over whatever formats were in force. The fixture saves the switches,
 * IniFileName and the display formats when it is constructed and restores them in its destructor.
 */
#include "runtime/ProcessEnvironment.h"
#include "common/DisplayFormats.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Restores the switch list, IniFileName and the display formats after a test.
class ProcessEnvironmentTest : public ::testing::Test
{
protected:
    // Runs after each test body, even after failed expectations, so later tests see the original
    // globals.
    ~ProcessEnvironmentTest() override
    {
        ParseCommandLine(FSavedSwitches);
        IniFileName = FSavedIniFileName;
        SetDisplayFormats(FSavedFormats);
    }

private:
    QStringList FSavedSwitches = GetSwitchList();
    QString FSavedIniFileName = IniFileName;
    TDisplayFormats FSavedFormats = DisplayFormats();
};

TEST_F(ProcessEnvironmentTest, IniPathIsBesideTheProgramUnlessGiven)
{
    // The expected default is the application folder joined with the bare file name.
    const QString besideProgram = QCoreApplication::applicationDirPath() + "/Vyr2Clnt.ini";
    const struct
    {
        const char* Case;
        QStringList Switches;
        QString Expected;
    } cases[] = {
        {"no switch", {}, besideProgram},
        {"value taken unchanged", {"/ini:C:\\cfg\\a.ini"}, "C:\\cfg\\a.ini"},
        {"relative value", {"/INI:conf/x.ini"}, "conf/x.ini"},
        {"bare switch gives an empty name", {"/INI"}, ""},
        {"first of two", {"/INI:/a.ini", "/INI:/b.ini"}, "/a.ini"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Case);
        // Each case starts from the bare default name, as it is at start-up.
        IniFileName = QStringLiteral("Vyr2Clnt.ini");
        ParseCommandLine(item.Switches);
        InitIniPath();
        EXPECT_EQ(IniFileName, item.Expected);
    }
    ParseCommandLine(QStringList());
    IniFileName = QStringLiteral("Vyr2Clnt.ini");
    InitIniPath();
    // A second call must not prepend the folder again to a path that is already full.
    InitIniPath();
    EXPECT_EQ(IniFileName, besideProgram) << "a second call keeps the path";
}

// The helper program, copied under AName into a folder, run with ASwitches: its IsUpdaterExe
// and IniFileName.
QStringList RunHelperAs(const TempFolder& AFolder, const QString& AName,
                        const QStringList& ASwitches = {})
{
    // The helper is copied under the name being tested, because the name a program sees for itself
    // comes from its own file.
    const QString program = AFolder.PathOf(AName);
    EXPECT_TRUE(QFile::copy(QStringLiteral(APP_HELPER), program));
    QProcess process;
    process.start(program, ASwitches);
    EXPECT_TRUE(process.waitForFinished(60000));
    // The helper prints two lines, IsUpdaterExe as 1 or 0 and then IniFileName; SkipEmptyParts
    // drops the empty piece after the final newline.
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(ProgramName, UpdaterExeIsRecognisedInAnyCase)
{
    TempFolder folder;
    const struct
    {
        const char* Name;
        const char* Expected;
    } cases[] = {
        {"updater.exe", "1"}, {"UPDATER.EXE", "1"},     {"Updater.Exe", "1"},
        {"updater", "0"},     {"updater.exe.bak", "0"}, {"my_updater.exe", "0"},
    };
    // Only the exact name counts, in any letter case; a missing extension, an extra suffix or an
    // extra prefix does not.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        const QStringList output = RunHelperAs(folder, QString::fromUtf8(item.Name));
        ASSERT_EQ(output.size(), 2);
        EXPECT_EQ(output[0], QString::fromUtf8(item.Expected));
    }
    // The test binary's own name is not the updater's name.
    EXPECT_FALSE(IsUpdaterExe()) << "the test program itself";
}

TEST(ProgramName, IniPathFollowsTheProgramsFolder)
{
    TempFolder folder;
    const QStringList plain = RunHelperAs(folder, QStringLiteral("updater.exe"));
    ASSERT_EQ(plain.size(), 2);
    // Compared with the canonical folder path, the form the helper reports for its own folder.
    EXPECT_EQ(plain[1], QDir(folder.Path()).canonicalPath() + "/Vyr2Clnt.ini");
    const QStringList given =
        RunHelperAs(folder, QStringLiteral("other"), {QStringLiteral("/INI:/etc/my dir/c.ini")});
    ASSERT_EQ(given.size(), 2);
    EXPECT_EQ(given[1], QStringLiteral("/etc/my dir/c.ini"));
}

TEST_F(ProcessEnvironmentTest, DisplayFormatsAreFixedAtStart)
{
    // Anything else in force before, as a system locale might have it.
    TDisplayFormats other = FixedDisplayFormats();
    // The formats are changed first, so the calls that follow show that InitDisplayFormats
    // overrides formats set earlier.
    other.ShortDateFormat = QStringLiteral("M/d/yy");
    other.LongTimeFormat = QStringLiteral("h:mm:ss AP");
    other.DecimalSeparator = QLatin1Char(',');
    other.ThousandSeparator = QChar();
    SetDisplayFormats(other);
    // Shows that the other formats really were in force before InitDisplayFormats.
    EXPECT_EQ(FloatToDisplayText(1234.5, 1), QStringLiteral("1234,5"));

    InitDisplayFormats();
    const QDateTime moment(QDate(2024, 3, 7), QTime(21, 5, 9));
    // Fixed formats: day.month.year with leading zeros, a 24-hour time with seconds, and date and
    // time joined by a blank; an invalid date gives empty text.
    EXPECT_EQ(DateToDisplayText(moment.date()), QStringLiteral("07.03.2024"));
    EXPECT_EQ(TimeToDisplayText(moment.time()), QStringLiteral("21:05:09"));
    EXPECT_EQ(DateTimeToDisplayText(moment), QStringLiteral("07.03.2024 21:05:09"));
    EXPECT_EQ(DateToDisplayText(QDate()), QString());

    // Groups of three digits are separated by a blank, the decimal mark is a point, and values are
    // rounded to the given decimals; -0.001 rounds to "0.00" without a minus sign.
    const struct
    {
        double Value;
        int Decimals;
        const char* Expected;
    } numbers[] = {
        {0, 0, "0"},
        {999, 0, "999"},
        {1000, 0, "1 000"},
        {1234567.891, 2, "1 234 567.89"},
        {-1234.5, 1, "-1 234.5"},
        {-0.001, 2, "0.00"},
        {123456, 3, "123 456.000"},
    };
    for (const auto& item : numbers) {
        SCOPED_TRACE(item.Expected);
        EXPECT_EQ(FloatToDisplayText(item.Value, item.Decimals), QString::fromUtf8(item.Expected));
    }
}

} // namespace
