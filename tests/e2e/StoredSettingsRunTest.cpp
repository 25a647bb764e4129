// "updater.exe --show-settings" and "--reset-settings", run as an administrator runs them: what
// the user's runs stored (the server's update kind and shared folder after an update), its
// removal, and no removal while another updater of the user runs.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"

#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using E2e::TRun;

const QString ShowSettings = QStringLiteral("--show-settings");
const QString ResetSettings = QStringLiteral("--reset-settings");

class StoredSettingsRunTest : public HeadlessRunFixture
{
protected:
    // Runs the program with AArguments; its standard output and the run.
    TRun RunWithOutput(const QStringList& AArguments, QString& AOut) const
    {
        QProcess process;
        StartUpdater(process, AArguments);
        const TRun run = Finish(process);
        AOut = QString::fromUtf8(process.readAllStandardOutput());
        return run;
    }

    // The value lines of --show-settings (after the registry line).
    QStringList ShownValues() const
    {
        QString out;
        const TRun run = RunWithOutput({ShowSettings}, out);
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(lines.isEmpty());
        if (!lines.isEmpty()) {
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Registry: ")) &&
                        lines.first().endsWith(QStringLiteral("\\Updater")))
                << lines.first().toStdString();
            lines.removeFirst();
        }
        return lines;
    }
};

TEST_F(StoredSettingsRunTest, ShowsWhatARunStoredAndResetRemovesIt)
{
    // The server's kind 2 differs from the default (1), so the run stores it.
    StartServerAndLayOut(QStringLiteral("2"),
                         "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + '\n');
    const QStringList nothing{"UpdateKind: (not stored)", "ServerUpdateKind: (not stored)",
                              "Path: (not stored)", "ExPathes: (not stored)"};
    EXPECT_EQ(ShownValues(), nothing);

    // An update stores what the server handed out: its kind and its shared folder.
    const TRun update = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_EQ(update.ExitCode, 0) << update.Err.toStdString();
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
    const QStringList stored = ShownValues();
    EXPECT_TRUE(stored.contains(QStringLiteral("ServerUpdateKind: 2 (the application server)")))
        << stored.join('\n').toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral("Path: ") + FSetup.ShareFolder()))
        << stored.join('\n').toStdString();

    QString out;
    const TRun reset = RunWithOutput({ResetSettings}, out);
    EXPECT_EQ(reset.ExitCode, 0) << reset.Err.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("The stored update settings of this user are "
                                              "removed: HKEY_CURRENT_USER\\")))
        << out.toStdString();
    EXPECT_EQ(ShownValues(), nothing);
    // Neither option is a run: no record of its own.
    EXPECT_EQ(LastRunRecord().value("outcome").toString(), QStringLiteral("updated"));
}

TEST_F(StoredSettingsRunTest, ResetWaitsForNoUpdaterAndRemovesNothingWhileOneRuns)
{
    StartServerAndLayOut();
    ASSERT_EQ(RunUpdater({QStringLiteral("/UPDATEMODE")}).ExitCode, 0);
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
    const QStringList stored = ShownValues();

    QProcess client;
    client.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(client.waitForStarted());
    QProcess first;
    StartUpdater(first, {QStringLiteral("/UPDATEMODE"),
                         QStringLiteral("/ROOTPROCESS:") + QString::number(client.processId())});
    // It runs, and holds the updater's lock, once its record says so.
    ASSERT_TRUE(E2e::WaitUntil(
        [&] {
            const QJsonObject record = LastRunRecord();
            return record.value("outcome").toString() == QStringLiteral("running") &&
                   record.value("pid").toInteger() == first.processId();
        },
        20s));

    QString out;
    const TRun reset = RunWithOutput({ResetSettings}, out);
    EXPECT_EQ(reset.ExitCode, 4);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_EQ(reset.Err, QStringLiteral("Another updater of this user is running (process %1); "
                                        "this one does nothing\n")
                             .arg(first.processId()));
    client.kill();
    client.waitForFinished();
    EXPECT_EQ(Finish(first).ExitCode, 0);
    EXPECT_EQ(ShownValues(), stored);
    EXPECT_TRUE(E2e::WaitUntil(
        [&] { return FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).size() == 2; }, 20s));
}

} // namespace
