#pragma once

// The response both back-ends hand out: a snapshot of one finished exchange, holding its body in
// memory. It depends on nothing that lives in the exchange, so it may be read on any thread and
// outlive the back-end.

#include "http/HttpClient.h"

#include <QBuffer>
#include <memory>

class TfxHttpResponse final : public IfxHttpResponse
{
public:
    // AHeaders: one "Name: Value" entry per header line.
    TfxHttpResponse(int AStatusCode, const QString& AStatusText, const QStringList& AHeaders,
                    const QString& ACookies, const QByteArray& ABody);
    ~TfxHttpResponse() override;

    QIODevice& GetDocument() override;
    const QStringList& GetHeaders() override { return FHeaders; }
    QString GetCookies() override { return FCookies; }
    int GetStatusCode() override { return FStatusCode; }
    QString GetStatusText() override { return FStatusText; }

private:
    int FStatusCode;
    QString FStatusText;
    QStringList FHeaders;
    QString FCookies;
    QByteArray FBody;
    std::unique_ptr<QBuffer> FDocument; // over FBody, made on first use
};
