#pragma once

// The libcurl back-end: a pool of persistent HTTP/1.1 connections, each with its own cookie
// store. TfxCurlHttpLib may be shared by threads; a busy connection never takes a second request.

#include "http/HttpClient.h"

#include <atomic>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vector>

// The proxy options one exchange hands to libcurl.
struct TfxCurlProxyOptions
{
    QByteArray Proxy;            // CURLOPT_PROXY; empty = direct, whatever the environment names
    long Port = 0;               // CURLOPT_PROXYPORT; 0 when there is no proxy
    unsigned long Auth = 0;      // CURLOPT_PROXYAUTH; 0 when there is no proxy
    QByteArray UserName;         // CURLOPT_PROXYUSERNAME
    QByteArray Password;         // CURLOPT_PROXYPASSWORD
    bool HasCredentials = false; // false: user name and password are not set at all
};

// The proxy settings of AParams as libcurl options; port 80 when ProxyPort is not a number.
TfxCurlProxyOptions CurlProxyOptions(const TfxHttpRequestParams& AParams);

// One pooled connection: an easy handle that keeps its connection open between exchanges.
class TfxHttpConnection
{
public:
    TfxHttpConnection();
    ~TfxHttpConnection();
    TfxHttpConnection(const TfxHttpConnection&) = delete;
    TfxHttpConnection& operator=(const TfxHttpConnection&) = delete;

    // True while an exchange runs on this connection.
    bool RequestState() const noexcept { return FRequestState.load(); }

    // One GET or POST exchange (other methods, or a GET with a body, raise Exception). Raises
    // EfxSocketError for transport failures, EfxHttpProtocolError for a status >= 400; any
    // failure closes the connection. The cookie store holds only AParams.Cookies for the host;
    // the response's cookies are the whole store as "a=1; b=2". Redirects come back unfollowed,
    // without body.
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse);

    // Whether the connection of the last exchange is still open.
    bool Connected() const;
    // The local port of the last exchange's connection, 0 before the first.
    int LocalPort() const;
    // Closes the connection; the handle's settings are kept.
    void Disconnect();
    // Milliseconds per exchange, 0 = no limit of ours. Only while no exchange runs.
    void SetTimeout(int AMilliseconds) noexcept { FTimeout = AMilliseconds; }

private:
    friend class TfxCurlHttpLib;

    void SetUp();

    CURL* FHttp = nullptr;
    std::atomic<bool> FRequestState{false};
    int FTimeout = 0;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};
};

class TfxCurlHttpLib final : public IfxHttpLib
{
public:
    TfxCurlHttpLib();
    ~TfxCurlHttpLib() override;

    // Runs the exchange on the idle connection nearest the end of the pool, or on a new one.
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) override;
    // Kind 901: an EfxSocketError for a refused, reset or aborted connection.
    bool SameError(const std::exception& E, int AErrCode) override;

    // Milliseconds per exchange started later, 0 = no limit of ours (libcurl's connect time-out
    // remains). Running out raises EfxSocketError with LastError() ETIMEDOUT.
    void SetTimeout(int AMilliseconds) noexcept { FTimeout = AMilliseconds; }

    int ConnectionCount() const;
    // A pooled connection; it lives as long as the back-end.
    TfxHttpConnection& Connection(int AIndex) const;

private:
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TfxHttpConnection>> FConnections;
    std::atomic<int> FTimeout{0};
};

IfxHttpLibPtr CreateSocketHttpLib();
