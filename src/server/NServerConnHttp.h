#pragma once

// TfxHTTPConnection: the server connection over HTTP. Every operation is one POST to the URL of
// the settings, with "method" and "sessionid" as form parameters (or headers, for a task sent as
// compressed bytes). No cookies; no state besides the session number.
//
// Failures: an unreachable server raises ENError (code E_ABORT) "Нет соединения с сервером
// приложений.\r\r" + the back-end's message; a status other than 200 raises Exception with the
// reason phrase (or the back-end's own protocol error); other back-end failures pass unchanged;
// an unreadable compressed answer raises EZDecompressionError. The proxy password never appears
// in a message.
//
// Threads: any number of threads may call the operations at once; each request has its own
// request object and headers.

#include "http/HttpClient.h"
#include "server/NServerConnection.h"

#include <QByteArray>
#include <atomic>

class TMemIniFile;
class TfxHttpParams;

class TfxHTTPConnection final : public INServerConnection
{
public:
    // Reads section "HTTP" of AIniFile (not owned, used only here), or the connection parameters
    // when it is null: "HttpLib" (the back-end), "URL" and the "Proxy..." keys.
    explicit TfxHTTPConnection(const TMemIniFile* AIniFile = nullptr);
    // The same over the given back-end instead of the one "HttpLib" names.
    TfxHTTPConnection(IfxHttpLibPtr ALib, const TMemIniFile* AIniFile);

    // "HTTP".
    void GetConnectionMode(QString& AMode) override;
    // Nothing to do over HTTP.
    void Connect(const QString& AUserName, bool ACertLogin) override;
    // Forgets the session number (0).
    void Disconnect() override;
    void SetSessionID(qint64 ASessionID) override;
    // Nothing to do over HTTP.
    void PrepareLogout() override;
    void ProcessJob(const QString& ATask, bool AClientCompression, QString& AData) override;
    // StartJob and CancelJob raise "XMLPr.ExtractVal:\rXML format error!" when the answer lacks
    // the value, EConvertError when it is not an integer.
    int StartJob(const QString& ATask) override;
    // True when the answer's "ok" value is above 0.
    bool CancelJob(int AJob_ID) override;
    // The answer text as a QString variant.
    void GetJobStatus(int AJob_ID, QVariant& AStatus) override;
    void FetchJob(int AJob_ID, QString& AData) override;
    // The answer text as a QString variant.
    void GetMetadata(const QString& AProviderName, QVariant& AData) override;

    // The proxy configuration every request copies. Change it only while no request runs.
    const IfxHttpRequestPtr& HTTP() const noexcept { return FHTTP; }
    const QString& URL() const noexcept { return FURL; }
    qint64 SessionID() const noexcept { return FSessionID.load(); }

private:
    void Configure(const TMemIniFile* AIniFile);
    // A fresh request object with the connection's settings and no headers.
    IfxHttpRequestPtr NewRequest() const;
    // The requests as a form, and as bytes with headers; Send maps failures as described above.
    // Each returns the answer's bytes, decompressed.
    QByteArray FormRequest(const QString& AMethod, const TfxHttpParams& AParams);
    QByteArray TaskRequest(const QString& ATask);
    template <typename TPost>
    QByteArray Send(const IfxHttpRequestPtr& ARequest, TPost APost);

    IfxHttpLibPtr FLib;
    IfxHttpRequestPtr FHTTP;
    QString FURL;
    std::atomic<qint64> FSessionID{0};
};
