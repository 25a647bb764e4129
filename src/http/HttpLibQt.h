#pragma once

// The system back-end of the HTTP layer ("HttpLib" = "WINHTTP"), over Qt Network: every exchange
// gets a QNetworkAccessManager and request of its own, created in the calling thread and driven
// there by a local event loop until the reply is complete, so the call is synchronous and works on
// the main thread and on worker threads alike. Nothing is shared between exchanges: any number of
// threads may use one back-end.
//
// While an exchange runs on the main thread, its local event loop delivers timers and posted
// events but no user input.

#include "http/HttpClient.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <atomic>

// The proxy of an exchange: none without ProxyServer; otherwise an HTTP proxy at ProxyServer and
// ProxyPort (80 when empty or not a number). ProxyAutoAuth: no credentials, so that Qt
// negotiates as the logged-on user where the proxy and the system allow it (NTLM, Negotiate);
// otherwise ProxyUserName and ProxyPassword, also when empty.
QNetworkProxy QtProxyFor(const TfxHttpRequestParams& AParams);

// The request of an exchange: redirects not followed, no transfer time-out, HTTP/1.1,
// "Accept-Encoding: identity", then "Content-Type" (when ContentType is not empty), "Cookie" (when
// Cookies is not empty) and the custom headers in order, a later header replacing an earlier one
// of the same name.
QNetworkRequest QtRequestFor(const TfxHttpRequestParams& AParams);

class TfxQtHttpLib final : public IfxHttpLib
{
public:
    // Sends Method as given, with URLData as the body whatever the method. Every status,
    // error statuses included, comes back as a response; its cookies are the value of the
    // "Set-Cookie" header (several joined by "\n"), empty without one. A transport failure, or
    // a URL that is not http or https, raises EfxNetworkError.
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override;
    // Kind 901: an EfxNetworkError for a refused connection.
    bool SameError(const std::exception& E, int AErrCode) override;

    // The connection (with its TLS handshake) must be made within the limits' connect time-out,
    // or EfxNetworkError "Connection timed out: ..." (QNetworkReply::TimeoutError) is raised.
    // The longest an exchange may go without any data moving, in milliseconds, for exchanges
    // that start after the call; 0 (the default) sets no limit. An exchange that runs out of
    // time raises EfxNetworkError (QNetworkReply::OperationCanceledError).
    void SetTimeout(int AMilliseconds) noexcept { FTimeout = AMilliseconds; }

private:
    std::atomic<int> FTimeout{0};
};

IfxHttpLibPtr CreateWinHttpLib();
