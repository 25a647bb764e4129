#pragma once

// The HTTP client as the rest of the system sees it.
//
// `IfxHttpRequest` holds the proxy settings, a content type and custom headers and offers GET and
// POST calls; it does not speak HTTP itself but hands every exchange, described by one
// `TfxHttpRequestParams`, to an interchangeable back-end (`IfxHttpLib`), following 301 and 302
// redirects on top of it (at most five exchanges per call). Back-ends live in HttpLibCurl.h and
// HttpLibQt.h; HttpLibFactory.h picks one by the "HttpLib" setting.
//
// Threads: a back-end may be shared by any number of threads (each back-end says how it copes).
// A request object is not safe for concurrent calls: its settings and custom header list are
// shared by all its calls, so callers that use one object from several threads serialise their
// calls, or give each thread its own request object over the same back-end.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>

// The description of one HTTP exchange, passed by value to a back-end.
struct TfxHttpRequestParams
{
    QString Method;      // "GET" or "POST" (the system back-end sends any method)
    QString URL;         // absolute URL of the request
    QByteArray URLData;  // request body; empty for GET
    QString ContentType; // value of the Content-Type header; empty = none sent
    QString Cookies;     // cookies to send, the form of a Cookie header ("a=1; b=2")
    // Extra request headers, one "Name=Value" entry each; not owned, null = none. The list must
    // outlive the DoRequest call that reads it.
    const QStringList* CustomHeaders = nullptr;
    QString ProxyServer; // proxy host; empty = direct connection
    QString ProxyPort;   // proxy port as text
    // True: authenticate to the proxy as the logged-on user (negotiated); false: with
    // ProxyUserName and ProxyPassword.
    bool ProxyAutoAuth = false;
    QString ProxyUserName;
    QString ProxyPassword;

    // Gives an all-empty record its method and URL.
    void Init(const QString& AMethod, const QString& AURL);
};

// The result of one exchange. Immutable once handed out, except for the document's read position;
// a response may be passed to another thread, but is used by one thread at a time.
class IfxHttpResponse
{
public:
    virtual ~IfxHttpResponse() = default;

    // The response body, open for reading, owned by the response and valid while it lives. Its
    // position is not defined: readers seek to 0.
    virtual QIODevice& GetDocument() = 0;
    // One "Name: Value" entry per response header (the raw header line); read a value with
    // HttpHeaderValue.
    virtual const QStringList& GetHeaders() = 0;
    // Cookies set by the response; the form depends on the back-end.
    virtual QString GetCookies() = 0;
    virtual int GetStatusCode() = 0;
    virtual QString GetStatusText() = 0; // the reason phrase
};

using IfxHttpResponsePtr = std::shared_ptr<IfxHttpResponse>;

// An HTTP back-end.
class IfxHttpLib
{
public:
    virtual ~IfxHttpLib() = default;

    // Performs exactly one exchange; a redirect is returned, not followed. Transport failures
    // are raised, and so are error statuses where the back-end treats them as failures.
    virtual void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) = 0;
    // True when E, raised by this back-end, is of the error kind AErrCode. The only kind is 901:
    // the server cannot be reached.
    virtual bool SameError(const std::exception& E, int AErrCode) = 0;
};

using IfxHttpLibPtr = std::shared_ptr<IfxHttpLib>;

// The error kind "the server cannot be reached".
constexpr int fxErrorCannotConnect = 901;

// The request object. Every Boolean result is true exactly when the final status is 200. Out
// parameters are cleared on entry; a text result stays empty unless the status is 200. Transport
// failures of the back-end pass through unchanged.
class IfxHttpRequest
{
public:
    virtual ~IfxHttpRequest() = default;

    virtual QString GetProxyServer() = 0;
    virtual void SetProxyServer(const QString& AValue) = 0;
    virtual QString GetProxyPort() = 0;
    virtual void SetProxyPort(const QString& AValue) = 0;
    virtual bool GetProxyAutoAuth() = 0;
    virtual void SetProxyAutoAuth(bool AValue) = 0;
    virtual QString GetProxyUserName() = 0;
    virtual void SetProxyUserName(const QString& AValue) = 0;
    virtual QString GetProxyPassword() = 0;
    virtual void SetProxyPassword(const QString& AValue) = 0;
    // A content type that, when not empty, replaces each call's own.
    virtual QString GetContentType() = 0;
    virtual void SetContentType(const QString& AValue) = 0;
    // The object's own "Name=Value" list sent with every request; callers edit it in place.
    virtual QStringList& GetCustomHeaders() = 0;

    // GET without a body or content type of its own.
    virtual bool Get(const QString& AURL, const QString& ACookies,
                     IfxHttpResponsePtr& AResponse) = 0;
    // As Get; on 200 the body decoded as text (a UTF-8 or UTF-16 byte-order mark picks that
    // encoding, otherwise the system's 8-bit encoding).
    virtual bool GetText(const QString& AURL, const QString& ACookies, QString& AText) = 0;
    virtual bool GetText(const QString& AURL, QString& AText) = 0;
    // As Get without cookies; on 200 the body replaces the file's content (raises when the file
    // cannot be written); on any other status the file is not touched.
    virtual bool GetFile(const QString& AURL, const QString& AFileName) = 0;
    // POST of bytes as "application/octet-stream".
    virtual bool PostBytes(const QString& AURL, const QByteArray& AData, const QString& ACookies,
                           IfxHttpResponsePtr& AResponse) = 0;
    // POST of the UTF-8 bytes of AFormText as "application/x-www-form-urlencoded;charset=utf-8".
    virtual bool PostForm(const QString& AURL, const QString& AFormText, const QString& ACookies,
                          IfxHttpResponsePtr& AResponse) = 0;
    // As PostForm without cookies; on 200 the decoded body and the response's cookies.
    virtual bool PostFormText(const QString& AURL, const QString& AFormText, QString& AText,
                              QString& ACookies) = 0;
    virtual bool PostFormText(const QString& AURL, const QString& AFormText, QString& AText) = 0;
    // Forwards to the back-end.
    virtual bool SameError(const std::exception& E, int AErrCode) = 0;
    // Takes the proxy server and port from ReadSystemProxy; false (nothing changed) when the
    // system names no proxy. Never raises.
    virtual bool UseSystemProxy() = 0;
};

using IfxHttpRequestPtr = std::shared_ptr<IfxHttpRequest>;

// A new request object over the given back-end (shared with the caller).
IfxHttpRequestPtr CreateHttpRequest(IfxHttpLibPtr ALib);

// The value of the first "Name:Value" entry whose name matches AName without regard to case: the
// text after the first ":", leading blanks kept. Empty when there is no such entry.
QString HttpHeaderValue(const QStringList& AHeaders, const QString& AName);

// The implementation of IfxHttpRequest. It keeps no connection state: connections belong to the
// back-end.
class TfxHttpRequest final : public IfxHttpRequest
{
public:
    explicit TfxHttpRequest(IfxHttpLibPtr ALib);

    QString GetProxyServer() override { return FProxyServer; }
    void SetProxyServer(const QString& AValue) override { FProxyServer = AValue; }
    QString GetProxyPort() override { return FProxyPort; }
    void SetProxyPort(const QString& AValue) override { FProxyPort = AValue; }
    bool GetProxyAutoAuth() override { return FProxyAutoAuth; }
    void SetProxyAutoAuth(bool AValue) override { FProxyAutoAuth = AValue; }
    QString GetProxyUserName() override { return FProxyUserName; }
    void SetProxyUserName(const QString& AValue) override { FProxyUserName = AValue; }
    QString GetProxyPassword() override { return FProxyPassword; }
    void SetProxyPassword(const QString& AValue) override { FProxyPassword = AValue; }
    QString GetContentType() override { return FContentType; }
    void SetContentType(const QString& AValue) override { FContentType = AValue; }
    QStringList& GetCustomHeaders() override { return FCustomHeaders; }

    bool Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& AResponse) override;
    bool GetText(const QString& AURL, const QString& ACookies, QString& AText) override;
    bool GetText(const QString& AURL, QString& AText) override;
    bool GetFile(const QString& AURL, const QString& AFileName) override;
    bool PostBytes(const QString& AURL, const QByteArray& AData, const QString& ACookies,
                   IfxHttpResponsePtr& AResponse) override;
    bool PostForm(const QString& AURL, const QString& AFormText, const QString& ACookies,
                  IfxHttpResponsePtr& AResponse) override;
    bool PostFormText(const QString& AURL, const QString& AFormText, QString& AText,
                      QString& ACookies) override;
    bool PostFormText(const QString& AURL, const QString& AFormText, QString& AText) override;
    bool SameError(const std::exception& E, int AErrCode) override;
    bool UseSystemProxy() override;

private:
    // Sends one request, following up to four redirects; returns the last response.
    IfxHttpResponsePtr Execute(const QString& AMethod, const QString& AURL, const QByteArray& AData,
                               const QString& ACookies, const QString& AContentType);

    IfxHttpLibPtr FLib;
    QString FProxyServer;
    QString FProxyPort;
    bool FProxyAutoAuth = false;
    QString FProxyUserName;
    QString FProxyPassword;
    QString FContentType;
    QStringList FCustomHeaders;
};
