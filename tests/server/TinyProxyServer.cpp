#include "TinyProxyServer.h"

#include "support/LoopbackHttpServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int StartAttempts = 3;
constexpr int StartTimeoutMs = 10000;

bool Accepts(int APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(APort));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

QString TinyProxyServer::ProgramPath()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            QStringLiteral("tinyproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    return path;
}

TinyProxyServer::TinyProxyServer(const QString& AUser, const QString& APassword)
{
    if (!FFolder.isValid())
        throw std::runtime_error("cannot create a folder for tinyproxy");
    // The free port is found before tinyproxy binds it: another program may take it between,
    // so a failed start is tried again on another port.
    for (int attempt = 0; attempt < StartAttempts; ++attempt)
        if (TryStart(AUser, APassword))
            return;
    throw std::runtime_error("tinyproxy did not start:\n" + Log().toStdString());
}

TinyProxyServer::~TinyProxyServer()
{
    Stop();
}

bool TinyProxyServer::TryStart(const QString& AUser, const QString& APassword)
{
    FPort = UnusedLoopbackPort();
    QString config = QStringLiteral("Port %1\n"
                                    "Listen 127.0.0.1\n"
                                    "Timeout 30\n"
                                    "MaxClients 20\n"
                                    "LogLevel Info\n"
                                    "LogFile \"%2\"\n"
                                    "Allow 127.0.0.1\n")
                         .arg(FPort)
                         .arg(FFolder.filePath(QStringLiteral("tinyproxy.log")));
    if (!AUser.isEmpty())
        config += QStringLiteral("BasicAuth %1 %2\n").arg(AUser, APassword);
    const QString configPath = FFolder.filePath(QStringLiteral("tinyproxy.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(config.toUtf8()) != config.toUtf8().size())
        throw std::runtime_error("cannot write the tinyproxy configuration");
    file.close();

    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.setStandardOutputFile(FFolder.filePath(QStringLiteral("output.log")),
                                   QIODevice::Append);
    FProcess.start(ProgramPath(), {QStringLiteral("-d"), QStringLiteral("-c"), configPath});
    if (!FProcess.waitForStarted(StartTimeoutMs))
        return false;
    const QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (FProcess.state() != QProcess::Running) {
            FProcess.waitForFinished(0);
            return false;
        }
        if (Accepts(FPort))
            return true;
        QThread::msleep(10);
    }
    Stop();
    return false;
}

void TinyProxyServer::Stop()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

QString TinyProxyServer::Log() const
{
    QString log;
    for (const char* name : {"output.log", "tinyproxy.log"}) {
        QFile file(FFolder.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(file.readAll());
    }
    return log;
}
