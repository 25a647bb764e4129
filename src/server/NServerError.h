#pragma once

// Server errors: an answer in one of three forms ("error:" + error document, "exception:" + the
// client's error document for a failure while submitting or polling, "VYR-" plain text) read into
// an INServerError, and the handlers that decide what happens to it. Extracted and handled on the
// main thread; the handlers show dialogs.

#include "common/NError.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

class INServerJob;
using INServerJobPtr = std::shared_ptr<INServerJob>;
class INServerError;
using INServerErrorPtr = std::shared_ptr<INServerError>;

class INServerError
{
public:
    static constexpr QUuid IID{0x0912C4C7, 0x5ED7, 0x48FA, 0xA0, 0x84, 0x59,
                               0x3C,       0x2D,   0xA0,   0xCD, 0x9D};

    virtual ~INServerError() = default;

    virtual QString GetSourceType() const = 0;
    virtual QString GetSourceData() const = 0;
    virtual QString GetMessage() const = 0;
    virtual QString GetExInfo() const = 0;
    virtual QString GetParams() const = 0;
    virtual int GetCode() const = 0;
    virtual bool GetIgnorable() const = 0;
    virtual bool HasIgnoreParams() const = 0;
    virtual int GetIgnoreParamCount() const = 0;
    virtual QString GetIgnoreParamCode(int AIndex) const = 0;
    virtual QString GetIgnoreParamValue(int AIndex) const = 0;
    // The source data for an "error:" answer, else empty.
    virtual QString GetErrorData() const = 0;
    virtual bool GetHandled() const = 0;
    virtual void SetHandled(bool AValue) = 0;
    // Adds "ignore_exception" marks to the job's task element.
    virtual void AssignIgnoreParams(const INServerJobPtr& AJob, bool ACodeOnly) = 0;
    virtual ENError CreateException() const = 0;
    [[noreturn]] virtual void RaiseException() const = 0;
    // Handled: the silent abort; otherwise RaiseException.
    [[noreturn]] virtual void RaiseOrAbort() const = 0;
    // Null: nothing. Not handled: rethrows E. Handled: drops E and ends with the silent abort.
    virtual void CheckException(std::exception_ptr& E) const = 0;
    // Runs the handlers; when ARaise and no retry was asked, RaiseOrAbort.
    virtual void HandleError(const INServerJobPtr& AJob, bool& Redo, bool ARaise) = 0;
};

// Recognises the three error forms; false and null for any other text. Raises the XML format
// message for an "error:"/"exception:" text whose document does not parse.
bool GetNServerErrorIntf(const QString& AData, INServerErrorPtr& AError);

// The error of a finished job, if any (batch answers included); clears or replaces the job's
// answer text as described in NServerError.cpp.
bool ExtractJobError(const INServerJobPtr& AJob, INServerErrorPtr& AError);

// The answer text standing for a client-side exception: a "VYR-" message unchanged, else
// "exception:" + an "ERROR" document with the message and, for ENError/EOleSysError, the code.
void ExceptionToResult(const std::exception& E, QString& AData);

using TNServerResultHandlerProc =
    std::function<void(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)>;

// The handlers by error code, plus the default handler. Filled at start, read afterwards.
class TNServerErrorHandlers
{
public:
    // Raises when ACode already has a handler.
    static void RegisterHandler(qint64 ACode, const TNServerResultHandlerProc& AHandler);
    static void UnregisterHandler(qint64 ACode);
    static bool HasHandler(qint64 ACode);
    static void Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);
    static TNServerResultHandlerProc DefaultErrorHandler;
};
