#pragma once

// The failures the HTTP back-ends raise. Each back-end's SameError recognises its own.

#include "common/Exceptions.h"

#include <QByteArray>

// A status of 400 or above from the socket back-end; Message() is the status line.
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

// A transport failure of the libcurl back-end. LastError() is the failed socket call's errno (0
// when none), CurlCode() libcurl's result.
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

// A transport failure of the Qt Network back-end; ErrorCode() is a QNetworkReply::NetworkError.
class EfxNetworkError final : public Exception
{
public:
    // ABeforeRequest: it failed while connecting, before the request went out.
    EfxNetworkError(const QString& AMessage, int AErrorCode, bool ABeforeRequest = false);

    int ErrorCode() const noexcept { return FErrorCode; }
    bool BeforeRequest() const noexcept { return FBeforeRequest; }
    QString ClassName() const override;

private:
    int FErrorCode;
    bool FBeforeRequest;
};
