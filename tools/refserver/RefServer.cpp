#include "RefServer.h"

#include "common/Exceptions.h"

#include <QFile>
#include <httplib.h>

#include <atomic>
#include <chrono>

namespace {

const char* const ListenAddress = "127.0.0.1";

QByteArray DecodeFormPart(QByteArray APart)
{
    APart.replace('+', ' ');
    return QByteArray::fromPercentEncoding(APart);
}

TRefRequest ReadRequest(const httplib::Request& AHttp, const std::string& ABody)
{
    TRefRequest request;
    request.Body = QByteArray::fromStdString(ABody);
    if (AHttp.has_header("method")) {
        request.Method = QString::fromStdString(AHttp.get_header_value("method"));
        request.SessionID = QString::fromStdString(AHttp.get_header_value("sessionid"));
        request.TaskInBody = true;
        return request;
    }
    request.Params = DecodeFormBody(request.Body);
    request.Method = request.Params.take(QStringLiteral("method"));
    request.SessionID = request.Params.take(QStringLiteral("sessionid"));
    return request;
}

} // namespace

QMap<QString, QString> DecodeFormBody(const QByteArray& ABody)
{
    QMap<QString, QString> params;
    for (const QByteArray& pair : ABody.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QString name =
            QString::fromUtf8(DecodeFormPart(equals < 0 ? pair : pair.left(equals)));
        if (!params.contains(name))
            params.insert(name, QString::fromUtf8(DecodeFormPart(
                                    equals < 0 ? QByteArray() : pair.mid(equals + 1))));
    }
    return params;
}

TRefServer::TRefServer(TRefServerConfig AConfig, std::shared_ptr<TRefServerLog> ALog)
    : FCore(std::move(AConfig), StandardTaskTable(), std::move(ALog))
{}

TRefServer::~TRefServer()
{
    Stop();
}

int TRefServer::Start(int APort)
{
    if (FThread.joinable())
        throw Exception(QStringLiteral("The server is already running"));
    // A fresh listener per start: the core, with its sessions and jobs, outlives a restart.
    const TRefServerConfig& config = FCore.Config();
    if (config.CertificateFile.isEmpty()) {
        FHttp = std::make_unique<httplib::Server>();
    } else {
        const QByteArray certificate = QFile::encodeName(config.CertificateFile);
        const QByteArray key = QFile::encodeName(config.PrivateKeyFile);
        FHttp = std::make_unique<httplib::SSLServer>(certificate.constData(), key.constData());
        if (!FHttp->is_valid())
            throw Exception(QStringLiteral("Cannot serve https with the certificate %1 and the "
                                           "key %2")
                                .arg(config.CertificateFile, config.PrivateKeyFile));
    }
    // One request per connection: the library keeps an idle kept-alive connection served for
    // seconds after Stop, so a server that was taken away would still answer a client whose
    // connection is pooled, and Stop would wait for it.
    FHttp->set_keep_alive_max_count(1);
    // An answer leaves in two writes, headers then body. With Nagle's algorithm a body that fits
    // in one segment waits for the acknowledgement of the headers, which the client may delay by
    // up to 40 ms: every small answer would take that long.
    FHttp->set_tcp_nodelay(true);
    // The body is taken through a content reader: the library's own reading refuses form bodies
    // above 8 KiB (status 413), and the client posts tasks of any length as forms.
    FHttp->Post(".*", [this](const httplib::Request& AHttp, httplib::Response& AResponse,
                             const httplib::ContentReader& AReader) {
        std::string body;
        AReader([&body](const char* AData, size_t ALength) {
            body.append(AData, ALength);
            return true;
        });
        if (!FCore.Config().RedirectURL.isEmpty()) {
            AResponse.set_redirect(FCore.Config().RedirectURL.toStdString(), 302);
            return;
        }
        TRefReply reply;
        try {
            reply = FCore.Handle(ReadRequest(AHttp, body));
        } catch (const std::exception& E) {
            // A fault of the server itself must not take the serving thread down.
            reply.Status = 500;
            reply.Body = QByteArray("Internal server error: ") + E.what();
        }
        // A silent server: the connection stays open, unanswered, until the server stops.
        while (reply.Hang && !FStopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        AResponse.status = reply.Status;
        AResponse.set_content(reply.Body.toStdString(), reply.ContentType.toStdString());
    });
    FPort = APort == 0 ? FHttp->bind_to_any_port(ListenAddress)
                       : (FHttp->bind_to_port(ListenAddress, APort) ? APort : -1);
    if (FPort <= 0)
        throw Exception(
            QStringLiteral("Cannot listen on %1:%2").arg(QLatin1String(ListenAddress)).arg(APort));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    FThread = std::thread([this, ended] {
        FHttp->listen_after_bind();
        *ended = true;
    });
    // Stop only reaches a server that has started listening.
    while (!FHttp->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FPort;
}

void TRefServer::Stop()
{
    if (!FThread.joinable())
        return;
    FStopping = true;
    FHttp->stop();
    FThread.join();
    FStopping = false;
}
