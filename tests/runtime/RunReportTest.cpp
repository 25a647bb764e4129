// How a run ended: the exit codes of the outcomes and the last-run record.

#include "runtime/RunReport.h"
#include "runtime/AppGlobals.h"
#include "runtime/RunSyslog.h"

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Puts the run report and LogSuffix back as they were.
class RunReportTest : public ::testing::Test
{
protected:
    // Each test starts from a default-constructed report, so outcomes noted by earlier tests or by
    // the test program's own start cannot reach its expectations.
    void SetUp() override { RunReport() = TRunReport(); }
    void TearDown() override
    {
        // The report and suffix go back to the copies taken when the fixture was built, so a
        // test's notes and its LogSuffix changes do not reach later tests.
        RunReport() = FSaved;
        LogSuffix = FSavedSuffix;
    }

    // Member initializers run when the fixture is constructed, before SetUp clears the report, so
    // this copy holds the report as it was before the test.
    TRunReport FSaved = RunReport();
    QString FSavedSuffix = LogSuffix;
    // The tests set their environment variables through FEnvironment, and FFolder.PathOf gives
    // them state and home folders under a temporary folder.
    EnvironmentGuard FEnvironment;
    TempFolder FFolder;
};

// Success-like outcomes share exit code 0, including RolledBack, while each failure kind has its
// own code from 1 to 6; the name is the text the record and the syslog line carry.
TEST_F(RunReportTest, EachOutcomeHasItsExitCodeAndName)
{
    const struct
    {
        TRunOutcome Outcome;
        int ExitCode;
        const char* Name;
    } cases[] = {
        {TRunOutcome::NoUpdate, 0, "no-update"},
        {TRunOutcome::Updated, 0, "updated"},
        {TRunOutcome::UpToDate, 0, "up-to-date"},
        {TRunOutcome::StartError, 1, "start-error"},
        {TRunOutcome::UpdateFailed, 2, "update-failed"},
        {TRunOutcome::ServerUnreachable, 3, "server-unreachable"},
        {TRunOutcome::AnotherUpdater, 4, "another-updater"},
        {TRunOutcome::Reverted, 5, "reverted"},
        {TRunOutcome::RolledBack, 0, "rolled-back"},
        {TRunOutcome::NothingToRollBack, 6, "nothing-to-roll-back"},
    };
    for (const auto& c : cases) {
        // The outcome's name labels any failing row in the output.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunOutcomeExitCode(c.Outcome), c.ExitCode);
        EXPECT_EQ(RunOutcomeName(c.Outcome), QString::fromLatin1(c.Name));
    }
}

// The report is not reset between rows, so each row shows that starting an update clears what came
// before: the second row expects Copied 0 right after the first row counted 2 copies.
TEST_F(RunReportTest, AnUpdateCountsItsFilesUnlessItFails)
{
    const struct
    {
        const char* Name;
        int Copies;
        int Deletions;
        bool Fails;
        TRunOutcome Outcome;
        int Copied;
        int Deleted;
    } cases[] = {
        {"files changed", 2, 1, false, TRunOutcome::Updated, 2, 1},
        {"only deletions", 0, 3, false, TRunOutcome::Updated, 0, 3},
        {"nothing to change", 0, 0, false, TRunOutcome::UpToDate, 0, 0},
        {"rolled back", 2, 1, true, TRunOutcome::UpdateFailed, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A stale outcome and error noted before the update; the successful rows expect an empty
        // Error and Updated or UpToDate, so the update that follows replaces both.
        NoteRunOutcome(TRunOutcome::ServerUnreachable, QStringLiteral("earlier"));
        NoteUpdateStarted(1, QStringLiteral("/srv/share"));
        for (int i = 0; i < c.Copies; ++i)
            NoteFileCopied();
        for (int i = 0; i < c.Deletions; ++i)
            NoteFileDeleted();
        // UpdateFailed is noted after files were already counted, and the row expects Copied and
        // Deleted of 0: noting the failure discards the counts. NoteUpdateDone picks Updated when
        // anything was copied or deleted, deletions alone included, and UpToDate when nothing was.
        if (c.Fails)
            NoteRunOutcome(TRunOutcome::UpdateFailed, QStringLiteral("boom"));
        else
            NoteUpdateDone();
        EXPECT_EQ(RunReport().Outcome, c.Outcome);
        EXPECT_EQ(RunReport().Copied, c.Copied);
        EXPECT_EQ(RunReport().Deleted, c.Deleted);
        EXPECT_EQ(RunReport().Error, c.Fails ? QStringLiteral("boom") : QString());
        // The kind given to NoteUpdateStarted stays in the report even after the update fails.
        EXPECT_EQ(RunReport().UpdateKind, 1);
    }
}

// The path rules: an absolute XDG_STATE_HOME is used, a relative one is ignored in favour of
// HOME/.local/state, and a non-empty LogSuffix "A" turns the file name into LastRun_A.json.
TEST_F(RunReportTest, RecordGoesToTheStateFolderAsOneWholeJsonFile)
{
    const struct
    {
        const char* Name;
        QString StateHome;
        QString Home;
        QString Suffix;
        QString Expected;
    } cases[] = {
        {"XDG_STATE_HOME", FFolder.PathOf("state"), FFolder.PathOf("home"), QString(),
         FFolder.PathOf("state/ClientUpdater/LastRun.json")},
        {"relative XDG_STATE_HOME is ignored", QStringLiteral("rel"), FFolder.PathOf("home"),
         QString(), FFolder.PathOf("home/.local/state/ClientUpdater/LastRun.json")},
        {"with a prefix", FFolder.PathOf("state"), FFolder.PathOf("home"), QStringLiteral("A"),
         FFolder.PathOf("state/ClientUpdater/LastRun_A.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both variables are set in every row, so each expected path depends only on its own row
        // and not on the previous one.
        FEnvironment.Set("XDG_STATE_HOME", c.StateHome);
        FEnvironment.Set("HOME", c.Home);
        // LogSuffix is the global that LastRunRecordPath reads; empty gives LastRun.json.
        LogSuffix = c.Suffix;
        EXPECT_EQ(LastRunRecordPath(), c.Expected);

        // One copied file with update kind 2 from "server" makes the outcome Updated, which the
        // record checks below expect.
        NoteUpdateStarted(2, QStringLiteral("server"));
        NoteFileCopied();
        NoteUpdateDone();
        ASSERT_TRUE(WriteLastRunRecord(QStringLiteral(CLIENT_SAMPLE_5_12_3_4)));
        QFile file(c.Expected);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonObject record = QJsonDocument::fromJson(file.readAll(), &error).object();
        // A broken or partly written file stops the row here, before the field checks read an
        // empty object that would mislead.
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(record.value("outcome").toString(), QStringLiteral("updated"));
        // With -1 as the default, a missing or non-numeric exit_code fails the check instead of
        // passing as 0.
        EXPECT_EQ(record.value("exit_code").toInt(-1), 0);
        EXPECT_EQ(record.value("update_kind").toInt(), 2);
        EXPECT_EQ(record.value("source").toString(), QStringLiteral("server"));
        EXPECT_EQ(record.value("copied").toInt(), 1);
        EXPECT_EQ(record.value("deleted").toInt(), 0);
        EXPECT_EQ(record.value("client_version").toString(), QStringLiteral("5.12.3.4"));
        // Without a noted error the record's error reads as empty; a missing key would also read
        // as empty through toString.
        EXPECT_TRUE(record.value("error").toString().isEmpty());
        // Local time with its offset, so that records of desktops in other zones compare.
        const QDateTime time = QDateTime::fromString(record.value("time").toString(), Qt::ISODate);
        EXPECT_TRUE(time.isValid());
        // secsTo compares instants, so a time written with its correct offset stays close to now;
        // 600 seconds leaves room for a slow machine.
        EXPECT_LE(qAbs(time.secsTo(QDateTime::currentDateTime())), 600);
        // Nothing but records in its folder: no temporary file left behind; private.
        const QDir folder = QFileInfo(c.Expected).dir();
        // Hidden files are listed too, so a dot-named temporary file left behind would fail. Names
        // with a suffix also pass, because the third row writes LastRun_A.json into the same state
        // folder as the first.
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(name.startsWith(QStringLiteral("LastRun")) && name.endsWith(".json"))
                << name.toStdString();
        // The record's folder must not be readable by other users.
        EXPECT_FALSE(QFileInfo(folder.path()).permissions() & QFile::ReadOther);
    }
}

TEST_F(RunReportTest, NoUpdateRecordsNoKindAndARewriteReplacesTheRecord)
{
    FEnvironment.Set("XDG_STATE_HOME", FFolder.PathOf("state"));
    LogSuffix.clear();
    // A first record with a non-ASCII error; the second write must replace it entirely, and the
    // expected empty error shows that noting AnotherUpdater without a message clears the earlier
    // text.
    NoteRunOutcome(TRunOutcome::StartError, QStringLiteral("ENError: Не найден файл"));
    ASSERT_TRUE(WriteLastRunRecord(QString()));
    NoteRunOutcome(TRunOutcome::AnotherUpdater);
    ASSERT_TRUE(WriteLastRunRecord(QString()));
    QFile file(LastRunRecordPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(record.value("outcome").toString(), QStringLiteral("another-updater"));
    EXPECT_EQ(record.value("exit_code").toInt(), 4);
    // No update was started, so update_kind is written as JSON null rather than as 0.
    EXPECT_TRUE(record.value("update_kind").isNull());
    EXPECT_TRUE(record.value("error").toString().isEmpty());
    // An empty version given to WriteLastRunRecord leaves client_version empty.
    EXPECT_TRUE(record.value("client_version").toString().isEmpty());
}

// A run records "running" at its start: no exit code yet, where it runs and which process it is,
// so that a record a killed run leaves says so. The run's end turns a run that noted no outcome
// into "no-update".
TEST_F(RunReportTest, ARunningRecordNamesItsProcessAndEndsAsNoUpdate)
{
    FEnvironment.Set("XDG_STATE_HOME", FFolder.PathOf("state"));
    LogSuffix.clear();
    // The folder is given with a trailing slash, and the record below expects it without one.
    NoteRunStarted(QStringLiteral("/opt/client/"));
    ASSERT_TRUE(WriteLastRunRecord(QString()));
    QFile file(LastRunRecordPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(record.value("outcome").toString(), QStringLiteral("running"));
    // A running record has no exit code yet, so the field is null.
    EXPECT_TRUE(record.value("exit_code").isNull());
    // toInteger reads the pid as a 64-bit value, matching the qint64 conversion of getpid.
    EXPECT_EQ(record.value("pid").toInteger(), qint64(getpid()));
    EXPECT_EQ(record.value("host").toString(), QSysInfo::machineHostName());
    EXPECT_FALSE(record.value("user").toString().isEmpty());
    EXPECT_EQ(record.value("program_folder").toString(), QStringLiteral("/opt/client"));
    // Without a started update there is no transport, so the field is null.
    EXPECT_TRUE(record.value("transport").isNull());

    // NoteRunEnded turns a run still marked running into NoUpdate but leaves an outcome that was
    // already noted, such as UpdateFailed, as it is.
    NoteRunEnded();
    EXPECT_EQ(RunReport().Outcome, TRunOutcome::NoUpdate);
    NoteRunOutcome(TRunOutcome::UpdateFailed, QStringLiteral("x"));
    NoteRunEnded();
    EXPECT_EQ(RunReport().Outcome, TRunOutcome::UpdateFailed);
}

// Key=value pairs in a fixed order; text values sit in double quotes with inner quotes escaped by
// a backslash, and the line feed inside the error becomes a single space ("\"\nCannot" turns into
// "\\\" Cannot"), so the whole record stays on one syslog line.
TEST_F(RunReportTest, SyslogLineCarriesTheOutcomeWithTextQuotedOnOneLine)
{
    NoteRunStarted(QStringLiteral("/opt/client"));
    NoteUpdateStarted(2, QStringLiteral("https://server/app"), QStringLiteral("HTTPS"));
    NoteRunOutcome(TRunOutcome::UpdateFailed,
                   QStringLiteral("Не удалось скопировать файл: /opt/client/a \"b\"\nCannot "
                                  "rename \"/opt/client/a\". Operation not permitted"));
    EXPECT_EQ(RunSyslogText(RunReport()),
              QStringLiteral("CLIENTUPDATER_RUN_END outcome=update-failed exit_code=2 "
                             "update_kind=2 source=\"https://server/app\" transport=\"HTTPS\" "
                             "copied=0 deleted=0 program_folder=\"/opt/client\" "
                             "error=\"Не удалось скопировать файл: /opt/client/a \\\"b\\\" "
                             "Cannot rename \\\"/opt/client/a\\\". Operation not permitted\""));

    // A fresh report, so the running case carries nothing of the failure above: missing numbers
    // print as null and a missing source prints as empty quotes.
    RunReport() = TRunReport();
    NoteRunStarted(QStringLiteral("/opt/client"));
    EXPECT_TRUE(RunSyslogText(RunReport())
                    .startsWith(QStringLiteral("CLIENTUPDATER_RUN_END outcome=running "
                                               "exit_code=null update_kind=null source=\"\"")));
}

} // namespace
