#pragma once

// The HTTP client: `IfxHttpRequest` keeps proxy settings and headers and hands each exchange to a
// back-end (`IfxHttpLib`, chosen by HttpLibFactory.h), following 301/302 redirects itself.
// A back-end may be shared by threads; a request object is not safe for concurrent calls.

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
    // "Name=Value" entries; not owned, must outlive the DoRequest call. Null = none.
    const QStringList* CustomHeaders = nullptr;
    QString ProxyServer; // proxy host; empty = direct connection
    QString ProxyPort;   // proxy port as text
    // Proxy authentication as the logged-on user rather than with the name and password.
    bool ProxyAutoAuth = false;
    QString ProxyUserName;
    QString ProxyPassword;

    // Gives an all-empty record its method and URL.
    void Init(const QString& AMethod, const QString& AURL);
};

// The result of one exchange; immutable except for the body's read position. One thread at a time.
class IfxHttpResponse
{
public:
    virtual ~IfxHttpResponse() = default;

    // The body, owned by the response. Its position is undefined: readers seek to 0.
    virtual QIODevice& GetDocument() = 0;
    // The raw "Name: Value" header lines; see HttpHeaderValue.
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

    // One exchange; redirects are returned, not followed. Raises on transport failures (and on
    // error statuses where the back-end treats them so).
    virtual void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) = 0;
    // True when E, raised by this back-end, is of kind AErrCode (only fxErrorCannotConnect).
    virtual bool SameError(const std::exception& E, int AErrCode) = 0;
};

using IfxHttpLibPtr = std::shared_ptr<IfxHttpLib>;

// The error kind "the server cannot be reached".
constexpr int fxErrorCannotConnect = 901;

// Boolean results are true exactly when the final status is 200; out parameters are cleared on
// entry and filled only on 200. Back-end failures pass through. A redirect to another scheme,
// host or port raises, since the body, headers and cookies would follow it.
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
    // As Get; the body decoded by its byte-order mark, else in the system's 8-bit encoding.
    virtual bool GetText(const QString& AURL, const QString& ACookies, QString& AText) = 0;
    virtual bool GetText(const QString& AURL, QString& AText) = 0;
    // On 200 the body replaces the file atomically (raises when it cannot be written); otherwise
    // the file is not touched.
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
    // Takes the proxy from ReadSystemProxy; false, nothing changed, when there is none. No-throw.
    virtual bool UseSystemProxy() = 0;
};

using IfxHttpRequestPtr = std::shared_ptr<IfxHttpRequest>;

// A new request object over the given back-end (shared with the caller).
IfxHttpRequestPtr CreateHttpRequest(IfxHttpLibPtr ALib);

// The text after ":" (leading blanks kept) of the first entry named AName, any case; else empty.
QString HttpHeaderValue(const QStringList& AHeaders, const QString& AName);

// Keeps no connection state: connections belong to the back-end.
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
