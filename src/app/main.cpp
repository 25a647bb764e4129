// updater.exe: the client's updater and launcher.
//
// The entry point runs the module initialisation (the switch list, the arguments of the
// application object, the program's dialogs as the user interaction, the server-error handlers),
// calls TMainForm::Start, which is the whole life of the process, and runs the module
// finalisation. An error that leaves Start is shown with its class and message and ends the
// process with exit code 1. "--help" and "--version" are answered on standard output before
// anything else happens. "--dry-run" (with "--json" for a JSON document) runs the dry run
// (DryRun.h) instead of Start, with its own exit codes and no last-run record. "--no-start" runs
// the unattended update without starting the client; "--rollback" puts back the kept previous
// release (HealthCheck.h). "--show-settings" and "--reset-settings" show or remove this user's
// stored update settings (StoredSettings.h) and end.

#include "app/ApplicationObject.h"
#include "app/DialogUserInteraction.h"
#include "app/DryRun.h"
#include "app/HealthCheck.h"
#include "app/MainForm.h"
#include "app/RunUpdate.h"
#include "app/StartError.h"
#include "app/StartupEnvironment.h"
#include "app/StoredSettings.h"
#include "app/UpdaterMutex.h"
#include "common/Exceptions.h"
#include "common/FileVersionInfo.h"
#include "common/SafeText.h"
#include "platform/AllocatorTuning.h"
#include "runtime/ApplicationClose.h"
#include "runtime/CommandLine.h"
#include "runtime/RunReport.h"
#include "runtime/RunSyslog.h"
#include "server/NServerHandlers.h"

#include <cstdio>
#include <cstring>

namespace {

const char DryRunOption[] = "--dry-run";
const char JsonOption[] = "--json";
const char NoStartOption[] = "--no-start";
const char RollbackOption[] = "--rollback";
const char ShowSettingsOption[] = "--show-settings";
const char ResetSettingsOption[] = "--reset-settings";

const char Usage[] =
    "Usage: updater.exe [switches]\n"
    "\n"
    "Brings the client's files in its program folder up to date from a shared folder or from\n"
    "the application server, then starts the client again when the client asked for it.\n"
    "Without /UPDATEMODE the update settings window is shown.\n"
    "\n"
    "Switches (letter case does not matter):\n"
    "  /UPDATEMODE              update unattended, then start MainController.exe again\n"
    "  /ROOTPROCESS:<pid>       wait for that process to end before updating (0: no wait)\n"
    "  /UPDATESHAREPATH:<path>  the shared folder of update kind 4\n"
    "  /INI:<file>              the connection settings file (default: Vyr2Clnt.ini beside\n"
    "                           the program)\n"
    "  /PREFIX:<text>           names the instance, the registry key and the boot log\n"
    "  /REGNAME:<text>          joined into the registry key\n"
    "  /INSTANCE                do not wait for a running client before its restart\n"
    "\n"
    "  --no-start               update as /UPDATEMODE does, but never start the client and\n"
    "                           never show the settings window (a system-wide folder kept up\n"
    "                           to date by a timer)\n"
    "  --rollback               put back the previous release that an update kept in the\n"
    "                           program folder (HealthCheckSeconds in the settings file), and\n"
    "                           do nothing else\n"
    "  --dry-run                show what an update would change, and what would make it\n"
    "                           fail, without changing anything (see below)\n"
    "  --json                   with --dry-run: one JSON document instead of lines\n"
    "  --show-settings          show this user's stored update settings (update kind, shared\n"
    "                           folder, list of folders) and where they are kept, and exit\n"
    "  --reset-settings         remove this user's stored update settings, so that the next\n"
    "                           run starts from the defaults and the server's, and exit\n"
    "                           (4 while another updater of this user runs)\n"
    "  --help                   show this text and exit\n"
    "  --version                show the program's version and exit\n"
    "\n"
    "Without a display (no X server to open, no Wayland session, no platform asked for) the\n"
    "program runs headless on Qt's offscreen platform: a message box is not shown, its text\n"
    "goes to standard error and the boot log, and the run goes on with the box's default\n"
    "answer; the settings window is not shown.\n"
    "\n"
    "Exit codes:\n"
    "  0  the update succeeded, or there was nothing to update (or no update was asked for)\n"
    "  1  an error ended the start (a missing settings file, say)\n"
    "  2  the update failed and was rolled back (the client was started again)\n"
    "  3  the application server could not be reached, and no update followed (under\n"
    "     /UPDATEMODE without a display the client was started again)\n"
    "  4  another updater of this user is running; this one did nothing\n"
    "  5  the update was installed, but the restarted client failed its health check (it\n"
    "     ended within HealthCheckSeconds with a crash signal or an exit code other than 0):\n"
    "     the previous release was put back and its client started\n"
    "\n"
    "Exit codes of --rollback:\n"
    "  0  the previous release was put back\n"
    "  2  putting it back failed and was undone: the folder is as it was\n"
    "  6  no previous release is kept (none was, it was dropped after a passed health\n"
    "     check, or it was put back already)\n"
    "\n"
    "A dry run makes the update's plan as an update would and prints it, one line per file\n"
    "(add, replace or delete, its size, its name, the reason) and a summary. It then checks\n"
    "what would make that update fail, and prints one line \"problem  <path>  <reason>\" per\n"
    "problem after the plan: too little free space for the staged copies (their sizes plus\n"
    "1 MiB; a server tells no sizes, which a \"note\" line says), a folder the update writes\n"
    "in that this user cannot write (permissions, a read-only mount, chattr +i), a file to\n"
    "replace or delete that is immutable, a share file that cannot be read, a download cache\n"
    "that cannot be written. It changes nothing and writes no last-run record.\n"
    "\n"
    "Exit codes of a dry run:\n"
    "  0  nothing would change\n"
    "  2  files would change, and no problem was found\n"
    "  1  the update would fail on the problems listed, or an error ended the dry run\n"
    "  3  the application server could not be reached (the message on standard error)\n"
    "\n"
    "Signed releases: with the trust file /etc/ClientUpdater/trusted-keys (or the file\n"
    "CLIENTUPDATER_TRUST_FILE names) an update installs only a release signed by one of its\n"
    "minisign keys (ClientRelease.sha256 and its .minisig in the share or the server's\n"
    "distribution); anything else is refused with exit code 2.\n"
    "\n"
    "Every run ends by writing its last-run record, a JSON file (time, versions, update kind\n"
    "and source, files copied and deleted, outcome, exit code, error text, signed or not and\n"
    "the release):\n"
    "  $XDG_STATE_HOME/ClientUpdater/LastRun.json  (~/.local/state/... without XDG_STATE_HOME;\n"
    "                                              LastRun_<prefix>.json with /PREFIX)\n"
    "The record says \"running\" (with the process id) from the run's start to its end, and\n"
    "names the host, the user, the program folder, the source (the share, or the server's URL\n"
    "without credentials) and the transport (share, HTTP, HTTPS, CORBA). A second updater of\n"
    "the same user prints one line on standard error and leaves the record alone.\n"
    "Each run ends with one line to the system log (syslog, name updater.exe, id\n"
    "CLIENTUPDATER_RUN_END; journalctl -t updater.exe).\n"
    "The boot log: $XDG_DATA_HOME/ClientUpdater/ClientLog/VyrBoot.log.\n";

// The answer to "--help" or "--version", whichever comes first; -1 when neither is given.
int AnswerInformationOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            const QString version = TFileVersionInfo::GetExeVerStr(true);
            std::printf("updater.exe %s\n", version.isEmpty() ? "(no version information)"
                                                              : version.toUtf8().constData());
            return 0;
        }
    }
    return -1;
}

// Whether AOption is among the arguments, as a whole.
bool HasOption(int argc, char** argv, const char* AOption)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], AOption) == 0)
            return true;
    }
    return false;
}

// The switch list without the program's own options: they are no switch of the system, and the
// client started again must not get them. "--no-start" runs as "/UPDATEMODE" does.
QStringList SwitchesWithoutOptions(int argc, char** argv, bool ANoStart)
{
    QStringList switches;
    bool updateMode = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], DryRunOption) == 0 || std::strcmp(argv[i], JsonOption) == 0 ||
            std::strcmp(argv[i], NoStartOption) == 0 || std::strcmp(argv[i], RollbackOption) == 0 ||
            std::strcmp(argv[i], ShowSettingsOption) == 0 ||
            std::strcmp(argv[i], ResetSettingsOption) == 0)
            continue;
        const QString value = QString::fromLocal8Bit(argv[i]);
        updateMode =
            updateMode || value.compare(QLatin1String("/UPDATEMODE"), Qt::CaseInsensitive) == 0;
        switches.append(value);
    }
    if (ANoStart && !updateMode)
        switches.append(QStringLiteral("/UPDATEMODE"));
    return switches;
}

// The dry run and its exit code; an error is written to standard error (exit code 1).
int DryRunMain(bool AJson)
{
    int exitCode = StartErrorExitCode;
    try {
        exitCode = RunDryRun(AJson);
    } catch (const std::exception& E) {
        WriteErrorLine(StartErrorText(E));
    } catch (...) {
        std::fputs("Unknown error\n", stderr);
    }
    DoneProcessEnvironment();
    ReleaseUpdaterMutex();
    DoneApplication();
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything allocates: the downloads pass every part through buffers of a few hundred
    // kilobytes (see AllocatorTuning.h).
    TuneAllocatorForLargeBuffers();

    if (const int answered = AnswerInformationOption(argc, argv); answered >= 0)
        return answered;

    const bool dryRun = HasOption(argc, argv, DryRunOption);
    if (HasOption(argc, argv, JsonOption) && !dryRun) {
        std::fputs("updater.exe: --json is an option of --dry-run\n", stderr);
        return StartErrorExitCode;
    }

    const bool noStart = HasOption(argc, argv, NoStartOption);
    SetClientStartSuppressed(noStart);
    const bool rollback = HasOption(argc, argv, RollbackOption);
    if (rollback && (dryRun || noStart)) {
        std::fputs("updater.exe: --rollback goes without --dry-run and --no-start\n", stderr);
        return StartErrorExitCode;
    }
    SetRollbackRequested(rollback);

    // Module initialisation.
    ParseCommandLine(SwitchesWithoutOptions(argc, argv, noStart && !dryRun));
    SetApplicationArguments(argc, argv);
    // The server client and the engines reach the user through the program's dialogs.
    SetUserInteraction(std::make_shared<TDialogUserInteraction>());
    // The standard server-error handlers; the server's close-application error ends the program
    // on either path, with or without the settings window (ApplicationClose.h).
    RegisterStandardHandlers();
    SetCloseMainWindowProc(CloseApplication);

    if (dryRun)
        return DryRunMain(HasOption(argc, argv, JsonOption));
    // The stored settings are the registry's alone: no application object, no record.
    if (HasOption(argc, argv, ShowSettingsOption))
        return ShowStoredSettings();
    if (HasOption(argc, argv, ResetSettingsOption))
        return ResetStoredSettings();

    try {
        TMainForm::Start();
    } catch (const std::exception& E) {
        NoteRunOutcome(TRunOutcome::StartError, StartErrorText(E));
        ReportStartError(E);
    } catch (...) {
        const Exception unknown(QStringLiteral("Unknown error"));
        NoteRunOutcome(TRunOutcome::StartError, StartErrorText(unknown));
        ReportStartError(unknown);
    }
    // How the run ended, for the scripts and fleet tools that started it. A second updater
    // leaves the running one's record alone.
    NoteRunEnded();
    const int exitCode = RunOutcomeExitCode(RunReport().Outcome);
    if (RunReport().Outcome != TRunOutcome::AnotherUpdater)
        WriteLastRunRecord(ClientExePath());
    WriteRunSyslogLine(RunReport());

    // Module finalisation.
    DoneProcessEnvironment();
    ReleaseUpdaterMutex();
    DoneApplication();
    return exitCode;
}
