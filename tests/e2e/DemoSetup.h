#pragma once

// The world of one end-to-end test, in a temporary folder of its own:
//
//   program/          the client's program folder: the outdated installation
//   share/            the distribution on the shared folder
//   server/           the reference server's configuration and request log
//   config/ data/ cache/ runtime/
//                     XDG_CONFIG_HOME (registry), XDG_DATA_HOME (boot log), XDG_CACHE_HOME
//                     (download cache) and XDG_RUNTIME_DIR
//                     (named mutexes, private temporary folder) of every process of the test,
//                     so that tests running side by side share nothing
//   clients.jsonl     the records of every run of the demo client
//
// The standard distribution and installation (LayOutDistribution, LayOutInstallation):
//
//   file                share                 program (outdated)     after the update
//   MainController.exe  client 5.2           client 5.1, older      client 5.2
//   servintf.dll        demo library          the same, same time    untouched
//   Vyr2Clnt.ini        the server's URL      the same, same time    untouched
//   DemoReports.dll     new in 5.2            -                      added
//   LegacyReports.dll   -                     dropped in 5.2         deleted
//   updater.exe         -                     the program under test untouched (never updated
//                                                                    by itself)
//
// The built programs come from the compile definitions of the test target.

#include "support/RefServerHarness.h"
#include "support/TempFolder.h"

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/types.h>

class TDemoSetup final
{
public:
    TDemoSetup();

    QString ProgramFolder() const { return FFolder.PathOf(QStringLiteral("program")); }
    QString ShareFolder() const { return FFolder.PathOf(QStringLiteral("share")); }
    QString ServerFolder() const { return FFolder.PathOf(QStringLiteral("server")); }
    QString RecordFile() const { return FFolder.PathOf(QStringLiteral("clients.jsonl")); }
    QString BootLogFile() const;
    QString ProgramFile(const QString& AName) const { return ProgramFolder() + '/' + AName; }
    QString ShareFile(const QString& AName) const { return ShareFolder() + '/' + AName; }

    // The connection settings "Vyr2Clnt.ini" for the HTTP server on 127.0.0.1:APort.
    static QByteArray SettingsFor(int APort);
    // The same for the server's CORBA front-end on 127.0.0.1:ACorbaPort.
    static QByteArray CorbaSettingsFor(int ACorbaPort);
    // Puts the server-interface library that talks CORBA into program/ (the distribution keeps
    // the demo's).
    void InstallCorbaLibrary() const;

    // The distribution in share/, with ASettings as its "Vyr2Clnt.ini".
    void LayOutDistribution(const QByteArray& ASettings) const;
    // The outdated installation in program/, with AUpdaterProgram copied in as "updater.exe" and
    // ASettings as its "Vyr2Clnt.ini" (empty: none; equal settings get the share's time too).
    void LayOutInstallation(const QByteArray& ASettings, const QString& AUpdaterProgram) const;

    // Writes the reference server's configuration into server/: the demo one (users, metadata), the
    // resource description AResources (empty: the demo one), update kind AUpdateKind and shared
    // folder AShareFolder, then AExtraConfig as it stands: further keys of the section
    // "[resources]" (it comes last), then further sections such as "[distribution]". Returns the
    // file's path.
    QString WriteServerConfig(const QString& AUpdateKind, const QString& AShareFolder,
                              const QByteArray& AResources = {},
                              const QByteArray& AExtraConfig = {}) const;
    // The same in AFolder (made when missing), for a second server of the test.
    QString WriteServerConfigIn(const QString& AFolder, const QString& AUpdateKind,
                                const QString& AShareFolder, const QByteArray& AResources,
                                const QByteArray& AExtraConfig) const;
    QString ServerLogFile() const { return ServerFolder() + QStringLiteral("/refserver.log"); }

    // The environment of every process of the test: the X display ADisplay (xcb platform), the
    // XDG folders above, the demo client's record file, the sanitizers' report files and the
    // leak suppressions of lsan.supp; no developer mode, no Wayland.
    QProcessEnvironment Environment(const QString& ADisplay) const;
    // The same without any display: the world of a job started by cron or over ssh.
    QProcessEnvironment HeadlessEnvironment() const;
    // The reports that sanitizer builds of the programs wrote (one text per report file); empty
    // for a clean run and for builds without sanitizers.
    QStringList SanitizerReports() const;

    // The boot log lines without their date and time.
    QStringList BootLogLines() const;
    // The demo client's records, in the order written.
    QList<QJsonObject> Records() const;
    // The records of one event ("start", "updater", "exit").
    QList<QJsonObject> Records(const QString& AEvent) const;
    // The "start" records whose arguments include AArgument.
    QList<QJsonObject> StartsWith(const QString& AArgument) const;

    // Every process id the records name (clients and the updaters they started).
    QList<pid_t> RecordedProcesses() const;
    // Kills whatever of them a failed test left running.
    void KillRecordedProcesses() const;

private:
    TempFolder FFolder;
};

// The arguments of a record ("args").
QStringList RecordArguments(const QJsonObject& ARecord);
// Its "pid" (or another integer field).
pid_t RecordPid(const QJsonObject& ARecord, const QString& AField = QStringLiteral("pid"));

// Whether the process APid still runs: false once it has ended, also while it waits as a zombie
// for a parent that does not reap it.
bool IsProcessAlive(pid_t APid);

// The built reference server with its request log in ALogFile, on APort (a free port when 0), with
// its CORBA front-end when ACorba.
inline TRefServerLaunch ServerLaunch(const QString& ALogFile, int APort = 0, bool ACorba = false)
{
    TRefServerLaunch launch;
    launch.Program = QStringLiteral(REFSERVER_EXE);
    launch.LogFile = ALogFile;
    launch.Port = APort;
    launch.Corba = ACorba;
    return launch;
}
