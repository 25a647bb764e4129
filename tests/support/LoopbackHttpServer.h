#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for tests: it listens on an ephemeral port from
// construction to destruction, answers every request (any method, any target, also the absolute
// targets a client sends to a proxy) through one handler, and records what it received. Requests
// are served on the server's own threads, several at a time; keep-alive connections stay open for
// many requests.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

struct TLoopbackRequest
{
    QByteArray Method;
    QByteArray Version; // "HTTP/1.1"
    QByteArray Target;  // as sent: "/path?query", or "http://host:port/path" to a proxy
    QByteArray Path;    // the target without its query
    QList<QPair<QByteArray, QByteArray>> Headers; // in the order received
    QByteArray Body;
    int RemotePort = 0; // tells the client's connections apart

    // The first header of that name (any case); empty when absent.
    QByteArray Header(const QByteArray& AName) const;
    bool HasHeader(const QByteArray& AName) const;
    // Every value of that name, in order.
    QList<QByteArray> HeaderValues(const QByteArray& AName) const;
};

struct TLoopbackReply
{
    int Status = 200;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    QByteArray ContentType = "text/plain";

    static TLoopbackReply Text(const QByteArray& ABody, int AStatus = 200);
    // A new header line; several of one name are sent as several lines.
    TLoopbackReply& AddHeader(const QByteArray& AName, const QByteArray& AValue);
    static TLoopbackReply Redirect(int AStatus, const QByteArray& ALocation);
};

class LoopbackHttpServer
{
public:
    // Runs on the server's threads, possibly several at once: it must be thread-safe.
    using THandler = std::function<TLoopbackReply(const TLoopbackRequest&)>;

    // Without a handler every request gets "200 OK" with the body "ok".
    explicit LoopbackHttpServer(THandler AHandler = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>" + APath.
    QString Url(const QString& APath = QStringLiteral("/")) const;

    // Every request so far, in the order the handler was called.
    std::vector<TLoopbackRequest> Requests() const;
    TLoopbackRequest LastRequest() const;
    // The number of distinct client connections seen so far.
    int ConnectionCount() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
int UnusedLoopbackPort();
