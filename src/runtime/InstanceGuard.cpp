#include "runtime/InstanceGuard.h"

#include "platform/NamedMutex.h"
#include "platform/UserTempFolder.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "runtime/SessionEndHandler.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <memory>

namespace {

const QByteArray ActivateLine = QByteArrayLiteral("ACTIVATE");
// A peer that sends this much without a line break is not speaking our protocol.
constexpr qint64 MaxPendingBytes = 1024;
// Room for the socket path in sockaddr_un (108 bytes with the terminating zero), with a margin.
constexpr qsizetype MaxSocketPathBytes = 100;
// How long a probe of an existing socket, or a sender, waits for the other side.
constexpr int SocketWaitMs = 2000;

std::unique_ptr<QLocalServer> InstanceServer;
std::unique_ptr<TSessionEndHandler> SessionEndHandler;

void ServeConnection(QLocalSocket* ASocket)
{
    QObject::connect(ASocket, &QLocalSocket::disconnected, ASocket, &QObject::deleteLater);
    QObject::connect(ASocket, &QLocalSocket::readyRead, ASocket, [ASocket] {
        while (ASocket->canReadLine()) {
            if (ASocket->readLine(MaxPendingBytes).trimmed() == ActivateLine)
                ActivateApplication();
        }
        if (ASocket->bytesAvailable() > MaxPendingBytes)
            ASocket->abort();
    });
}

// Listens under ASocketName. A socket file whose listener has gone is taken over; a live
// listener is left alone.
std::unique_ptr<QLocalServer> ListenForInstanceMessage(const QString& ASocketName)
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(ASocketName)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError)
            return nullptr;
        QLocalSocket probe;
        probe.connectToServer(ASocketName);
        if (probe.waitForConnected(SocketWaitMs))
            return nullptr;
        QLocalServer::removeServer(ASocketName);
        if (!server->listen(ASocketName))
            return nullptr;
    }
    QLocalServer* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw] {
        while (QLocalSocket* socket = raw->nextPendingConnection())
            ServeConnection(socket);
    });
    return server;
}

} // namespace

QString MakeInstanceName(const QString& APrefix)
{
    QString name = AppName + QLatin1Char('_') + APrefix;
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Dravik Soft Mutex: ") + name;
}

QString InstanceSocketName(const QString& AInstanceName)
{
    const QString folder = UserTempFolder() + QLatin1Char('/');
    QString path = folder + TNamedMutex::LockFileName(AInstanceName) + QStringLiteral(".sock");
    if (QFile::encodeName(path).size() > MaxSocketPathBytes) {
        // A digest keeps long names apart within the room a socket path has.
        path = folder +
               QString::fromLatin1(
                   QCryptographicHash::hash(AInstanceName.toUtf8(), QCryptographicHash::Sha256)
                       .toHex()
                       .left(32)) +
               QStringLiteral(".sock");
    }
    return path;
}

void InitInstance()
{
    DoneInstance();
    InstanceName = MakeInstanceName(Prefix);
    const QString socketName = InstanceSocketName(InstanceName);
    InstanceServer = ListenForInstanceMessage(socketName);
    // A note for whoever runs the program, not an event of the run: the boot log keeps to those.
    if (!InstanceServer)
        std::fprintf(stderr, "Instance message is not available: %s\n",
                     QFile::encodeName(socketName).constData());
    SessionEndHandler = std::make_unique<TSessionEndHandler>();
}

void DoneInstance()
{
    SessionEndHandler.reset();
    InstanceServer.reset();
    InstanceName.clear();
}

bool IsInstanceRunning()
{
    if (HasSwitch(QStringLiteral("/INSTANCE")))
        return false;
    return TNamedMutex::IsHeld(InstanceName);
}

void ActivateApplication()
{
    QPointer<QWidget> target = QApplication::activeWindow();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (!window->isVisible())
            continue;
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        if (!target)
            target = window;
    }
    if (target)
        target->activateWindow();
}

bool SendInstanceMessage(const QString& AInstanceName)
{
    QLocalSocket socket;
    socket.connectToServer(InstanceSocketName(AInstanceName));
    if (!socket.waitForConnected(SocketWaitMs))
        return false;
    socket.write(ActivateLine + '\n');
    const bool written = socket.waitForBytesWritten(SocketWaitMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}
