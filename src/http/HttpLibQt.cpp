#include "http/HttpLibQt.h"

#include "common/InputLimits.h"
#include "common/SessionEndRequest.h"
#include "http/HttpErrors.h"
#include "http/HttpResponse.h"
#include "http/TrustedAuthorities.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>

namespace {

constexpr quint16 DefaultProxyPort = 80;
constexpr int SessionCheckInterval = 200; // milliseconds

quint16 ProxyPort(const QString& AText)
{
    bool ok = false;
    const ushort port = AText.toUShort(&ok);
    return ok ? port : DefaultProxyPort;
}

// The errors Qt reports for a complete answer with an error status; every other error is a
// failure of the transfer itself, even when a status line had already arrived.
bool IsStatusError(QNetworkReply::NetworkError AError)
{
    return AError == QNetworkReply::NoError ||
           (AError >= QNetworkReply::ContentAccessDenied &&
            AError <= QNetworkReply::UnknownContentError) ||
           (AError >= QNetworkReply::InternalServerError &&
            AError <= QNetworkReply::UnknownServerError) ||
           AError == QNetworkReply::ProtocolInvalidOperationError ||
           AError == QNetworkReply::ProxyAuthenticationRequiredError;
}

bool IsHttpUrl(const QUrl& AURL)
{
    const QString scheme = AURL.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QNetworkProxy QtProxyFor(const TfxHttpRequestParams& AParams)
{
    if (AParams.ProxyServer.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, AParams.ProxyServer,
                        ProxyPort(AParams.ProxyPort));
    // Without credentials Qt negotiates as the logged-on user (NTLM, Negotiate) where the proxy
    // and the system allow it; given ones are set even when empty.
    if (!AParams.ProxyAutoAuth) {
        proxy.setUser(AParams.ProxyUserName);
        proxy.setPassword(AParams.ProxyPassword);
    }
    return proxy;
}

QNetworkRequest QtRequestFor(const TfxHttpRequestParams& AParams)
{
    QNetworkRequest request(QUrl(AParams.URL));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // HTTP/2 has no reason phrases, which callers show as error texts.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);
    // Set by hand, the header also keeps Qt from asking for compressed bodies.
    request.setRawHeader("Accept-Encoding", "identity");
    const TTrustedAuthorities authorities = TrustedAuthoritiesFromEnvironment();
    if (authorities.FromEnvironment() &&
        request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(LoadTrustedAuthorities(authorities));
        request.setSslConfiguration(tls);
    }
    if (!AParams.ContentType.isEmpty())
        request.setRawHeader("Content-Type", AParams.ContentType.toUtf8());
    if (!AParams.Cookies.isEmpty())
        request.setRawHeader("Cookie", AParams.Cookies.toUtf8());
    if (AParams.CustomHeaders) {
        for (const QString& entry : *AParams.CustomHeaders) {
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            const QByteArray name = (equals < 0 ? entry : entry.left(equals)).trimmed().toUtf8();
            if (!name.isEmpty())
                request.setRawHeader(name,
                                     equals < 0 ? QByteArray() : entry.mid(equals + 1).toUtf8());
        }
    }
    return request;
}

void TfxQtHttpLib::DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse)
{
    AResponse.reset();
    QNetworkRequest request = QtRequestFor(AParams);
    // Qt's transfer time-out counts from the last byte that moved: it bounds every stall. The
    // connection has a time-out of its own below.
    const TInputLimits limits = InputLimits();
    const int stall = limits.StallTimeoutSeconds * 1000;
    const int timeout = FTimeout.load();
    request.setTransferTimeout(timeout > 0 ? qMin(timeout, stall) : stall);
    // Qt Network also reads local files and resources; a redirect must not lead there.
    if (!IsHttpUrl(request.url()))
        throw EfxNetworkError(
            QStringLiteral("Protocol \"%1\" is unknown").arg(request.url().scheme()),
            QNetworkReply::ProtocolUnknownError);

    QNetworkAccessManager manager;
    manager.setProxy(QtProxyFor(AParams));
    const std::unique_ptr<QNetworkReply> reply(
        manager.sendCustomRequest(request, AParams.Method.toUtf8(), AParams.URLData));
    // Whether the connection was made: the request goes out only then.
    bool requestSent = false;
    QObject::connect(reply.get(), &QNetworkReply::requestSent,
                     [&requestSent] { requestSent = true; });
    // The body is taken as it arrives and refused past the bound; the end of the session stops
    // the transfer within a second.
    QByteArray body;
    bool bodyTooLarge = false;
    bool sessionEnds = false;
    const auto take = [&] {
        if (bodyTooLarge)
            return;
        if (body.size() + reply->bytesAvailable() > limits.MaxAnswerSize) {
            bodyTooLarge = true;
            reply->abort();
            return;
        }
        body += reply->readAll();
    };
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Until the request goes out, the connection (and the TLS handshake) is being made.
        bool connectTimedOut = false;
        QTimer connectTimer;
        connectTimer.setSingleShot(true);
        QObject::connect(&connectTimer, &QTimer::timeout, &loop, [&] {
            if (!requestSent) {
                connectTimedOut = true;
                reply->abort();
            }
        });
        QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
        if (!requestSent)
            connectTimer.start(limits.ConnectTimeoutSeconds * 1000);
        QTimer sessionCheck;
        QObject::connect(&sessionCheck, &QTimer::timeout, &loop, [&] {
            if (IsSessionEndRequested()) {
                sessionEnds = true;
                reply->abort();
            }
        });
        sessionCheck.start(SessionCheckInterval);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (connectTimedOut && !sessionEnds)
            throw EfxNetworkError(QStringLiteral("Connection timed out: no connection within %1 "
                                                 "seconds")
                                      .arg(limits.ConnectTimeoutSeconds),
                                  QNetworkReply::TimeoutError, true);
    }
    take();
    if (sessionEnds)
        throw ESessionEnd();
    if (bodyTooLarge)
        throw EfxNetworkError(LimitExceededMessage(QStringLiteral("The server's answer"),
                                                   limits.MaxAnswerSize, QStringLiteral("bytes")),
                              QNetworkReply::UnknownContentError);
    // Nothing else aborts the reply now: a cancelled one ran into the transfer time-out.
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError)
        throw EfxNetworkError(QStringLiteral("Connection timed out"), reply->error(), !requestSent);

    const QVariant statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusCode.isValid() || !IsStatusError(reply->error()))
        throw EfxNetworkError(reply->errorString(), reply->error(), !requestSent);

    QStringList headers;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        headers.append(QString::fromLatin1(name) + QStringLiteral(": ") +
                       QString::fromLatin1(value));
    AResponse = std::make_shared<TfxHttpResponse>(
        statusCode.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
        headers, QString::fromLatin1(reply->rawHeader("Set-Cookie")), body);
}

bool TfxQtHttpLib::SameError(const std::exception& E, int AErrCode)
{
    if (AErrCode != fxErrorCannotConnect)
        return false;
    const auto* networkError = dynamic_cast<const EfxNetworkError*>(&E);
    if (!networkError)
        return false;
    // The server cannot be reached: the connection was refused, or it could not be made at all
    // (host or network unreachable, which Qt reports as an unknown network error, or a time-out
    // while connecting). A failed name lookup, and a connection closed or reset after it was
    // made, are other failures.
    switch (networkError->ErrorCode()) {
    case QNetworkReply::ConnectionRefusedError:
        return true;
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return networkError->BeforeRequest();
    default:
        return false;
    }
}

IfxHttpLibPtr CreateWinHttpLib()
{
    return std::make_shared<TfxQtHttpLib>();
}
