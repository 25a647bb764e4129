#pragma once

// The exception family every module raises and catches.
//
// `Exception` is the general failure with a message. `EAbort` is the silent abort: a failure the
// user has already seen or a handler has dealt with; top-level handlers swallow it without a
// word. `EOleSysError` carries an HRESULT, `EConvertError` a failed conversion of text or date.
// `EOSError` a failed operating-system call with its error number. `ClassName()` names the
// class as the boot log writes it.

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

// Raises EOSError for AErrorCode with the message "System Error. Code: <n>. <system text>".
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
