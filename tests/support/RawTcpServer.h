#pragma once

// A bare TCP server on 127.0.0.1 for failures no well-behaved HTTP server produces: for each
// connection it reads the request head (up to the blank line), writes a fixed reply, and then
// either closes the connection or resets it (RST instead of an orderly close).

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

class RawTcpServer
{
public:
    enum class TEnding { Close, Reset };

    RawTcpServer(const QByteArray& AReply, TEnding AEnding);
    ~RawTcpServer();
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;

    int Port() const { return FPort; }
    QString Url(const QString& APath = QStringLiteral("/")) const;
    int ConnectionCount() const { return FConnections.load(); }

private:
    void Run();

    QByteArray FReply;
    TEnding FEnding;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FConnections{0};
    std::thread FThread;
};
