// refserver: the reference application server.
//
//   refserver [--config <file.ini>] [--port <n>] [--corba-port <n>] [--log <file>]
//             | --help | --version
//
// Without --config the demo configuration is used: the installed one (share/clientupdater/
// refserver beside the program's bin folder) when there is one, else the one beside the sources.
// --port, --corba-port and --log override the config file; port 0 takes a free port. The first line
// on stdout is "listening on 127.0.0.1:<port>"; with the CORBA front-end the second, written with
// it, "corba listening on 127.0.0.1:<port>"; then one line per request. SIGINT, SIGTERM or SIGHUP
// stop it.

#include "RefServer.h"
#include "RefServerCorba.h"

#include "common/Exceptions.h"
#include "platform/AllocatorTuning.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The name the program was started by: the build's "refserver" or an installed name.
const char* ProgramName = "refserver";

void PrintUsageLine(std::FILE* AStream)
{
    std::fprintf(AStream,
                 "Usage: %s [--config <file.ini>] [--port <n>] [--corba-port <n>] [--log <file>]\n",
                 ProgramName);
}

const char Help[] =
    "\n"
    "The reference application server of the client updater, for development, demonstrations\n"
    "and tests. It speaks the client's HTTP wire form on 127.0.0.1 only: the session tasks,\n"
    "background jobs, the resource description and the file tasks compare_files and get_file\n"
    "over a distribution folder. With --corba-port it serves the same over IIOP as well.\n"
    "\n"
    "Options:\n"
    "  --config <file.ini>  the configuration (default: the demo configuration)\n"
    "  --port <n>           the port, overriding the configuration (0: a free port)\n"
    "  --corba-port <n>     serve the CORBA objects SessionProvider, DataSetProvider and\n"
    "                       TransactEngine on this port as well (0: a free port)\n"
    "  --log <file>         the request log file, overriding the configuration\n"
    "  --help               show this text and exit\n"
    "  --version            show the program's version and exit\n"
    "\n"
    "The first line on standard output is \"listening on 127.0.0.1:<port>\"; then one line per\n"
    "request. SIGINT, SIGTERM or SIGHUP stop the server.\n";

int Usage(const char* AError)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, AError);
    PrintUsageLine(stderr);
    return 2;
}

// The answer to "--help" or "--version", whichever comes first; -1 when neither is given.
int AnswerInformationOption(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsageLine(stdout);
            std::fputs(Help, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", ProgramName, REFSERVER_VERSION);
            return 0;
        }
    }
    return -1;
}

// The installed demo configuration when the program runs from an installation, else the one
// beside the sources.
QString DefaultConfigFile()
{
    const QFileInfo program(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    const QFileInfo installed(
        program.dir().filePath(QStringLiteral("../share/clientupdater/refserver/refserver.ini")));
    if (installed.isFile())
        return installed.canonicalFilePath();
    return QStringLiteral(REFSERVER_DEMO_CONFIG);
}

} // namespace

int main(int argc, char* argv[])
{
    // Every get_file answer passes through several buffers of a few hundred kilobytes (the
    // base64 text, its UTF-16 and UTF-8 copies, the serialised answer). With glibc's default
    // thresholds each of them is a fresh mapping or lies at the top of a heap that is given back
    // after the request, so every answer faults its pages in anew; that cost the server about
    // three times the CPU time of the work itself. Buffers this size stay in the heaps instead.
    TuneAllocatorForLargeBuffers();

    if (argc > 0 && argv[0][0] != '\0') {
        const char* slash = std::strrchr(argv[0], '/');
        ProgramName = slash ? slash + 1 : argv[0];
    }
    if (const int answered = AnswerInformationOption(argc, argv); answered >= 0)
        return answered;

    QString configFile = DefaultConfigFile();
    QString portText;
    QString corbaPortText;
    QString logFile;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QString* target = arg == u"--config"       ? &configFile
                          : arg == u"--port"       ? &portText
                          : arg == u"--corba-port" ? &corbaPortText
                          : arg == u"--log"        ? &logFile
                                                   : nullptr;
        if (!target)
            return Usage("unknown argument");
        if (++i == argc)
            return Usage("missing value");
        *target = QString::fromLocal8Bit(argv[i]);
    }

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        TRefServerConfig config = TRefServerConfig::Load(configFile);
        if (!portText.isEmpty()) {
            bool ok = false;
            config.Port = portText.toInt(&ok);
            if (!ok || config.Port < 0 || config.Port > 65535)
                return Usage("--port needs a number from 0 to 65535");
        }
        if (!corbaPortText.isEmpty()) {
            bool ok = false;
            config.CorbaPort = corbaPortText.toInt(&ok);
            if (!ok || config.CorbaPort < 0 || config.CorbaPort > 65535)
                return Usage("--corba-port needs a number from 0 to 65535");
        }
        if (!logFile.isEmpty())
            config.LogFile = logFile;
        const int corbaPort = config.CorbaPort;
        const int port = config.Port;
        auto log = std::make_shared<TRefServerLog>(config.LogFile, true);
        TRefServer server(std::move(config), log);
        const int bound = server.Start(port);
        TRefCorbaFrontEnd corba(server.Core());
        QByteArray ready = QByteArray("listening on 127.0.0.1:") + QByteArray::number(bound) + '\n';
        if (corbaPort >= 0)
            ready += QByteArray("corba listening on 127.0.0.1:") +
                     QByteArray::number(corba.Start(corbaPort)) + '\n';
        std::fwrite(ready.constData(), 1, size_t(ready.size()), stdout);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        corba.Stop();
        server.Stop();
        return 0;
    } catch (const Exception& E) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, E.what());
        return 1;
    }
}
