/*
 * Carries each server operation as one HTTP POST. The constructor picks the back-end library, and
 * Configure reads the URL and proxy keys into FHTTP, a template request that is never sent itself.
 * NewRequest copies that template for every call. Operations go through FormRequest (form body) or
 * TaskRequest (compressed bytes with headers), and both funnel into Send, which maps connection
 * failures and returns the payload. The only state that changes after construction is the atomic
 * session number, read afresh by every request, so SetSessionID and Disconnect take effect on the
 * next call.
 */
#include "server/NServerConnHttp.h"

#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "http/HttpLibFactory.h"
#include "http/HttpParams.h"
#include "server/CompressionUtils.h"
#include "server/ConnectionSettings.h"

namespace {

// Every key of this back-end is read from this section, or from the connection parameters when no
// ini file is given.
const QString HttpSection = QStringLiteral("HTTP");
// Leads the ENError message raised when the server cannot be reached; the back-end's own message
// follows after two carriage returns.
const QString NoConnectionMessage = QStringLiteral("Нет соединения с сервером приложений.");

} // namespace

// FLib is declared before FHTTP, so the library exists by the time Configure builds the template
// request from it.
TfxHTTPConnection::TfxHTTPConnection(const TMemIniFile* AIniFile)
    : FLib(CreateHttpLib(ReadConnectionSetting(AIniFile, HttpSection, QStringLiteral("HttpLib"))))
{
    Configure(AIniFile);
}

// Lets a caller supply the back-end directly; the settings are read exactly as in the other
// constructor.
TfxHTTPConnection::TfxHTTPConnection(IfxHttpLibPtr ALib, const TMemIniFile* AIniFile)
    : FLib(std::move(ALib))
{
    Configure(AIniFile);
}

void TfxHTTPConnection::Configure(const TMemIniFile* AIniFile)
{
    const auto setting = [AIniFile](const char* AName) {
        return ReadConnectionSetting(AIniFile, HttpSection, QString::fromLatin1(AName));
    };
    // FHTTP is created before any proxy check, so NewRequest has a template to copy even when no
    // proxy is used.
    FHTTP = CreateHttpRequest(FLib);
    FURL = setting("URL");

    const QString proxyEnable = setting("ProxyEnable");
    const QString proxyServer = setting("ProxyServer");
    const QString proxyPort = setting("ProxyPort");
    const QString proxyAuthentication = setting("ProxyAuthentication").toUpper();
    // A proxy is used when ProxyEnable is "TRUE" in any case, or when it is empty and a server is
    // named. For example, ProxyEnable "" with ProxyServer "gate" uses "gate", while ProxyEnable
    // "false" with the same server uses none.
    const bool useProxy = proxyEnable.toUpper() == QLatin1String("TRUE") ||
                          (proxyEnable.isEmpty() && !proxyServer.isEmpty());
    if (!useProxy)
        return;
    if (proxyServer.isEmpty()) {
        // Leaves the request without a proxy when the system names none.
        FHTTP->UseSystemProxy();
    } else {
        FHTTP->SetProxyServer(proxyServer);
        // The port is passed on as the text read, unchecked.
        FHTTP->SetProxyPort(proxyPort);
    }
    // The key was upper-cased above, so "manual" matches too. Any value outside these four (for
    // example "FALSE") leaves the request's own authentication default in place.
    if (proxyAuthentication.isEmpty() || proxyAuthentication == QLatin1String("AUTO")) {
        FHTTP->SetProxyAutoAuth(true);
    } else if (proxyAuthentication == QLatin1String("TRUE") ||
               proxyAuthentication == QLatin1String("MANUAL")) {
        FHTTP->SetProxyAutoAuth(false);
        FHTTP->SetProxyUserName(setting("ProxyUser"));
        FHTTP->SetProxyPassword(setting("ProxyPassword"));
    }
}

// A fresh object per call keeps custom headers from one thread's request out of another's. Only
// the proxy settings and content type are carried over from the template.
IfxHttpRequestPtr TfxHTTPConnection::NewRequest() const
{
    IfxHttpRequestPtr request = CreateHttpRequest(FLib);
    request->SetProxyServer(FHTTP->GetProxyServer());
    request->SetProxyPort(FHTTP->GetProxyPort());
    request->SetProxyAutoAuth(FHTTP->GetProxyAutoAuth());
    request->SetProxyUserName(FHTTP->GetProxyUserName());
    request->SetProxyPassword(FHTTP->GetProxyPassword());
    request->SetContentType(FHTTP->GetContentType());
    return request;
}

// APost returns false for an unsuccessful status, which becomes an Exception with the status text.
// A cannot-connect failure becomes ENError with code E_ABORT, and anything else is rethrown as
// caught.
template <typename TPost>
QByteArray TfxHTTPConnection::Send(const IfxHttpRequestPtr& ARequest, TPost APost)
{
    IfxHttpResponsePtr response;
    try {
        // The socket back-end raises its own protocol error for an error status, which passes
        // unchanged, as does a time-out.
        if (!APost(ARequest, response))
            throw Exception(response->GetStatusText());
    } catch (const std::exception& E) {
        if (ARequest->SameError(E, fxErrorCannotConnect))
            throw ENError(NoConnectionMessage + QStringLiteral("\r\r") + ExceptionMessage(E),
                          E_ABORT);
        throw;
    }
    // The payload is read only after the post succeeded; ReadPayload turns the response document
    // into the answer bytes.
    return ReadPayload(response->GetDocument());
}

// "method" and "sessionid" are set before the caller's parameters are added. The session number is
// read at the moment of the call.
QByteArray TfxHTTPConnection::FormRequest(const QString& AMethod, const TfxHttpParams& AParams)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("method"), AMethod);
    params.SetValue(QStringLiteral("sessionid"), QVariant::fromValue<qint64>(FSessionID.load()));
    params.AddParams(AParams);
    const QString form = params.Encode();
    // The lambda holds the form by reference, which is valid because Send finishes within this
    // call.
    return Send(NewRequest(),
                [this, &form](const IfxHttpRequestPtr& ARequest, IfxHttpResponsePtr& AResponse) {
                    return ARequest->PostForm(FURL, form, QString(), AResponse);
                });
}

// The body is raw compressed bytes, so the method and session travel as custom headers instead of
// form fields.
QByteArray TfxHTTPConnection::TaskRequest(const QString& ATask)
{
    const IfxHttpRequestPtr request = NewRequest();
    // The headers belong to this request's own object: a request running on another thread at
    // the same time has a list of its own.
    request->GetCustomHeaders() = QStringList{
        QStringLiteral("method=job_process"),
        QStringLiteral("sessionid=") + QString::number(FSessionID.load()),
    };
    QByteArray body = ATask.toUtf8();
    CompressPayload(body);
    return Send(request,
                [this, &body](const IfxHttpRequestPtr& ARequest, IfxHttpResponsePtr& AResponse) {
                    return ARequest->PostBytes(FURL, body, QString(), AResponse);
                });
}

void TfxHTTPConnection::GetConnectionMode(QString& AMode)
{
    AMode = QStringLiteral("HTTP");
}

void TfxHTTPConnection::Connect(const QString& /*AUserName*/, bool /*ACertLogin*/) {}

void TfxHTTPConnection::Disconnect()
{
    // Requests made after this carry session number 0.
    FSessionID = 0;
}

void TfxHTTPConnection::SetSessionID(qint64 ASessionID)
{
    FSessionID = ASessionID;
}

void TfxHTTPConnection::PrepareLogout() {}

void TfxHTTPConnection::ProcessJob(const QString& ATask, bool AClientCompression, QString& AData)
{
    // Clearing first means a failed request leaves AData empty rather than holding an older
    // answer.
    AData.clear();
    QByteArray answer;
    // Both paths ask for "job_process"; only the compressed path sends the task as bytes.
    if (AClientCompression) {
        answer = TaskRequest(ATask);
    } else {
        TfxHttpParams params;
        params.SetValue(QStringLiteral("task"), ATask);
        answer = FormRequest(QStringLiteral("job_process"), params);
    }
    AData = QString::fromUtf8(answer);
}

int TfxHTTPConnection::StartJob(const QString& ATask)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("task"), ATask);
    const QString answer = QString::fromUtf8(FormRequest(QStringLiteral("job_start"), params));
    // Takes the text between job_id=" and the next quote; for example, job_id="42" gives 42.
    return ExtractIntVal(answer, QStringLiteral("job_id=\""), QStringLiteral("\""));
}

bool TfxHTTPConnection::CancelJob(int AJob_ID)
{
    TfxHttpParams params;
    params.SetValue(QStringLiteral("job_id"), AJob_ID);
    const QString answer = QString::fromUtf8(FormRequest(QStringLiteral("job_cancel"), params));
    // For example, ok="1" gives true and ok="0" gives false.
    return ExtractIntVal(answer, QStringLiteral("ok=\""), QStringLiteral("\"")) > 0;
}

void TfxHTTPConnection::GetJobStatus(int AJob_ID, QVariant& AStatus)
{
    // Reset first, so a failure leaves an invalid variant.
    AStatus = QVariant();
    TfxHttpParams params;
    params.SetValue(QStringLiteral("job_id"), AJob_ID);
    AStatus = QString::fromUtf8(FormRequest(QStringLiteral("job_get_status"), params));
}

void TfxHTTPConnection::FetchJob(int AJob_ID, QString& AData)
{
    AData.clear();
    TfxHttpParams params;
    params.SetValue(QStringLiteral("job_id"), AJob_ID);
    AData = QString::fromUtf8(FormRequest(QStringLiteral("job_fetch"), params));
}

void TfxHTTPConnection::GetMetadata(const QString& AProviderName, QVariant& AData)
{
    AData = QVariant();
    TfxHttpParams params;
    params.SetValue(QStringLiteral("provider_name"), AProviderName);
    AData = QString::fromUtf8(FormRequest(QStringLiteral("get_metadata"), params));
}
