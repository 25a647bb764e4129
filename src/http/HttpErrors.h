#pragma once

// The failures the HTTP back-ends raise. Each back-end's SameError recognises its own.

#include "common/Exceptions.h"

#include <QByteArray>

// An error status (400 and above) answered to the socket back-end. Message(): the reply's status
// line ("HTTP/1.1 500 Internal Server Error").
class EfxHttpProtocolError final : public Exception
{
public:
    EfxHttpProtocolError(int AErrorCode, const QString& AReplyText, const QByteArray& AErrorBody);

    int ErrorCode() const noexcept { return FErrorCode; }
    const QString& ReplyText() const noexcept { return Message(); }
    // The body the server sent with the error status.
    const QByteArray& ErrorBody() const noexcept { return FErrorBody; }
    QString ClassName() const override;

private:
    int FErrorCode;
    QByteArray FErrorBody;
};

// A transport failure of the socket back-end (libcurl). LastError() is the system error number
// (errno) of the failed socket call, 0 when the failure did not come from one; CurlCode() is the
// library's result code. Message(): "Socket Error # N\n" and the system's description when there
// is a system error, otherwise the library's description of the failure.
class EfxSocketError final : public Exception
{
public:
    EfxSocketError(const QString& AMessage, int ACurlCode, int ALastError);

    int CurlCode() const noexcept { return FCurlCode; }
    int LastError() const noexcept { return FLastError; }
    QString ClassName() const override;

private:
    int FCurlCode;
    int FLastError;
};

// A transport failure of the system back-end (Qt Network). ErrorCode() is the
// QNetworkReply::NetworkError value. Message(): Qt's description + "\rError code: " + the code.
class EfxNetworkError final : public Exception
{
public:
    // ABeforeRequest: the failure came before the request went out, while the connection was
    // being made.
    EfxNetworkError(const QString& AMessage, int AErrorCode, bool ABeforeRequest = false);

    int ErrorCode() const noexcept { return FErrorCode; }
    bool BeforeRequest() const noexcept { return FBeforeRequest; }
    QString ClassName() const override;

private:
    int FErrorCode;
    bool FBeforeRequest;
};
