#include "LoopbackHttpServer.h"

#include <httplib.h>

#include <QDir>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QByteArray TLoopbackRequest::Header(const QByteArray& AName) const
{
    for (const auto& header : Headers)
        if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
            return header.second;
    return QByteArray();
}

bool TLoopbackRequest::HasHeader(const QByteArray& AName) const
{
    for (const auto& header : Headers)
        if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QList<QByteArray> TLoopbackRequest::HeaderValues(const QByteArray& AName) const
{
    QList<QByteArray> values;
    for (const auto& header : Headers)
        if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
            values.append(header.second);
    return values;
}

TLoopbackReply TLoopbackReply::Text(const QByteArray& ABody, int AStatus)
{
    TLoopbackReply reply;
    reply.Status = AStatus;
    reply.Body = ABody;
    return reply;
}

TLoopbackReply& TLoopbackReply::AddHeader(const QByteArray& AName, const QByteArray& AValue)
{
    Headers.append(qMakePair(AName, AValue));
    return *this;
}

TLoopbackReply TLoopbackReply::Redirect(int AStatus, const QByteArray& ALocation)
{
    TLoopbackReply reply;
    reply.Status = AStatus;
    reply.AddHeader("Location", ALocation);
    reply.Body = "moved";
    return reply;
}

struct LoopbackHttpServer::TState
{
    httplib::Server Server;
    THandler Handler;
    int Port = 0;
    std::thread Thread;
    std::atomic<bool> Finished{false};
    mutable std::mutex Lock;
    std::vector<TLoopbackRequest> Requests;

    void Serve(const httplib::Request& ARequest, httplib::Response& AResponse)
    {
        TLoopbackRequest request;
        request.Method = QByteArray::fromStdString(ARequest.method);
        request.Version = QByteArray::fromStdString(ARequest.version);
        request.Target = QByteArray::fromStdString(ARequest.target);
        request.Path = request.Target.left(request.Target.indexOf('?'));
        if (request.Target.indexOf('?') < 0)
            request.Path = request.Target;
        // httplib keeps headers sorted by name; the order among equal names is the order sent.
        for (const auto& [name, value] : ARequest.headers)
            request.Headers.append(
                {QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        request.Body = QByteArray::fromStdString(ARequest.body);
        request.RemotePort = ARequest.remote_port;
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Requests.push_back(request);
        }
        const TLoopbackReply reply = Handler ? Handler(request) : TLoopbackReply::Text("ok");
        AResponse.status = reply.Status;
        for (const auto& [name, value] : reply.Headers)
            AResponse.headers.emplace(name.toStdString(), value.toStdString());
        AResponse.set_content(reply.Body.toStdString(), reply.ContentType.toStdString().c_str());
    }
};

LoopbackHttpServer::LoopbackHttpServer(THandler AHandler) : FState(std::make_unique<TState>())
{
    FState->Handler = std::move(AHandler);
    TState* state = FState.get();
    const auto serve = [state](const httplib::Request& ARequest, httplib::Response& AResponse) {
        state->Serve(ARequest, AResponse);
    };
    const std::string any = ".*";
    state->Server.Get(any, serve);
    state->Server.Post(any, serve);
    state->Server.Put(any, serve);
    state->Server.Patch(any, serve);
    state->Server.Delete(any, serve);
    state->Server.Options(any, serve);
    // A test decides when connections close, not a request count.
    state->Server.set_keep_alive_max_count(100000);
    state->Server.set_keep_alive_timeout(30);
    // Headers and body leave in separate writes: without this every kept-alive exchange waits
    // for the client's delayed acknowledgement.
    state->Server.set_tcp_nodelay(true);
    state->Port = state->Server.bind_to_any_port("127.0.0.1");
    if (state->Port <= 0)
        throw std::runtime_error("cannot bind the loopback HTTP server");
    // The socket already listens: connections made before the thread runs wait in its backlog.
    state->Thread = std::thread([state] {
        state->Server.listen_after_bind();
        state->Finished = true;
    });
    // stop() does nothing to a server whose loop has not started yet, and the destructor would
    // then wait for ever: return only once the loop runs.
    while (!state->Server.is_running() && !state->Finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// The server's threads wait on idle keep-alive connections until their time-out, whatever stop()
// says. Shutting down the server's side of every connection to APort wakes them at once: each
// sees the end of its stream and closes.
void ShutDownAcceptedConnections(int APort)
{
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok)
            continue;
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != APort)
            continue;
        sockaddr_in peer{};
        length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace

LoopbackHttpServer::~LoopbackHttpServer()
{
    FState->Server.stop();
    ShutDownAcceptedConnections(FState->Port);
    if (FState->Thread.joinable())
        FState->Thread.join();
}

int LoopbackHttpServer::Port() const
{
    return FState->Port;
}

QString LoopbackHttpServer::Url(const QString& APath) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FState->Port).arg(APath);
}

std::vector<TLoopbackRequest> LoopbackHttpServer::Requests() const
{
    const std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Requests;
}

TLoopbackRequest LoopbackHttpServer::LastRequest() const
{
    const std::lock_guard<std::mutex> guard(FState->Lock);
    if (FState->Requests.empty())
        throw std::runtime_error("the loopback HTTP server has received no request");
    return FState->Requests.back();
}

int LoopbackHttpServer::ConnectionCount() const
{
    const std::lock_guard<std::mutex> guard(FState->Lock);
    std::set<int> ports;
    for (const auto& request : FState->Requests)
        ports.insert(request.RemotePort);
    return static_cast<int>(ports.size());
}

int UnusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("cannot create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    if (port == 0)
        throw std::runtime_error("cannot find a free loopback port");
    return port;
}
