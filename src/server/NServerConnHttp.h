#pragma once

// TfxHTTPConnection: the server connection over HTTP. Every operation is one POST to the single
// server URL of the settings; the operation name and the session number travel as the form
// parameters "method" and "sessionid", or, for a task sent as bytes, as request headers of those
// names. The connection keeps no cookies and no state besides the session number.
//
// Wire forms (form text as TfxHttpParams::Encode writes it, UTF-8: names as they are, values
// escaped):
//   ProcessJob, no compression   method=job%5Fprocess&sessionid=N&task=<task>
//   ProcessJob, compression      headers "method: job_process", "sessionid: N"; body the task's
//                                UTF-8 bytes, as a compressed payload when longer than 8192
//                                bytes (CompressPayload), "application/octet-stream"
//   StartJob                     method=job%5Fstart&sessionid=N&task=<task>
//   CancelJob                    method=job%5Fcancel&sessionid=N&job_id=J
//   GetJobStatus                 method=job%5Fget%5Fstatus&sessionid=N&job_id=J
//   FetchJob                     method=job%5Ffetch&sessionid=N&job_id=J
//   GetMetadata                  method=get%5Fmetadata&sessionid=N&provider_name=<name>
// Answers are read with ReadPayload (a body starting with the compressed-payload marker is
// decompressed) and decoded as UTF-8.
//
// Failures of a request:
// - the server cannot be reached (the back-end's error kind 901): ENError with the message
//   "Нет соединения с сервером приложений.\r\r" + the back-end's message, code E_ABORT;
// - a final status other than 200: Exception with the response's reason phrase; the socket
//   back-end raises its EfxHttpProtocolError for error statuses itself, which passes unchanged,
//   as does every other failure of the back-end (a time-out, for one);
// - a compressed answer that cannot be read: EZDecompressionError;
// - StartJob and CancelJob: "XMLPr.ExtractVal:\rXML format error!" when the answer lacks the
//   value's markers, EConvertError when the value is not an integer.
// The proxy password of the settings never appears in a message.
//
// Threads: any number of threads may call the operations at once. Each request is sent through a
// request object of its own (with the connection's proxy settings and its own header list), so
// overlapping requests never share headers; over the socket back-end they travel on separate
// pooled connections. The session number is read atomically.

#include "http/HttpClient.h"
#include "server/NServerConnection.h"

#include <QByteArray>
#include <atomic>

class TMemIniFile;
class TfxHttpParams;

class TfxHTTPConnection final : public INServerConnection
{
public:
    // Reads the keys of section "HTTP" from AIniFile (not owned, used only here; a missing key
    // reads as empty) or, when AIniFile is null, each key with ConnectionParam:
    // - "HttpLib": "WINHTTP" (any case) selects the system back-end, anything else the socket
    //   back-end;
    // - "URL": the address of every request;
    // - the proxy: used when "ProxyEnable" is "TRUE" (any case), or when it is empty and
    //   "ProxyServer" is not. Then "ProxyServer" and "ProxyPort", or, with "ProxyServer" empty,
    //   the system proxy (ReadSystemProxy; none when it names none). "ProxyAuthentication"
    //   (any case): empty or "AUTO" negotiates as the logged-on user; "TRUE" or "MANUAL" sends
    //   "ProxyUser" and "ProxyPassword"; any other text sets no credentials at all.
    explicit TfxHTTPConnection(const TMemIniFile* AIniFile = nullptr);
    // The same over the given back-end instead of the one "HttpLib" names: for tests and
    // benchmarks that need a back-end tuned or inspected.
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
    // The integer between the answer's first "job_id=\"" and the next "\"".
    int StartJob(const QString& ATask) override;
    // True when the integer between the answer's first "ok=\"" and the next "\"" is above 0.
    bool CancelJob(int AJob_ID) override;
    // The answer text as a QString variant.
    void GetJobStatus(int AJob_ID, QVariant& AStatus) override;
    void FetchJob(int AJob_ID, QString& AData) override;
    // The answer text as a QString variant.
    void GetMetadata(const QString& AProviderName, QVariant& AData) override;

    // The request object holding the proxy configuration read at construction; every request
    // copies its settings. Change it only while no request runs.
    const IfxHttpRequestPtr& HTTP() const noexcept { return FHTTP; }
    const QString& URL() const noexcept { return FURL; }
    qint64 SessionID() const noexcept { return FSessionID.load(); }

private:
    void Configure(const TMemIniFile* AIniFile);
    // A fresh request object over the back-end with the connection's settings and no headers.
    IfxHttpRequestPtr NewRequest() const;
    // "method" = AMethod, "sessionid", then AParams, posted as a form; the answer's bytes.
    QByteArray FormRequest(const QString& AMethod, const TfxHttpParams& AParams);
    // The task posted as bytes with the "method" and "sessionid" headers; the answer's bytes.
    QByteArray TaskRequest(const QString& ATask);
    // Runs APost (which posts through ARequest and returns whether the status is 200), turns a
    // status other than 200 into an exception and error kind 901 into ENError; the answer's
    // bytes.
    template <typename TPost>
    QByteArray Send(const IfxHttpRequestPtr& ARequest, TPost APost);

    IfxHttpLibPtr FLib;
    IfxHttpRequestPtr FHTTP;
    QString FURL;
    std::atomic<qint64> FSessionID{0};
};
