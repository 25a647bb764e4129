#pragma once

// The socket back-end of the HTTP layer, over libcurl: a pool of persistent HTTP/1.1 connections,
// each one easy handle with a cookie store of its own. Chosen by every "HttpLib" setting except
// "WINHTTP".
//
// Threads: TfxCurlHttpLib may be shared by any number of threads. Its pool is guarded by one lock,
// held only while a connection is picked or added; a busy connection is never handed to a second
// request, and the exchange itself runs without the lock.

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

// No proxy server: direct connection. With one: the port from ProxyPort (80 when empty or not a
// number). ProxyAutoAuth: Negotiate (SPNEGO: Kerberos, or NTLM where the system's GSS-API offers
// it) as the logged-on user, signalled to libcurl by an empty user name and password. Otherwise:
// ProxyUserName and ProxyPassword with Basic, Digest or NTLM, whichever the proxy offers, after a
// first exchange without credentials (no password goes out before the proxy asks).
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

    // One exchange. Methods "GET" and "POST" (any case) only: another method raises Exception
    // "HTTP (INDY): invalid request method \"M\"", a GET with a body "not impemented". A
    // transport failure raises EfxSocketError, a status of 400 or more EfxHttpProtocolError,
    // also when the connection fails after the headers of such an answer (a peer that refuses
    // and closes at once resets the connection while its body is read).
    // After any failure of the exchange the connection is closed; the next exchange reconnects.
    // The cookie store is emptied and filled with AParams.Cookies (entries split at ";" and
    // blanks; entries without "=" are dropped) for the request's host; the response's cookies
    // are every cookie then in the store, "name=value" joined with "; ". A redirect comes back
    // unfollowed, without its body.
    void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse);

    // Whether the connection of the last exchange is still open.
    bool Connected() const;
    // The local port of the last exchange's connection, 0 before the first.
    int LocalPort() const;
    // Closes the connection; the handle's settings are kept.
    void Disconnect();
    // The longest an exchange on this connection may take, in milliseconds; 0 (the default)
    // sets no limit of ours. Set it only while no exchange runs on the connection.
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

    // The longest one exchange may take, in milliseconds, for exchanges that start after the
    // call; 0 (the default) sets no limit of ours (the library's own connect time-out remains).
    // An exchange that runs out of time raises EfxSocketError with LastError() ETIMEDOUT.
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
