/*
 * Implements the exception family. Each exception keeps its message both as a QString and as a
 * UTF-8 copy that what() returns, and overrides ClassName for the logs. The raising helpers build
 * the message from an HRESULT or from errno. The two lookup functions fall back to the
 * std::exception text for exceptions outside the family.
 */
#include "common/Exceptions.h"

#include <cerrno>
#include <cstring>

// The UTF-8 copy is kept as a member so the pointer from what() lives as long as the exception.
Exception::Exception(const QString& AMessage) : FMessage(AMessage), FWhat(AMessage.toUtf8()) {}

void Exception::SetMessage(const QString& AMessage)
{
    FMessage = AMessage;
    // Both forms are updated together so that what() keeps matching Message().
    FWhat = AMessage.toUtf8();
}

QString Exception::ClassName() const
{
    return QStringLiteral("Exception");
}

const char* Exception::what() const noexcept
{
    return FWhat.constData();
}

EAbort::EAbort() : Exception(QStringLiteral("Operation aborted")) {}

QString EAbort::ClassName() const
{
    return QStringLiteral("EAbort");
}

void Abort()
{
    throw EAbort();
}

EOleSysError::EOleSysError(const QString& AMessage, HRESULT AErrorCode)
    : Exception(AMessage), FErrorCode(AErrorCode)
{}

QString EOleSysError::ClassName() const
{
    return QStringLiteral("EOleSysError");
}

void OleCheck(HRESULT AResult)
{
    // The code is printed as eight uppercase hex digits, e.g. 0x80004005 gives "OLE error
    // 80004005".
    if (Failed(AResult))
        throw EOleSysError(QStringLiteral("OLE error ") +
                               QString::number(static_cast<quint32>(AResult), 16)
                                   .toUpper()
                                   .rightJustified(8, QLatin1Char('0')),
                           AResult);
}

EOSError::EOSError(const QString& AMessage, int AErrorCode)
    : Exception(AMessage), FErrorCode(AErrorCode)
{}

QString EOSError::ClassName() const
{
    return QStringLiteral("EOSError");
}

void RaiseOSError(int AErrorCode)
{
    throw EOSError(QStringLiteral("System Error. Code: %1. %2")
                       .arg(AErrorCode)
                       .arg(QString::fromLocal8Bit(std::strerror(AErrorCode))),
                   AErrorCode);
}

void RaiseLastOSError()
{
    // This must run right after the failing call, before anything else can change errno.
    RaiseOSError(errno);
}

QString EConvertError::ClassName() const
{
    return QStringLiteral("EConvertError");
}

QString ExceptionClassName(const std::exception& AError)
{
    // dynamic_cast picks out our own classes; any other std::exception gets the generic name.
    if (const auto* own = dynamic_cast<const Exception*>(&AError))
        return own->ClassName();
    return QStringLiteral("Exception");
}

QString ExceptionMessage(const std::exception& AError)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AError))
        return own->Message();
    return QString::fromUtf8(AError.what());
}
