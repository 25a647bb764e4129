#pragma once

// A bare TCP server on 127.0.0.1 for failures no well-behaved HTTP server produces: for each
// connection it reads the request head (up to the blank line), writes a fixed reply, and then
// either closes the connection or resets it (RST instead of an orderly close).
//
// With AAnswerFirstOnly, each connection stays open after the reply to its first request; the
// next request on it is read whole (head and Content-Length body) and then the connection ends
// without an answer, as a server does that dies while it runs the request.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

class RawTcpServer
{
public:
    enum class TEnding { Close, Reset };

    RawTcpServer(const QByteArray& AReply, TEnding AEnding, bool AAnswerFirstOnly = false);
    ~RawTcpServer();
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;

    int Port() const { return FPort; }
    QString Url(const QString& APath = QStringLiteral("/")) const;
    int ConnectionCount() const { return FConnections.load(); }
    // The requests read so far, answered or not.
    int RequestCount() const { return FRequests.load(); }

private:
    void Run();
    // Reads one request from AClient into ABuffer's front (head and body); false when the
    // connection ended or stayed silent first. What follows the request stays in ABuffer.
    bool ReadRequest(int AClient, QByteArray& ABuffer);

    QByteArray FReply;
    TEnding FEnding;
    bool FAnswerFirstOnly;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FConnections{0};
    std::atomic<int> FRequests{0};
    std::thread FThread;
};
