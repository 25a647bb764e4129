/*
 * Constructors and type names of the three HTTP failure classes: each passes its message to
 * Exception and keeps its codes beside it.
 */
#include "http/HttpErrors.h"

// The reply text becomes the Exception message, which ReplyText reads back.
EfxHttpProtocolError::EfxHttpProtocolError(int AErrorCode, const QString& AReplyText,
                                           const QByteArray& AErrorBody)
    : Exception(AReplyText), FErrorCode(AErrorCode), FErrorBody(AErrorBody)
{}

QString EfxHttpProtocolError::ClassName() const
{
    return QStringLiteral("EfxHttpProtocolError");
}

EfxSocketError::EfxSocketError(const QString& AMessage, int ACurlCode, int ALastError)
    : Exception(AMessage), FCurlCode(ACurlCode), FLastError(ALastError)
{}

QString EfxSocketError::ClassName() const
{
    return QStringLiteral("EfxSocketError");
}

// The code is appended to the text: ("Host not found", 3) gives "Host not found\rError code: 3".
EfxNetworkError::EfxNetworkError(const QString& AMessage, int AErrorCode, bool ABeforeRequest)
    : Exception(AMessage + QStringLiteral("\rError code: ") + QString::number(AErrorCode)),
      FErrorCode(AErrorCode), FBeforeRequest(ABeforeRequest)
{}

QString EfxNetworkError::ClassName() const
{
    return QStringLiteral("EfxNetworkError");
}
