/*
 * Implements the request object. Each public call builds one exchange description from its own
 * arguments and from the object's proxy, content type and header settings. Execute hands that
 * description to the shared back-end, then swaps in the new URL and sends again while the answer
 * is a 301 or 302 that RedirectTarget allows. The Get and Post variants differ only in method,
 * body and content type. The text and file variants then read the final response's body from its
 * start and either decode it with DecodeBody or save it through QSaveFile, and only status 200
 * counts as success.
 */
#include "http/HttpClient.h"

#include "common/Exceptions.h"
#include "http/SystemProxy.h"

#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

namespace {

// The charset matches the UTF-8 bytes that PostForm sends.
const QString FormContentType = QStringLiteral("application/x-www-form-urlencoded;charset=utf-8");
const QString BytesContentType = QStringLiteral("application/octet-stream");
// Counts every exchange, the first included: the fifth answer is returned even when it is a 301 or
// 302, so a chain of five redirects ends as a false result rather than a loop.
constexpr int MaxExchanges = 5;

// Rewinds first, so a body already read by an earlier call on the same response is read again in
// full.
QByteArray ReadWholeDocument(IfxHttpResponse& AResponse)
{
    QIODevice& document = AResponse.GetDocument();
    document.seek(0);
    return document.readAll();
}

// A byte-order mark picks the encoding and is dropped; without one the body is in the system's
// 8-bit encoding.
QString DecodeBody(const QByteArray& ABody)
{
    struct TMark
    {
        QByteArray Bytes;
        QStringConverter::Encoding Encoding;
    };
    static const TMark Marks[] = {
        {QByteArray("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArray("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArray("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    for (const TMark& mark : Marks) {
        if (ABody.startsWith(mark.Bytes)) {
            QStringDecoder decoder(mark.Encoding, QStringConverter::Flag::Stateless);
            return decoder.decode(ABody.mid(mark.Bytes.size()));
        }
    }
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return decoder.decode(ABody);
}

// Only these two are followed; any other 3xx, such as 303 or 307, is the final response, so the
// boolean calls return false for it.
bool IsFollowedRedirect(int AStatusCode)
{
    return AStatusCode == 301 || AStatusCode == 302;
}

int DefaultPortOf(const QString& AScheme)
{
    // Callers pass a lowercased scheme; anything but "https" gets 80.
    return AScheme == QLatin1String("https") ? 443 : 80;
}

// The address a redirect from AFrom to ALocation leads to. The body, the custom headers (a
// session number among them) and the cookies go with it, so an absolute address must stay on
// the same scheme, host and port (another port on the same host may be another user's
// service); anything else raises. A relative address is passed on as it stands (the back-end
// refuses it).
QString RedirectTarget(const QString& AFrom, const QString& ALocation)
{
    const QUrl from(AFrom);
    const QUrl target(ALocation);
    // Tested first: a relative address has no scheme of its own, so the checks below could not
    // apply to it.
    if (target.isRelative())
        return ALocation;
    const QString scheme = target.scheme().toLower();
    const QString fromScheme = from.scheme().toLower();
    QString reason;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        reason = QStringLiteral("not an HTTP address");
    else if (target.host().compare(from.host(), Qt::CaseInsensitive) != 0)
        reason = QStringLiteral("another host");
    else if (fromScheme == QLatin1String("https") && scheme != QLatin1String("https"))
        reason = QStringLiteral("from https to http");
    else if (scheme != fromScheme)
        reason = QStringLiteral("another scheme");
    else if (target.port(DefaultPortOf(scheme)) != from.port(DefaultPortOf(fromScheme)))
        reason = QStringLiteral("another port");
    // The first failing check names the reason: an https-to-http hop on the same host reports
    // "from https to http", not "another scheme".
    if (!reason.isEmpty())
        throw Exception(QStringLiteral("The server's redirect to \"%1\" is refused: %2.")
                            .arg(ALocation, reason));
    return ALocation;
}

} // namespace

void TfxHttpRequestParams::Init(const QString& AMethod, const QString& AURL)
{
    Method = AMethod;
    URL = AURL;
}

QString HttpHeaderValue(const QStringList& AHeaders, const QString& AName)
{
    // The name must equal the text before the first colon exactly, apart from case: a blank before
    // the colon stops the match, and entries with no colon are skipped.
    for (const QString& entry : AHeaders) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        if (QStringView(entry).left(colon).compare(AName, Qt::CaseInsensitive) == 0)
            return entry.mid(colon + 1);
    }
    return QString();
}

IfxHttpRequestPtr CreateHttpRequest(IfxHttpLibPtr ALib)
{
    return std::make_shared<TfxHttpRequest>(std::move(ALib));
}

TfxHttpRequest::TfxHttpRequest(IfxHttpLibPtr ALib) : FLib(std::move(ALib)) {}

IfxHttpResponsePtr TfxHttpRequest::Execute(const QString& AMethod, const QString& AURL,
                                           const QByteArray& AData, const QString& ACookies,
                                           const QString& AContentType)
{
    TfxHttpRequestParams params;
    params.Init(AMethod, AURL);
    params.URLData = AData;
    params.Cookies = ACookies;
    // The object's type wins: after SetContentType("text/xml"), PostForm sends text/xml instead of
    // the form type.
    params.ContentType = FContentType.isEmpty() ? AContentType : FContentType;
    params.ProxyServer = FProxyServer;
    params.ProxyPort = FProxyPort;
    params.ProxyAutoAuth = FProxyAutoAuth;
    params.ProxyUserName = FProxyUserName;
    params.ProxyPassword = FProxyPassword;
    // Points into this object, which outlives the back-end calls made within this method.
    params.CustomHeaders = &FCustomHeaders;

    IfxHttpResponsePtr response;
    for (int exchange = 1;; ++exchange) {
        // A transport failure raises here and leaves the loop; the response is only read after
        // DoRequest has returned.
        FLib->DoRequest(params, response);
        if (!IsFollowedRedirect(response->GetStatusCode()) || exchange == MaxExchanges)
            break;
        // The same method, body, headers and cookies go to the new address.
        params.URL = RedirectTarget(
            params.URL,
            HttpHeaderValue(response->GetHeaders(), QStringLiteral("Location")).trimmed());
    }
    return response;
}

bool TfxHttpRequest::Get(const QString& AURL, const QString& ACookies,
                         IfxHttpResponsePtr& AResponse)
{
    // Emptied first so that, when Execute raises, the caller is not left holding an earlier
    // response.
    AResponse.reset();
    AResponse = Execute(QStringLiteral("GET"), AURL, QByteArray(), ACookies, QString());
    return AResponse->GetStatusCode() == 200;
}

bool TfxHttpRequest::GetText(const QString& AURL, const QString& ACookies, QString& AText)
{
    AText.clear();
    IfxHttpResponsePtr response;
    // A non-200 status leaves AText empty, as cleared above.
    if (!Get(AURL, ACookies, response))
        return false;
    AText = DecodeBody(ReadWholeDocument(*response));
    return true;
}

bool TfxHttpRequest::GetText(const QString& AURL, QString& AText)
{
    return GetText(AURL, QString(), AText);
}

bool TfxHttpRequest::GetFile(const QString& AURL, const QString& AFileName)
{
    IfxHttpResponsePtr response;
    if (!Get(AURL, QString(), response))
        return false;
    // Written through a temporary sibling and renamed into place, so that a failed write leaves
    // the previous content rather than a truncated file.
    QSaveFile file(AFileName);
    const QByteArray body = ReadWholeDocument(*response);
    // The conditions stop at the first failure, so commit runs only after a full write; without
    // commit QSaveFile drops the temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(AFileName), file.errorString()));
    return true;
}

bool TfxHttpRequest::PostBytes(const QString& AURL, const QByteArray& AData,
                               const QString& ACookies, IfxHttpResponsePtr& AResponse)
{
    AResponse.reset();
    AResponse = Execute(QStringLiteral("POST"), AURL, AData, ACookies, BytesContentType);
    return AResponse->GetStatusCode() == 200;
}

bool TfxHttpRequest::PostForm(const QString& AURL, const QString& AFormText,
                              const QString& ACookies, IfxHttpResponsePtr& AResponse)
{
    AResponse.reset();
    AResponse =
        Execute(QStringLiteral("POST"), AURL, AFormText.toUtf8(), ACookies, FormContentType);
    return AResponse->GetStatusCode() == 200;
}

bool TfxHttpRequest::PostFormText(const QString& AURL, const QString& AFormText, QString& AText,
                                  QString& ACookies)
{
    AText.clear();
    ACookies.clear();
    IfxHttpResponsePtr response;
    // No cookies go out; the ones the server sets come back through ACookies.
    if (!PostForm(AURL, AFormText, QString(), response))
        return false;
    AText = DecodeBody(ReadWholeDocument(*response));
    ACookies = response->GetCookies();
    return true;
}

bool TfxHttpRequest::PostFormText(const QString& AURL, const QString& AFormText, QString& AText)
{
    QString cookies;
    // The cookies are collected and dropped.
    return PostFormText(AURL, AFormText, AText, cookies);
}

bool TfxHttpRequest::SameError(const std::exception& E, int AErrCode)
{
    return FLib->SameError(E, AErrCode);
}

bool TfxHttpRequest::UseSystemProxy()
{
    QString host;
    QString port;
    if (!ReadSystemProxy(host, port))
        return false;
    // Only server and port change; the credentials and the auto-authentication setting are kept.
    FProxyServer = host;
    FProxyPort = port;
    return true;
}
