// MainController.exe (demo): stands in for the client program in the demo and in the end-to-end
// tests. It behaves towards the updater as the real client does, and records what it sees.
//
//   MainController.exe [switches...]
//
// The switches are the client's own; the program reads "/AFTERUPDATE" and "/PREFIX" and keeps
// every switch as given. What it does is told by the environment, so that its command line stays
// exactly what the updater built (the updater hands the environment on to the restarted client):
//
//   DEMOCLIENT_RECORD   file to append the records to; default "democlient.jsonl" beside the
//                       program file
//   DEMOCLIENT_STAY     seconds to stay alive before ending (default 0)
//   DEMOCLIENT_UPDATE   seconds: unless "/AFTERUPDATE" is given, start "updater.exe" beside the
//                       program file as the client does when its files are out of date (its own
//                       switches, "/ROOTPROCESS:<pid>", "/UPDATEMODE" and the engine's switch),
//                       then stay alive that many seconds (instead of DEMOCLIENT_STAY) and end
//   DEMOCLIENT_SHARE    the shared folder of the update: the engine's switch
//                       "/UPDATESHAREPATH:<folder>" is passed on to the updater
//   DEMOCLIENT_FAIL_VERSION  a version ("5.2.0.0"): a client of that version is a broken
//                       release, which fails right after its start record as DEMOCLIENT_FAIL
//                       says: "signal:<n>" ends it with signal n (the default: SIGABRT, which a
//                       sanitizer build leaves to the system, unlike SIGSEGV), "exit:<n>" with
//                       exit code n
//
// While it runs it holds the instance mutex of its prefix, as a running client does.
//
// Records: one JSON object per line, each written with one append, so that records of several
// processes sharing the file never mix:
//   {"event":"start","pid":..,"version":"5.2.0.0","args":[..],"time":".."}
//   {"event":"updater","pid":..,"updater_pid":..,"args":[..]}   an updater was started
//   {"event":"updater_failed","pid":..,"error":".."}              it could not be started
//   {"event":"exit","pid":..}                                     right before the end
//
// Exit code 0; 2 when the record file cannot be written (a broken release: see
// DEMOCLIENT_FAIL_VERSION).

#include "common/Exceptions.h"
#include "common/FileVersionInfo.h"
#include "platform/NamedMutex.h"
#include "platform/ProcessLauncher.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "runtime/InstanceGuard.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

QString ProgramFolder(const char* AArgv0)
{
    // argv[0] is the path the starter used; the updater starts the client by its full path.
    return QFileInfo(QString::fromLocal8Bit(AArgv0)).absolutePath();
}

QString RecordFile(const QString& AProgramFolder)
{
    const QString configured = qEnvironmentVariable("DEMOCLIENT_RECORD");
    return configured.isEmpty() ? AProgramFolder + QStringLiteral("/democlient.jsonl") : configured;
}

// The whole seconds held by the environment variable AName (0 for anything that is not a
// positive number); nothing when it is not set.
std::optional<int> SecondsFromEnvironment(const char* AName)
{
    const QByteArray text = qgetenv(AName);
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int seconds = text.toInt(&ok);
    return ok && seconds > 0 ? seconds : 0;
}

// Appends one record as one line with a single write on a file opened for appending, so that
// the line lands whole even when other processes append to the same file.
bool AppendRecord(const QString& AFile, QJsonObject ARecord)
{
    ARecord.insert(QStringLiteral("pid"), static_cast<qint64>(getpid()));
    const QByteArray line = QJsonDocument(ARecord).toJson(QJsonDocument::Compact) + '\n';
    const int handle = ::open(QFile::encodeName(AFile).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (handle < 0)
        return false;
    const ssize_t written = ::write(handle, line.constData(), static_cast<size_t>(line.size()));
    ::close(handle);
    return written == line.size();
}

void StayAlive(int ASeconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(ASeconds));
}

} // namespace

int main(int argc, char* argv[])
{
    ParseCommandLine(argc, argv);
    const QString folder = ProgramFolder(argv[0]);
    const QString record = RecordFile(folder);

    // Held until the process ends; the kernel lets it go however the process ends.
    TNamedMutex instance(MakeInstanceName(GetSwitchValue(QStringLiteral("/PREFIX"))));
    try {
        instance.Create();
    } catch (const Exception& E) {
        std::fprintf(stderr, "MainController (demo): instance mutex: %s\n", E.what());
    }

    const QStringList arguments = GetSwitchList();
    const QString version = TFileVersionInfo::GetExeVerStr(true);
    if (!AppendRecord(record, {{QStringLiteral("event"), QStringLiteral("start")},
                               {QStringLiteral("version"), version},
                               {QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
                               {QStringLiteral("time"),
                                QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}})) {
        std::fprintf(stderr, "MainController (demo): cannot write %s\n", qPrintable(record));
        return 2;
    }
    std::printf("MainController (demo) %s, pid %d: %s\n", qPrintable(version),
                static_cast<int>(getpid()),
                arguments.isEmpty() ? "(no switches)" : qPrintable(GetCommandLineText()));
    std::fflush(stdout);

    if (!version.isEmpty() && version == qEnvironmentVariable("DEMOCLIENT_FAIL_VERSION")) {
        const QString failure = qEnvironmentVariable("DEMOCLIENT_FAIL");
        if (failure.startsWith(QLatin1String("exit:")))
            return failure.mid(5).toInt();
        const int signal =
            failure.startsWith(QLatin1String("signal:")) ? failure.mid(7).toInt() : SIGABRT;
        // No core file in the program folder: the crash is the point, not its picture.
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }

    const std::optional<int> updateSeconds = SecondsFromEnvironment("DEMOCLIENT_UPDATE");
    int staySeconds = SecondsFromEnvironment("DEMOCLIENT_STAY").value_or(0);
    if (updateSeconds && !HasSwitch(QStringLiteral("/AFTERUPDATE"))) {
        // The command line the client builds for a new updater: its own switches, then its
        // process id, the unattended mode and the engine's switch.
        QStringList updaterArguments = arguments;
        updaterArguments << QStringLiteral("/ROOTPROCESS:") + QString::number(getpid())
                         << QStringLiteral("/UPDATEMODE");
        const QString share = qEnvironmentVariable("DEMOCLIENT_SHARE");
        if (!share.isEmpty())
            updaterArguments << QStringLiteral("/UPDATESHAREPATH:") + share;
        const QString updater = folder + QStringLiteral("/updater.exe");
        try {
            const pid_t updaterPid = StartDetachedProcess(updater, updaterArguments);
            AppendRecord(record,
                         {{QStringLiteral("event"), QStringLiteral("updater")},
                          {QStringLiteral("updater_pid"), static_cast<qint64>(updaterPid)},
                          {QStringLiteral("args"), QJsonArray::fromStringList(updaterArguments)}});
            std::printf("MainController (demo): started updater.exe, pid %d: %s\n",
                        static_cast<int>(updaterPid),
                        qPrintable(GetCommandLineText(updaterArguments)));
        } catch (const Exception& E) {
            AppendRecord(record, {{QStringLiteral("event"), QStringLiteral("updater_failed")},
                                  {QStringLiteral("error"), E.Message()}});
            std::fprintf(stderr, "MainController (demo): %s\n", E.what());
        }
        std::fflush(stdout);
        staySeconds = *updateSeconds;
    }

    StayAlive(staySeconds);
    AppendRecord(record, {{QStringLiteral("event"), QStringLiteral("exit")}});
    return 0;
}
