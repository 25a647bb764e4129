#pragma once

// The fixture of the tests that run the built "updater.exe" without a display, as a scheduled
// job, an ssh session or a login script starts it: no DISPLAY, no platform asked for. Each run
// is a separate process against the reference server on a free loopback port, in a world of its
// own (DemoSetup.h); its last-run record goes to a state folder of the test's own.
//
// TearDown kills whatever a failed test left running and fails the test when a sanitizer build
// of a program wrote a report.

#include "DemoSetup.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace E2e {

// The line a box that nobody could see leaves on standard error and in the boot log, before its
// text.
extern const QString BoxNotShown;
// The start of the text of an update's error box.
extern const QString UpdateErrorText;

struct TRun
{
    bool Finished = false;
    int ExitCode = -1;
    QString Err;
};

} // namespace E2e

class HeadlessRunFixture : public ::testing::Test
{
protected:
    void TearDown() override;

    QString StateFolder() const;
    QString RecordPath() const;
    // The test's world without any display: the environment of a job started by cron or ssh.
    QProcessEnvironment Environment() const;

    // The reference server handing out AUpdateKind with the share (and AExtraConfig), and the
    // standard world around its port. With ACorba the settings name the server's CORBA front-end
    // and the installation carries the server-interface library that talks CORBA.
    void StartServerAndLayOut(const QString& AUpdateKind = QStringLiteral("1"),
                              const QByteArray& AExtraConfig = {}, bool ACorba = false);
    void LayOut(const QByteArray& ASettings);

    void StartUpdater(QProcess& AProcess, const QStringList& AArguments) const;
    // Waits for the run's end (kills a run that hangs) and takes its exit code and stderr.
    static E2e::TRun Finish(QProcess& AProcess);
    E2e::TRun RunUpdater(const QStringList& AArguments) const;

    QJsonObject LastRunRecord() const;
    // The record file's bytes as they are (empty when there is none).
    QByteArray RecordBytes() const;
    // The record's outcome, exit code and counts; its time and version are there.
    void ExpectRecord(const QString& AOutcome, int AExitCode, int ACopied, int ADeleted) const;
    // The client the updater started again; its arguments carry nothing of the platform.
    void ExpectClientRestartedWith(const QStringList& AArguments) const;

    QString LogText() const { return FSetup.BootLogLines().join('\n'); }

    TDemoSetup FSetup;
    // Set in the runs' environment besides the test's world.
    QProcessEnvironment FExtraEnvironment;
    TRefServerHarness FServer;
};
