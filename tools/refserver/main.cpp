// refserver: the reference application server.
//
//   refserver [--config <file.ini>] [--port <n>] [--log <file>]
//
// Without --config the demo configuration beside the sources is used. --port and --log override
// the config file; --port 0 takes a free port. The first line on stdout is
// "listening on 127.0.0.1:<port>"; then one line per request. SIGINT, SIGTERM or SIGHUP stop it.

#include "RefServer.h"

#include "common/Exceptions.h"
#include "platform/AllocatorTuning.h"

#include <QStringList>
#include <csignal>
#include <cstdio>

namespace {

int Usage(const char* AError)
{
    std::fprintf(stderr,
                 "refserver: %s\nusage: refserver [--config <file.ini>] [--port <n>] "
                 "[--log <file>]\n",
                 AError);
    return 2;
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

    QString configFile = QStringLiteral(REFSERVER_DEMO_CONFIG);
    QString portText;
    QString logFile;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QString* target = arg == u"--config" ? &configFile
                          : arg == u"--port" ? &portText
                          : arg == u"--log"  ? &logFile
                                             : nullptr;
        if (!target)
            return Usage(arg == u"--help" ? "help" : "unknown argument");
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
        if (!logFile.isEmpty())
            config.LogFile = logFile;
        const int port = config.Port;
        auto log = std::make_shared<TRefServerLog>(config.LogFile, true);
        TRefServer server(std::move(config), log);
        const int bound = server.Start(port);
        std::printf("listening on 127.0.0.1:%d\n", bound);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
        return 0;
    } catch (const Exception& E) {
        std::fprintf(stderr, "refserver: %s\n", E.what());
        return 1;
    }
}
