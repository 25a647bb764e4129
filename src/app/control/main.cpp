// updater.exe: the client's updater and launcher.
//
// The entry point runs the module initialisation (the switch list, the arguments of the
// application object, the server-error handlers), calls TMainForm::Start, which is the whole life
// of the process, and runs the module finalisation. An error that leaves Start is shown with its
// class and message and ends the process with exit code 1. "--help" and "--version" are answered on
// standard output before anything else happens.

#include "app/ApplicationClose.h"
#include "app/CommandLine.h"
#include "app/control/ApplicationObject.h"
#include "app/control/MainForm.h"
#include "app/control/StartError.h"
#include "app/control/StartupEnvironment.h"
#include "app/control/UpdaterMutex.h"
#include "common/Exceptions.h"
#include "common/FileVersionInfo.h"
#include "platform/AllocatorTuning.h"
#include "server/NServerHandlers.h"

#include <cstdio>
#include <cstring>

namespace {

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
    "  --help                   show this text and exit\n"
    "  --version                show the program's version and exit\n";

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

} // namespace

int main(int argc, char** argv)
{
    // Before anything allocates: the downloads pass every part through buffers of a few hundred
    // kilobytes (see AllocatorTuning.h).
    TuneAllocatorForLargeBuffers();

    if (const int answered = AnswerInformationOption(argc, argv); answered >= 0)
        return answered;

    // Module initialisation.
    ParseCommandLine(argc, argv);
    SetApplicationArguments(argc, argv);
    // The standard server-error handlers; the server's close-application error ends the program
    // on either path, with or without the settings window (ApplicationClose.h).
    RegisterStandardHandlers();
    SetCloseMainWindowProc(CloseApplication);

    int exitCode = 0;
    try {
        TMainForm::Start();
    } catch (const std::exception& E) {
        exitCode = ReportStartError(E);
    } catch (...) {
        exitCode = ReportStartError(Exception(QStringLiteral("Unknown error")));
    }

    // Module finalisation.
    DoneProcessEnvironment();
    ReleaseUpdaterMutex();
    DoneApplication();
    return exitCode;
}
