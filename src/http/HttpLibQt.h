#pragma once

// The Qt Network back-end ("HttpLib" = "WINHTTP"): each exchange has its own network manager in
// the calling thread, driven by a local event loop (timers and posted events, no user input), so
// calls are synchronous on any thread and the back-end may be shared by threads.

#include "http/HttpClient.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <atomic>

// The HTTP proxy of AParams (port 80 when ProxyPort is not a number), or none.
QNetworkProxy QtProxyFor(const TfxHttpRequestParams& AParams);

// The request of AParams: HTTP/1.1, redirects not followed, uncompressed; the custom headers
// last, a later one replacing an earlier one of the same name.
QNetworkRequest QtRequestFor(const TfxHttpRequestParams& AParams);

class TfxQtHttpLib final : public IfxHttpLib
{
public:
    // Any method, URLData as the body. Every status comes back as a response, its cookies the
    // "Set-Cookie" values joined by "\n". EfxNetworkError for transport failures and non-http(s)
    // URLs.
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override;
    // Kind 901: an EfxNetworkError for a refused connection.
    bool SameError(const std::exception& E, int AErrCode) override;

    // The longest stall in milliseconds for exchanges started later, 0 = none; exceeding it
    // raises EfxNetworkError (OperationCanceledError). Connecting has its own limit
    // (TimeoutError).
    void SetTimeout(int AMilliseconds) noexcept { FTimeout = AMilliseconds; }

private:
    std::atomic<int> FTimeout{0};
};

IfxHttpLibPtr CreateWinHttpLib();
