#include "http/HttpResponse.h"

TfxHttpResponse::TfxHttpResponse(int AStatusCode, const QString& AStatusText,
                                 const QStringList& AHeaders, const QString& ACookies,
                                 const QByteArray& ABody)
    : FStatusCode(AStatusCode), FStatusText(AStatusText), FHeaders(AHeaders), FCookies(ACookies),
      FBody(ABody)
{}

TfxHttpResponse::~TfxHttpResponse() = default;

QIODevice& TfxHttpResponse::GetDocument()
{
    // Made on first use rather than in the constructor, so that the buffer belongs to the thread
    // that reads it, not to the one that ran the exchange.
    if (!FDocument) {
        FDocument = std::make_unique<QBuffer>(&FBody);
        FDocument->open(QIODevice::ReadOnly);
    }
    return *FDocument;
}
