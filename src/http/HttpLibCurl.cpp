#include "http/HttpLibCurl.h"

#include "common/InputLimits.h"
#include "common/SessionEndRequest.h"
#include "http/HttpErrors.h"
#include "http/HttpResponse.h"
#include "http/TrustedAuthorities.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <cerrno>
#include <cstring>

namespace {

constexpr long DefaultProxyPort = 80;

void EnsureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TSlistDeleter
{
    void operator()(curl_slist* AList) const { curl_slist_free_all(AList); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

void Append(TSlist& AList, const QByteArray& ALine)
{
    curl_slist* list = curl_slist_append(AList.get(), ALine.constData());
    if (!list)
        throw std::bad_alloc();
    (void)AList.release();
    AList.reset(list);
}

// What the callbacks collect while one exchange runs. Only the final response counts: a new status
// line (after "100 Continue", a proxy's 407 or a CONNECT reply) starts the collection again.
struct TExchange
{
    QByteArray StatusLine;
    QStringList Headers;
    QByteArray Body;
    bool HeadersComplete = false; // the blank line after the headers has arrived
    int Requests = 0; // the requests libcurl sent in this exchange (a proxy's 407 adds one)
    int Answers = 0;  // the status lines that came back
    qint64 MaxBodySize = 0;
    bool BodyTooLarge = false; // the transfer was stopped at MaxBodySize
};

// libcurl sends a request once more by itself, on a fresh connection, when a reused connection
// ends before any byte of the answer came (it takes it for a pooled connection that the server
// closed while idle). But the request may have reached the server and run there, so a request
// that got no answer is never sent again within one exchange: the caller sees the lost
// connection instead. A new request after an answer (proxy authentication) goes out as before.
int BeforeRequest(void* AExchange, char*, char*, int, int) noexcept
{
    auto* exchange = static_cast<TExchange*>(AExchange);
    if (exchange->Requests > exchange->Answers)
        return CURL_PREREQFUNC_ABORT;
    ++exchange->Requests;
    return CURL_PREREQFUNC_OK;
}

// libcurl calls these from inside curl_easy_perform: nothing may be thrown through it.
size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser) noexcept
{
    try {
        auto* exchange = static_cast<TExchange*>(AUser);
        // Refused while it arrives: nothing beyond the bound is ever held.
        if (exchange->Body.size() + qint64(ASize * ACount) > exchange->MaxBodySize) {
            exchange->BodyTooLarge = true;
            return 0;
        }
        exchange->Body.append(AData, static_cast<qsizetype>(ASize * ACount));
        return ASize * ACount;
    } catch (...) {
        return 0; // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
}

size_t WriteHeader(char* AData, size_t ASize, size_t ACount, void* AUser) noexcept
{
    try {
        auto* exchange = static_cast<TExchange*>(AUser);
        QByteArray line(AData, static_cast<qsizetype>(ASize * ACount));
        // One pass over the line: this runs for every header of every exchange.
        line.removeIf([](char AChar) { return AChar == '\r' || AChar == '\n'; });
        if (line.startsWith("HTTP/")) {
            ++exchange->Answers;
            exchange->StatusLine = line;
            exchange->Headers.clear();
            exchange->Body.clear();
            exchange->HeadersComplete = false;
        } else if (line.isEmpty()) {
            exchange->HeadersComplete = true;
        } else {
            exchange->Headers.append(QString::fromLatin1(line));
        }
        return ASize * ACount;
    } catch (...) {
        return 0;
    }
}

// "HTTP/1.1 404 Not Found" -> "Not Found".
QString ReasonPhrase(const QByteArray& AStatusLine)
{
    const QList<QByteArray> parts = AStatusLine.split(' ');
    if (parts.size() < 3)
        return QString();
    return QString::fromLatin1(parts.mid(2).join(' ')).trimmed();
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when the line holds no status.
int StatusCodeOf(const QByteArray& AStatusLine)
{
    const QList<QByteArray> parts = AStatusLine.split(' ');
    return parts.size() < 2 ? 0 : parts.at(1).toInt();
}

// A transfer that failed after a complete error answer had arrived: a peer that refuses a
// request and closes at once, leaving the request body unread, resets the connection while the
// answer's body (delimited by the close) is being read. The error status is the answer.
bool IsCutShortErrorAnswer(const TExchange& AExchange, CURLcode ACode)
{
    return AExchange.HeadersComplete && StatusCodeOf(AExchange.StatusLine) >= 400 &&
           (ACode == CURLE_RECV_ERROR || ACode == CURLE_SEND_ERROR || ACode == CURLE_PARTIAL_FILE);
}

bool IsRedirect(long AStatusCode)
{
    return AStatusCode >= 300 && AStatusCode < 400;
}

// A cookie of the request in the store's line format, as if the request's host had set it:
// host-only, path "/", not secure-only, ending with the session.
QByteArray CookieLine(const QString& AHost, const QString& AName, const QString& AValue)
{
    return AHost.toUtf8() + "\tFALSE\t/\tFALSE\t0\t" + AName.toUtf8() + '\t' + AValue.toUtf8();
}

QString StoredCookies(CURL* AHttp)
{
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(AHttp, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return QString();
    TSlist owner(list);
    QStringList cookies;
    for (curl_slist* item = list; item; item = item->next) {
        const QList<QByteArray> fields = QByteArray(item->data).split('\t');
        if (fields.size() >= 7)
            cookies.append(QString::fromUtf8(fields[5]) + QLatin1Char('=') +
                           QString::fromUtf8(fields[6]));
    }
    return cookies.join(QStringLiteral("; "));
}

// Called by libcurl at least once a second while a transfer runs, also while it waits.
int CheckTransferGoesOn(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    return IsSessionEndRequested() ? 1 : 0;
}

// The system error behind a failed transfer: only failures of socket calls carry one.
int SocketErrorOf(CURL* AHttp, CURLcode ACode)
{
    // Our own time limit ran out: reported as the socket error of a time-out.
    if (ACode == CURLE_OPERATION_TIMEDOUT)
        return ETIMEDOUT;
    if (ACode != CURLE_COULDNT_CONNECT && ACode != CURLE_SEND_ERROR && ACode != CURLE_RECV_ERROR)
        return 0;
    long osErrno = 0;
    curl_easy_getinfo(AHttp, CURLINFO_OS_ERRNO, &osErrno);
    return static_cast<int>(osErrno);
}

[[noreturn]] void RaiseTransferError(CURL* AHttp, CURLcode ACode, const char* AErrorBuffer)
{
    if (ACode == CURLE_ABORTED_BY_CALLBACK && IsSessionEndRequested())
        throw ESessionEnd();
    const int lastError = SocketErrorOf(AHttp, ACode);
    QString message;
    if (lastError != 0) {
        const char* description = strerrordesc_np(lastError);
        message = QStringLiteral("Socket Error # %1\n%2")
                      .arg(lastError)
                      .arg(QString::fromLocal8Bit(description ? description : ""));
    } else {
        message = QString::fromUtf8(AErrorBuffer[0] ? AErrorBuffer : curl_easy_strerror(ACode));
    }
    throw EfxSocketError(message, static_cast<int>(ACode), lastError);
}

void Check(CURLcode ACode)
{
    if (ACode != CURLE_OK)
        throw EfxSocketError(QString::fromUtf8(curl_easy_strerror(ACode)), static_cast<int>(ACode),
                             0);
}

const char* OptionalText(const QByteArray& AValue, bool APresent)
{
    return APresent ? AValue.constData() : nullptr;
}

} // namespace

// Auto authentication is Negotiate (Kerberos, or NTLM where the system's GSS-API offers it) as
// the logged-on user, which libcurl takes from an empty user name and password. Otherwise Basic,
// Digest or NTLM, whichever the proxy offers, after a first exchange without credentials, so no
// password goes out before the proxy asks.
TfxCurlProxyOptions CurlProxyOptions(const TfxHttpRequestParams& AParams)
{
    TfxCurlProxyOptions options;
    if (AParams.ProxyServer.isEmpty())
        return options;
    options.Proxy = AParams.ProxyServer.toUtf8();
    options.Port = DefaultProxyPort;
    if (!AParams.ProxyPort.isEmpty()) {
        bool ok = false;
        const int port = AParams.ProxyPort.toInt(&ok);
        if (ok)
            options.Port = port;
    }
    options.HasCredentials = true;
    if (AParams.ProxyAutoAuth) {
        options.Auth = CURLAUTH_NEGOTIATE;
    } else {
        options.Auth = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
        options.UserName = AParams.ProxyUserName.toUtf8();
        options.Password = AParams.ProxyPassword.toUtf8();
    }
    return options;
}

TfxHttpConnection::TfxHttpConnection()
{
    SetUp();
}

TfxHttpConnection::~TfxHttpConnection()
{
    if (FHttp)
        curl_easy_cleanup(FHttp);
}

void TfxHttpConnection::SetUp()
{
    EnsureCurlInitialised();
    FHttp = curl_easy_init();
    if (!FHttp)
        throw EfxSocketError(QStringLiteral("Cannot create an HTTP connection"),
                             static_cast<int>(CURLE_FAILED_INIT), 0);
    FErrorBuffer[0] = '\0';
    // Several threads each run their own handle: no signals for name resolution time-outs.
    Check(curl_easy_setopt(FHttp, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(FHttp, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // Redirects go back to the request object, which decides whether to follow them.
    Check(curl_easy_setopt(FHttp, CURLOPT_FOLLOWLOCATION, 0L));
    // The URLs come from settings and from servers' redirects: nothing but HTTP may be fetched.
    Check(curl_easy_setopt(FHttp, CURLOPT_PROTOCOLS_STR, "http,https"));
    // An empty cookie file name switches the in-memory cookie store on.
    Check(curl_easy_setopt(FHttp, CURLOPT_COOKIEFILE, ""));
    Check(curl_easy_setopt(FHttp, CURLOPT_ERRORBUFFER, FErrorBuffer));
    Check(curl_easy_setopt(FHttp, CURLOPT_WRITEFUNCTION, &WriteBody));
    Check(curl_easy_setopt(FHttp, CURLOPT_HEADERFUNCTION, &WriteHeader));
    Check(curl_easy_setopt(FHttp, CURLOPT_PREREQFUNCTION, &BeforeRequest));
    Check(curl_easy_setopt(FHttp, CURLOPT_XFERINFOFUNCTION, &CheckTransferGoesOn));
    Check(curl_easy_setopt(FHttp, CURLOPT_NOPROGRESS, 0L));
}

void TfxHttpConnection::Disconnect()
{
    // An easy handle closes its connection only when it is cleaned up: start a fresh one.
    if (FHttp)
        curl_easy_cleanup(FHttp);
    FHttp = nullptr;
    SetUp();
}

bool TfxHttpConnection::Connected() const
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(FHttp, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return false;
    return socket != CURL_SOCKET_BAD;
}

int TfxHttpConnection::LocalPort() const
{
    long port = 0;
    curl_easy_getinfo(FHttp, CURLINFO_LOCAL_PORT, &port);
    return static_cast<int>(port);
}

void TfxHttpConnection::DoRequest(const TfxHttpRequestParams& AParams,
                                  IfxHttpResponsePtr& AResponse)
{
    AResponse.reset();
    FRequestState = true;
    struct TIdleOnExit
    {
        std::atomic<bool>& State;
        ~TIdleOnExit() { State = false; }
    } idleOnExit{FRequestState};

    // Proxy: set in full for every exchange, so that a pooled connection never carries the
    // settings of a request made by another caller.
    const TfxCurlProxyOptions proxy = CurlProxyOptions(AParams);
    Check(curl_easy_setopt(FHttp, CURLOPT_PROXY, proxy.Proxy.constData()));
    Check(curl_easy_setopt(FHttp, CURLOPT_PROXYPORT, proxy.Port));
    Check(curl_easy_setopt(FHttp, CURLOPT_PROXYAUTH, proxy.Auth ? proxy.Auth : CURLAUTH_BASIC));
    Check(curl_easy_setopt(FHttp, CURLOPT_PROXYUSERNAME,
                           OptionalText(proxy.UserName, proxy.HasCredentials)));
    Check(curl_easy_setopt(FHttp, CURLOPT_PROXYPASSWORD,
                           OptionalText(proxy.Password, proxy.HasCredentials)));
    Check(curl_easy_setopt(FHttp, CURLOPT_TIMEOUT_MS, static_cast<long>(FTimeout)));
    // A peer that never accepts, or stops sending, does not hold the program.
    const TInputLimits limits = InputLimits();
    Check(curl_easy_setopt(FHttp, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(limits.ConnectTimeoutSeconds) * 1000));
    Check(curl_easy_setopt(FHttp, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Check(curl_easy_setopt(FHttp, CURLOPT_LOW_SPEED_TIME,
                           static_cast<long>(limits.StallTimeoutSeconds)));
    Check(curl_easy_setopt(FHttp, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(limits.MaxAnswerSize)));
    // The trusted authorities: the environment's in place of the library's compiled-in ones.
    const TTrustedAuthorities authorities = TrustedAuthoritiesFromEnvironment();
    const QByteArray authorityFile = QFile::encodeName(authorities.File);
    const QByteArray authorityFolder = QFile::encodeName(authorities.Folder);
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    Check(curl_easy_setopt(FHttp, CURLOPT_CAINFO,
                           authorities.FromEnvironment()
                               ? OptionalText(authorityFile, !authorityFile.isEmpty())
                               : version->cainfo));
    Check(curl_easy_setopt(FHttp, CURLOPT_CAPATH,
                           authorities.FromEnvironment()
                               ? OptionalText(authorityFolder, !authorityFolder.isEmpty())
                               : version->capath));

    TSlist headers;
    TExchange exchange;
    exchange.MaxBodySize = limits.MaxAnswerSize;
    // The handle keeps pointers to the header list, the body and the exchange: none may outlive
    // this call in it.
    struct TForgetExchange
    {
        CURL*& Http;
        ~TForgetExchange()
        {
            curl_easy_setopt(Http, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(Http, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(Http, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(Http, CURLOPT_HEADERDATA, nullptr);
            curl_easy_setopt(Http, CURLOPT_PREREQDATA, nullptr);
        }
    } forgetExchange{FHttp};

    Append(headers, "Accept: */*");
    // libcurl would hold large bodies back for a "100 Continue" the server may never send.
    Append(headers, "Expect:");
    // An empty value removes the form type libcurl gives every POST by default.
    Append(headers, "Content-Type: " + AParams.ContentType.toUtf8());
    if (AParams.CustomHeaders) {
        for (const QString& entry : *AParams.CustomHeaders) {
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            const QByteArray name = (equals < 0 ? entry : entry.left(equals)).trimmed().toUtf8();
            const QByteArray value = equals < 0 ? QByteArray() : entry.mid(equals + 1).toUtf8();
            if (name.isEmpty())
                continue;
            // "Name;" is libcurl's way of sending a header with an empty value.
            Append(headers, value.isEmpty() ? name + ';' : name + ": " + value);
        }
    }
    Check(curl_easy_setopt(FHttp, CURLOPT_HTTPHEADER, headers.get()));

    // The store holds only this request's cookies: entries split at ";" and blanks, those
    // without "=" dropped.
    Check(curl_easy_setopt(FHttp, CURLOPT_COOKIELIST, "ALL"));
    if (!AParams.Cookies.isEmpty()) {
        const QString host = QUrl(AParams.URL).host();
        static const QRegularExpression Separators(QStringLiteral("[;\\s]+"));
        for (const QString& entry : AParams.Cookies.split(Separators, Qt::SkipEmptyParts)) {
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            if (equals <= 0 || host.isEmpty())
                continue;
            Check(curl_easy_setopt(
                FHttp, CURLOPT_COOKIELIST,
                CookieLine(host, entry.left(equals), entry.mid(equals + 1)).constData()));
        }
    }

    try {
        const QByteArray url = AParams.URL.toUtf8();
        Check(curl_easy_setopt(FHttp, CURLOPT_URL, url.constData()));
        if (AParams.Method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0) {
            Check(curl_easy_setopt(FHttp, CURLOPT_POST, 1L));
            Check(curl_easy_setopt(FHttp, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(AParams.URLData.size())));
            Check(curl_easy_setopt(FHttp, CURLOPT_POSTFIELDS, AParams.URLData.constData()));
        } else if (AParams.Method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0) {
            if (!AParams.URLData.isEmpty())
                throw Exception(QStringLiteral("not impemented"));
            Check(curl_easy_setopt(FHttp, CURLOPT_HTTPGET, 1L));
        } else {
            throw Exception(
                QStringLiteral("HTTP (INDY): invalid request method \"%1\"").arg(AParams.Method));
        }
        Check(curl_easy_setopt(FHttp, CURLOPT_WRITEDATA, &exchange));
        Check(curl_easy_setopt(FHttp, CURLOPT_HEADERDATA, &exchange));
        Check(curl_easy_setopt(FHttp, CURLOPT_PREREQDATA, &exchange));
        FErrorBuffer[0] = '\0';

        const CURLcode result = curl_easy_perform(FHttp);
        // The end of the session also stops a transfer from a callback; it is told first.
        if (result == CURLE_ABORTED_BY_CALLBACK && IsSessionEndRequested())
            throw ESessionEnd();
        if (result == CURLE_ABORTED_BY_CALLBACK && exchange.Requests > exchange.Answers)
            throw EfxSocketError(QStringLiteral("Socket Error # %1\n%2")
                                     .arg(ECONNRESET)
                                     .arg(QString::fromLocal8Bit(strerrordesc_np(ECONNRESET))),
                                 static_cast<int>(CURLE_RECV_ERROR), ECONNRESET);
        if (exchange.BodyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
            throw EfxSocketError(LimitExceededMessage(QStringLiteral("The server's answer"),
                                                      limits.MaxAnswerSize,
                                                      QStringLiteral("bytes")),
                                 static_cast<int>(CURLE_FILESIZE_EXCEEDED), 0);
        if (result != CURLE_OK && IsCutShortErrorAnswer(exchange, result))
            throw EfxHttpProtocolError(StatusCodeOf(exchange.StatusLine),
                                       QString::fromLatin1(exchange.StatusLine).trimmed(),
                                       exchange.Body);
        if (result != CURLE_OK)
            RaiseTransferError(FHttp, result, FErrorBuffer);

        long statusCode = 0;
        curl_easy_getinfo(FHttp, CURLINFO_RESPONSE_CODE, &statusCode);
        if (statusCode >= 400)
            throw EfxHttpProtocolError(static_cast<int>(statusCode),
                                       QString::fromLatin1(exchange.StatusLine).trimmed(),
                                       exchange.Body);
        if (IsRedirect(statusCode))
            exchange.Body.clear();
        AResponse = std::make_shared<TfxHttpResponse>(
            static_cast<int>(statusCode), ReasonPhrase(exchange.StatusLine), exchange.Headers,
            StoredCookies(FHttp), exchange.Body);
    } catch (...) {
        Disconnect();
        throw;
    }
}

TfxCurlHttpLib::TfxCurlHttpLib() = default;

TfxCurlHttpLib::~TfxCurlHttpLib() = default;

void TfxCurlHttpLib::DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse)
{
    TfxHttpConnection* connection = nullptr;
    {
        const std::lock_guard<std::mutex> guard(FLock);
        for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) {
            if (!(*it)->RequestState()) {
                connection = it->get();
                break;
            }
        }
        if (!connection) {
            FConnections.push_back(std::make_unique<TfxHttpConnection>());
            connection = FConnections.back().get();
        }
        connection->FRequestState = true;
        connection->FTimeout = FTimeout.load();
    }
    connection->DoRequest(AParams, AResponse);
}

bool TfxCurlHttpLib::SameError(const std::exception& E, int AErrCode)
{
    if (AErrCode != fxErrorCannotConnect)
        return false;
    const auto* socketError = dynamic_cast<const EfxSocketError*>(&E);
    if (!socketError)
        return false;
    const int lastError = socketError->LastError();
    return lastError == ECONNABORTED || lastError == ECONNRESET || lastError == ECONNREFUSED;
}

int TfxCurlHttpLib::ConnectionCount() const
{
    const std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FConnections.size());
}

TfxHttpConnection& TfxCurlHttpLib::Connection(int AIndex) const
{
    const std::lock_guard<std::mutex> guard(FLock);
    return *FConnections.at(static_cast<std::size_t>(AIndex));
}

IfxHttpLibPtr CreateSocketHttpLib()
{
    return std::make_shared<TfxCurlHttpLib>();
}
