#pragma once

// The exception family of every module. EAbort is the silent abort (already shown or handled):
// top-level handlers swallow it. ClassName() is the name the boot log writes.

#include "common/HResult.h"

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(const QString& AMessage);

    const QString& Message() const noexcept { return FMessage; }
    void SetMessage(const QString& AMessage);

    virtual QString ClassName() const;

    // The message in UTF-8, for code that only knows std::exception.
    const char* what() const noexcept override;

private:
    QString FMessage;
    QByteArray FWhat;
};

class EAbort : public Exception
{
public:
    EAbort();
    QString ClassName() const override;
};

// Raises the silent abort.
[[noreturn]] void Abort();

class EOleSysError : public Exception
{
public:
    EOleSysError(const QString& AMessage, HRESULT AErrorCode);

    HRESULT ErrorCode() const noexcept { return FErrorCode; }
    QString ClassName() const override;

private:
    HRESULT FErrorCode;
};

// Raises EOleSysError for a failed HRESULT; does nothing for a success code.
void OleCheck(HRESULT AResult);

// A failed operating-system call; ErrorCode() is the system's error number (errno).
class EOSError : public Exception
{
public:
    EOSError(const QString& AMessage, int AErrorCode);

    int ErrorCode() const noexcept { return FErrorCode; }
    QString ClassName() const override;

private:
    int FErrorCode;
};

// Raises EOSError "System Error. Code: <n>. <system text>".
[[noreturn]] void RaiseOSError(int AErrorCode);
// The same for the calling thread's last error (errno).
[[noreturn]] void RaiseLastOSError();

class EConvertError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override;
};

// The class name and message of any exception, for logs: ours report their own class name,
// others read as "Exception" with their what() text.
QString ExceptionClassName(const std::exception& AError);
QString ExceptionMessage(const std::exception& AError);
