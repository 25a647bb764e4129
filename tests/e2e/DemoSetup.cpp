/*
 * Builds a private folder tree for end-to-end runs and lays out two sides in it: a share holding
 * the newer distribution, and a program folder holding an older installation whose file times mark
 * what differs. It also writes client settings and reference-server configs, builds the
 * environment that points the started programs' XDG folders, record file and sanitizer reports
 * into the tree, and reads back what those programs leave. Callers construct it, call
 * LayOutDistribution before LayOutInstallation, start programs with Environment or
 * HeadlessEnvironment, then inspect Records, SanitizerReports or BootLogLines. Records parses the
 * record file as one JSON object per line; the event filters, pid helpers and
 * KillRecordedProcesses all build on it.
 */
#include "DemoSetup.h"

#include "platform/ProcessLauncher.h"
#include "support/BootLogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// The sanitizers add ".<pid>" to this name of their report files.
const QString SanitizerReportName = QStringLiteral("sanitizer");

// The time of the files that are equal on both sides, and the older time of the outdated client.
const std::filesystem::file_time_type DistributionTime =
    std::filesystem::file_time_type::clock::now() - 24h;
// Both times are fixed once at static initialisation. OutdatedTime is ten days before
// DistributionTime, which is one day before start-up.
const std::filesystem::file_time_type OutdatedTime = DistributionTime - 240h;

// The path goes through QFile::encodeName to match the file system's encoding. This overload of
// last_write_time throws std::filesystem::filesystem_error on failure.
void SetFileTime(const QString& AFile, std::filesystem::file_time_type ATime)
{
    std::filesystem::last_write_time(QFile::encodeName(AFile).toStdString(), ATime);
}

// The target is removed first because QFile::copy refuses to overwrite an existing file.
void CopyProgram(const QString& ASource, const QString& ATarget)
{
    // QFile::copy keeps the permission bits, so a program stays executable.
    QFile::remove(ATarget);
    if (!QFile::copy(ASource, ATarget))
        throw std::runtime_error("cannot copy " + ASource.toStdString() + " to " +
                                 ATarget.toStdString());
}

// WriteOnly truncates an existing file. A short write counts as a failure just like a failed open.
void WriteFile(const QString& AFile, const QByteArray& AContent)
{
    QFile file(AFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
        throw std::runtime_error("cannot write " + AFile.toStdString());
}

QByteArray ReadFile(const QString& AFile)
{
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + AFile.toStdString());
    return file.readAll();
}

} // namespace

// Owner-only permissions (0700) on the runtime folder match what the XDG base directory rules ask
// of XDG_RUNTIME_DIR, which Environment points there.
TDemoSetup::TDemoSetup()
{
    for (const char* folder : {"program", "share", "server", "config", "data"})
        FFolder.MakeFolder(QString::fromLatin1(folder));
    const QString runtime = FFolder.MakeFolder(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The path lies under "data", the folder Environment passes as XDG_DATA_HOME.
QString TDemoSetup::BootLogFile() const
{
    return FFolder.PathOf(QStringLiteral("data/ClientUpdater/ClientLog/VyrBoot.log"));
}

QByteArray TDemoSetup::SettingsFor(int APort)
{
    return "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:" + QByteArray::number(APort) +
           "/\n";
}

QByteArray TDemoSetup::CorbaSettingsFor(int ACorbaPort)
{
    return "[SERVER]\nServerMode=CORBA\n[CORBA]\nServer=127.0.0.1:" +
           QByteArray::number(ACorbaPort) + "\n";
}

// LayOutInstallation also copies servintf.dll into the program folder, replacing whatever is
// there, so this has to be called after it.
void TDemoSetup::InstallCorbaLibrary() const
{
    CopyProgram(QStringLiteral(CORBA_SERVINTF), ProgramFile(QStringLiteral("servintf.dll")));
}

// The share's settings, library and client all get DistributionTime. DemoReports.dll keeps the
// time of writing and exists only on this side.
void TDemoSetup::LayOutDistribution(const QByteArray& ASettings) const
{
    WriteFile(ShareFile(QStringLiteral("Vyr2Clnt.ini")), ASettings);
    SetFileTime(ShareFile(QStringLiteral("Vyr2Clnt.ini")), DistributionTime);
    CopyProgram(QStringLiteral(DEMO_SERVINTF), ShareFile(QStringLiteral("servintf.dll")));
    SetFileTime(ShareFile(QStringLiteral("servintf.dll")), DistributionTime);
    CopyProgram(QStringLiteral(DEMOCLIENT_EXE), ShareFile(QStringLiteral("MainController.exe")));
    SetFileTime(ShareFile(QStringLiteral("MainController.exe")), DistributionTime);
    WriteFile(ShareFile(QStringLiteral("DemoReports.dll")), "reports of client 5.2\n");
}

// The installed library is copied from the share and given the same time, so it is equal on both
// sides; the client and LegacyReports.dll carry OutdatedTime, and LegacyReports.dll exists only
// here.
void TDemoSetup::LayOutInstallation(const QByteArray& ASettings,
                                    const QString& AUpdaterProgram) const
{
    CopyProgram(AUpdaterProgram, ProgramFile(QStringLiteral("updater.exe")));
    CopyProgram(QStringLiteral(DEMOCLIENT_OLD_EXE),
                ProgramFile(QStringLiteral("MainController.exe")));
    SetFileTime(ProgramFile(QStringLiteral("MainController.exe")), OutdatedTime);
    CopyProgram(ShareFile(QStringLiteral("servintf.dll")),
                ProgramFile(QStringLiteral("servintf.dll")));
    SetFileTime(ProgramFile(QStringLiteral("servintf.dll")), DistributionTime);
    // With empty settings the program folder gets no Vyr2Clnt.ini at all.
    if (!ASettings.isEmpty()) {
        WriteFile(ProgramFile(QStringLiteral("Vyr2Clnt.ini")), ASettings);
        SetFileTime(ProgramFile(QStringLiteral("Vyr2Clnt.ini")), DistributionTime);
    }
    WriteFile(ProgramFile(QStringLiteral("LegacyReports.dll")), "reports of client 5.1\n");
    SetFileTime(ProgramFile(QStringLiteral("LegacyReports.dll")), OutdatedTime);
}

QString TDemoSetup::WriteServerConfig(const QString& AUpdateKind, const QString& AShareFolder,
                                      const QByteArray& AResources,
                                      const QByteArray& AExtraConfig) const
{
    return WriteServerConfigIn(ServerFolder(), AUpdateKind, AShareFolder, AResources, AExtraConfig);
}

QString TDemoSetup::WriteServerConfigIn(const QString& AFolder, const QString& AUpdateKind,
                                        const QString& AShareFolder, const QByteArray& AResources,
                                        const QByteArray& AExtraConfig) const
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(AFolder))
        throw std::runtime_error("cannot make " + AFolder.toStdString());
    const QString demo = QStringLiteral(REFSERVER_DEMO_DIR);
    WriteFile(AFolder + QStringLiteral("/resources.xml"),
              AResources.isEmpty() ? ReadFile(demo + QStringLiteral("/resources.xml"))
                                   : AResources);
    const QString config = AFolder + QStringLiteral("/refserver.ini");
    // AExtraConfig is appended raw after share_folder, so its lines fall into [resources] unless
    // it opens its own section.
    WriteFile(config, "[server]\n"
                      "port=0\n"
                      "log=refserver.log\n"
                      "require_trust_code=true\n"
                      "sessions_file=sessions.txt\n"
                      "[users]\n"
                      "nobody=\n"
                      "[resources]\n"
                      "description=resources.xml\n"
                      "update_type=" +
                          AUpdateKind.toUtf8() + "\nshare_folder=" + AShareFolder.toUtf8() + "\n" +
                          AExtraConfig);
    return config;
}

// The listed variables are removed so values from the caller's own environment cannot reach the
// programs. DISPLAY is always set, to an empty value when ADisplay is null.
QProcessEnvironment TDemoSetup::Environment(const QString& ADisplay) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "developer", "DEMOCLIENT_STAY", "DEMOCLIENT_UPDATE",
                             "DEMOCLIENT_SHARE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), ADisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FFolder.PathOf(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), FFolder.PathOf(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), FFolder.PathOf(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       FFolder.PathOf(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DEMOCLIENT_RECORD"), RecordFile());
    // Sanitizer builds (nothing changes for others): the programs write their reports to files
    // of the test, which SanitizerReports reads, because the exit code of a program started
    // detached is never seen; leaks of libraries outside the project are left out.
    const auto appendOption = [&environment](const QString& AName, const QString& AOption) {
        const QString options = environment.value(AName);
        environment.insert(AName, options.isEmpty() ? AOption : options + ':' + AOption);
    };
    // Each report then lands as "sanitizer.<pid>" in the root folder, the pattern that
    // SanitizerReports looks for.
    const QString reports = QStringLiteral("log_path=") + FFolder.PathOf(SanitizerReportName);
    appendOption(QStringLiteral("ASAN_OPTIONS"), reports);
    appendOption(QStringLiteral("UBSAN_OPTIONS"), reports);
    // Without the list of suppressions used, which a clean run would write as a report too.
    appendOption(QStringLiteral("LSAN_OPTIONS"),
                 QStringLiteral("suppressions=" E2E_LSAN_SUPPRESSIONS ":print_suppressions=0"));
    return environment;
}

// Unlike an empty DISPLAY, removing the variables leaves no display settings at all.
QProcessEnvironment TDemoSetup::HeadlessEnvironment() const
{
    QProcessEnvironment environment = Environment(QString());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Reads every file named "sanitizer.*" in the root folder; with no reports the list is empty.
QStringList TDemoSetup::SanitizerReports() const
{
    QStringList reports;
    const QDir folder(FFolder.Path());
    for (const QString& name :
         folder.entryList({SanitizerReportName + QStringLiteral(".*")}, QDir::Files))
        reports << QString::fromUtf8(ReadFile(folder.filePath(name)));
    return reports;
}

QStringList TDemoSetup::BootLogLines() const
{
    return BootLogCapture::ReadLines(BootLogFile());
}

// A missing record file yields an empty list, so polling callers simply see nothing yet.
QList<QJsonObject> TDemoSetup::Records() const
{
    QFile file(RecordFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> records;
    // Every record is one whole line, appended with one write.
    for (const QByteArray& line : file.readAll().split('\n')) {
        // This skips the empty piece after the final newline. A line that does not parse as a JSON
        // object becomes an empty QJsonObject.
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    }
    return records;
}

// Each call rereads the whole file, so repeated calls see records appended in the meantime.
QList<QJsonObject> TDemoSetup::Records(const QString& AEvent) const
{
    QList<QJsonObject> selected;
    for (const QJsonObject& record : Records()) {
        if (record.value(QStringLiteral("event")).toString() == AEvent)
            selected << record;
    }
    return selected;
}

// The argument has to match one whole recorded argument exactly, case included.
QList<QJsonObject> TDemoSetup::StartsWith(const QString& AArgument) const
{
    QList<QJsonObject> selected;
    for (const QJsonObject& record : Records(QStringLiteral("start"))) {
        if (RecordArguments(record).contains(AArgument))
            selected << record;
    }
    return selected;
}

// Pids come from both pid and updater_pid, in order of first appearance and without duplicates; a
// missing field reads as 0 and is skipped.
QList<pid_t> TDemoSetup::RecordedProcesses() const
{
    QList<pid_t> processes;
    for (const QJsonObject& record : Records()) {
        for (const QString& field : {QStringLiteral("pid"), QStringLiteral("updater_pid")}) {
            const pid_t pid = RecordPid(record, field);
            if (pid > 0 && !processes.contains(pid))
                processes << pid;
        }
    }
    return processes;
}

// Only processes that IsProcessAlive reports as running are signalled.
void TDemoSetup::KillRecordedProcesses() const
{
    for (const pid_t pid : RecordedProcesses()) {
        if (IsProcessAlive(pid))
            ::kill(pid, SIGKILL);
    }
}

// A missing "args" gives an empty list; entries that are not strings become empty strings.
QStringList RecordArguments(const QJsonObject& ARecord)
{
    QStringList arguments;
    for (const QJsonValue& value : ARecord.value(QStringLiteral("args")).toArray())
        arguments << value.toString();
    return arguments;
}

// A missing or non-numeric field gives 0.
pid_t RecordPid(const QJsonObject& ARecord, const QString& AField)
{
    return static_cast<pid_t>(ARecord.value(AField).toInteger());
}

// Wait(0) returns TimedOut only when the process has not ended yet.
bool IsProcessAlive(pid_t APid)
{
    // A pidfd reports a zombie as ended, and a number no process has as not openable.
    return TProcessWaiter(APid).Wait(0) == TProcessWaitResult::TimedOut;
}
