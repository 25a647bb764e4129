/*
 * Runs the built updater as its own process without a display and checks what it leaves behind.
 * StartServerAndLayOut must come first: it starts the reference server, then lays out the
 * distribution and the installation with settings that name the server's port. RunUpdater starts
 * the updater with Environment and has Finish wait for it. ExpectRecord reads the last-run JSON
 * from a state folder beside the server folder. TearDown kills leftover processes and fails the
 * test on any sanitizer report.
 */
#include "HeadlessRunFixture.h"

#include "Polling.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

using namespace std::chrono_literals;

namespace {

// A run that does not end within this is a hang: every case here ends in a few seconds.
constexpr int RunLimitMs = 30000;

} // namespace

const QString E2e::BoxNotShown = QStringLiteral("No display, box not shown: ");
const QString E2e::UpdateErrorText =
    QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: ");

void HeadlessRunFixture::TearDown()
{
    FSetup.KillRecordedProcesses();
    const QStringList reports = FSetup.SanitizerReports();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
}

QString HeadlessRunFixture::StateFolder() const
{
    // cleanPath folds the "..", so the state folder sits beside the server folder: ".../w/server"
    // gives ".../w/state".
    return QDir::cleanPath(FSetup.ServerFolder() + "/../state");
}

QString HeadlessRunFixture::RecordPath() const
{
    return StateFolder() + "/ClientUpdater/LastRun.json";
}

QProcessEnvironment HeadlessRunFixture::Environment() const
{
    QProcessEnvironment environment = FSetup.HeadlessEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), StateFolder());
    // Inserted last, so a test's extra variables override both the headless ones and
    // XDG_STATE_HOME.
    environment.insert(FExtraEnvironment);
    return environment;
}

void HeadlessRunFixture::StartServerAndLayOut(const QString& AUpdateKind,
                                              const QByteArray& AExtraConfig, bool ACorba)
{
    QString error;
    const QString config =
        FSetup.WriteServerConfig(AUpdateKind, FSetup.ShareFolder(), {}, AExtraConfig);
    // A fatal failure here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(
        FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile(), 0, ACorba), error))
        << error.toStdString();
    if (!ACorba) {
        LayOut(TDemoSetup::SettingsFor(FServer.Port()));
        return;
    }
    // With CORBA the settings need the CORBA port, so it must be known before LayOut.
    ASSERT_GT(FServer.CorbaPort(), 0);
    LayOut(TDemoSetup::CorbaSettingsFor(FServer.CorbaPort()));
    FSetup.InstallCorbaLibrary();
}

void HeadlessRunFixture::LayOut(const QByteArray& ASettings)
{
    FSetup.LayOutDistribution(ASettings);
    FSetup.LayOutInstallation(ASettings, QStringLiteral(UPDATER_EXE));
}

void HeadlessRunFixture::StartUpdater(QProcess& AProcess, const QStringList& AArguments) const
{
    AProcess.setProcessEnvironment(Environment());
    AProcess.start(FSetup.ProgramFile(QStringLiteral("updater.exe")), AArguments);
    ASSERT_TRUE(AProcess.waitForStarted());
}

E2e::TRun HeadlessRunFixture::Finish(QProcess& AProcess)
{
    E2e::TRun run;
    run.Finished = AProcess.waitForFinished(RunLimitMs);
    // On timeout the run is killed and reaped, so no hung updater outlives the test.
    if (!run.Finished) {
        AProcess.kill();
        AProcess.waitForFinished();
    }
    // A crash or the kill above gives -1 rather than a misleading exit code.
    run.ExitCode = AProcess.exitStatus() == QProcess::NormalExit ? AProcess.exitCode() : -1;
    // Read after the end, so the text holds everything the run wrote.
    run.Err = QString::fromLocal8Bit(AProcess.readAllStandardError());
    return run;
}

E2e::TRun HeadlessRunFixture::RunUpdater(const QStringList& AArguments) const
{
    QProcess process;
    StartUpdater(process, AArguments);
    return Finish(process);
}

QByteArray HeadlessRunFixture::RecordBytes() const
{
    QFile file(RecordPath());
    // No record file gives empty bytes and an empty JSON object, so ExpectRecord's -1 defaults
    // fail against any real code.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QJsonObject HeadlessRunFixture::LastRunRecord() const
{
    return QJsonDocument::fromJson(RecordBytes()).object();
}

void HeadlessRunFixture::ExpectRecord(const QString& AOutcome, int AExitCode, int ACopied,
                                      int ADeleted) const
{
    const QJsonObject record = LastRunRecord();
    EXPECT_EQ(record.value("outcome").toString(), AOutcome);
    EXPECT_EQ(record.value("exit_code").toInt(-1), AExitCode);
    EXPECT_EQ(record.value("copied").toInt(-1), ACopied);
    EXPECT_EQ(record.value("deleted").toInt(-1), ADeleted);
    EXPECT_FALSE(record.value("time").toString().isEmpty());
    EXPECT_FALSE(record.value("updater_version").toString().isEmpty());
}

void HeadlessRunFixture::ExpectClientRestartedWith(const QStringList& AArguments) const
{
    // Waits up to 20 s for a start with "/AFTERUPDATE", then compares the full argument list of
    // the first such start.
    ASSERT_TRUE(E2e::WaitUntil(
        [&] { return !FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty(); }, 20s))
        << FSetup.BootLogLines().join('\n').toStdString();
    EXPECT_EQ(RecordArguments(FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).first()),
              AArguments);
}
