/*
 * Serves connections one at a time on a single background thread: the constructor binds the
 * listening socket and starts Run, which accepts a connection, reads from it, sends the fixed
 * reply and ends the connection before it accepts the next. FStopping is the destructor's only
 * signal to that thread, and the counters are atomics because tests read them from their own
 * thread. ReadRequest leaves unread bytes in the caller's buffer, so a second request on the same
 * connection can be read after the first.
 */
#include "RawTcpServer.h"

#include <stdexcept>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawTcpServer::RawTcpServer(const QByteArray& AReply, TEnding AEnding, bool AAnswerFirstOnly)
    : FReply(AReply), FEnding(AEnding), FAnswerFirstOnly(AAnswerFirstOnly)
{
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListener < 0)
        throw std::runtime_error("cannot create a socket");
    // The zeroed address leaves the port at 0, so bind takes an ephemeral port, and getsockname
    // then reads the chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(FListener, 16) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(FListener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    FPort = ntohs(address.sin_port);
    // The thread starts last, once FListener and FPort are set, because Run reads them.
    FThread = std::thread([this] { Run(); });
}

RawTcpServer::~RawTcpServer()
{
    // Run checks this flag between polls of at most 50 ms, but a connection in progress can hold
    // the thread for up to 2 s per silent read before the join returns.
    FStopping = true;
    if (FThread.joinable())
        FThread.join();
    ::close(FListener);
}

QString RawTcpServer::Url(const QString& APath) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(APath);
}

bool RawTcpServer::ReadRequest(int AClient, QByteArray& ABuffer)
{
    char chunk[4096];
    const auto readMore = [&] {
        pollfd reading{AClient, POLLIN, 0};
        if (::poll(&reading, 1, 2000) <= 0)
            return false;
        const ssize_t got = ::recv(AClient, chunk, sizeof(chunk), 0);
        if (got <= 0)
            return false;
        ABuffer.append(chunk, got);
        return true;
    };
    while (!ABuffer.contains("\r\n\r\n")) {
        if (!readMore())
            return false;
    }
    // Example: a 40-byte head ending in the blank line gives headEnd 40; with the line
    // "Content-Length: 12\r", mid(15) is " 12\r" and trimmed gives 12, so the loop below waits for
    // 52 bytes.
    const qsizetype headEnd = ABuffer.indexOf("\r\n\r\n") + 4;
    qsizetype bodySize = 0;
    for (const QByteArray& line : ABuffer.left(headEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            bodySize = line.mid(15).trimmed().toLongLong();
    }
    while (ABuffer.size() < headEnd + bodySize) {
        if (!readMore())
            return false;
    }
    // Only this request is consumed; the bytes of a following request stay at the front of
    // ABuffer.
    ABuffer.remove(0, headEnd + bodySize);
    ++FRequests;
    return true;
}

void RawTcpServer::Run()
{
    while (!FStopping) {
        pollfd waiting{FListener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(FListener, nullptr, nullptr);
        if (client < 0)
            continue;
        ++FConnections;
        if (FAnswerFirstOnly) {
            QByteArray pending;
            // The reply goes out only after a whole first request; the second request is read and
            // dropped, so the client sees its connection end without an answer.
            if (ReadRequest(client, pending)) {
                (void)::send(client, FReply.constData(), static_cast<size_t>(FReply.size()),
                             MSG_NOSIGNAL);
                (void)ReadRequest(client, pending);
            }
            if (FEnding == TEnding::Reset) {
                linger abortive{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
            }
            ::close(client);
            continue;
        }
        QByteArray head;
        char buffer[4096];
        // Only the head is read, and a body, if any, is never consumed; a client that closes or
        // stays silent for 2 s ends the wait.
        while (!head.contains("\r\n\r\n")) {
            pollfd reading{client, POLLIN, 0};
            if (::poll(&reading, 1, 2000) <= 0)
                break;
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            head.append(buffer, got);
        }
        // With an empty reply nothing is sent, so the client gets the close or reset without any
        // bytes.
        if (!FReply.isEmpty())
            (void)::send(client, FReply.constData(), static_cast<size_t>(FReply.size()),
                         MSG_NOSIGNAL);
        if (FEnding == TEnding::Reset) {
            // A zero linger time turns close() into a reset.
            linger abortive{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
        }
        ::close(client);
    }
}
