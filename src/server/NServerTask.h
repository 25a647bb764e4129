#pragma once

// Server tasks: an XML element naming a provider and an "action", bound to the session that runs
// it. Exec runs it as a job (NServerJob.h) and passes server errors in the answer through the
// handlers (NServerError.h).
//
// Exec flags: 0x10 status window while the job runs in the background, 0x20 shown modally, 0x40
// its cancel button, 0x80 its background button. Without a window from the user interaction the
// job just goes on in the background.
//
// Main thread only (result procedures and dialogs run there).

#include "common/XmlNode.h"
#include "server/NServerError.h"
#include "server/NServerJob.h"

#include <QString>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>

class TNServer;
class INServerTask;
using INServerTaskPtr = std::shared_ptr<INServerTask>;

using TNServerTaskResultProc =
    std::function<void(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)>;
using TNServerResultDataProc =
    std::function<void(const QString& AData, const INServerErrorPtr& AError)>;

inline constexpr int NServerTaskAllFlags = 0xF0;

class INServerTask
{
public:
    static constexpr QUuid IID{0x12950A17, 0x2D55, 0x4ACA, 0xA9, 0xDB, 0x75,
                               0x38,       0xB6,   0x4A,   0x9D, 0x0A};

    virtual ~INServerTask() = default;

    virtual TNServer* GetServer() const = 0;
    virtual TXMLNode GetDoc() const = 0;
    virtual QString GetXML() const = 0;
    // Null QVariant when absent.
    virtual QVariant GetAttribute(const QString& AName) const = 0;
    virtual void SetAttribute(const QString& AName, const QVariant& AValue) = 0;
    // The CDATA text of the child AName; null QVariant when there is no such child.
    virtual QVariant GetParam(const QString& AName) const = 0;
    // The child AName gets the value's text as its only content, one CDATA section.
    virtual void SetParam(const QString& AName, const QVariant& AValue) = 0;

    // The core execution.
    virtual void Exec(bool AWait, int AFlags, const TNServerTaskResultProc& AResultProc,
                      INServerJobPtr& AJob) = 0;
    virtual void Exec(bool AWait, int AFlags, const TNServerResultDataProc& AResultProc,
                      INServerJobPtr& AJob) = 0;
    // The answer text (empty unless AWait).
    virtual QString Exec(bool AWait, int AFlags) = 0;
    virtual void Exec(bool AWait, int AFlags, QString& AData) = 0;
    virtual void Exec(bool AWait, const TNServerTaskResultProc& AResultProc,
                      INServerJobPtr& AJob) = 0;
    virtual void Exec(bool AWait, const TNServerResultDataProc& AResultProc,
                      INServerJobPtr& AJob) = 0;
    virtual void Exec(bool AWait, const TNServerResultDataProc& AResultProc) = 0;
    // Waiting, all flags.
    virtual QString Exec() = 0;
    virtual void Exec(QString& AData) = 0;
    // Waiting; the answer's first element. "XML format error: root not found!\r\r" + the
    // answer's first 100 characters when it has none.
    virtual void Exec(TXMLNode& AResult) = 0;
};

// Wrap an existing element; without AServer the global session.
void GetNServerTaskIntf(TNServer* AServer, const TXMLNode& ADoc, INServerTaskPtr& ATask);
void GetNServerTaskIntf(const TXMLNode& ADoc, INServerTaskPtr& ATask);
// A new element: kind 1 the provider AProcName in upper case, kind 2 "REFERENCE" with
// "ref_name" = AProcName; a non-empty AAction becomes "action". Other kinds raise
// "GetNServerTaskIntf: Invalid ProcType!".
void GetNServerTaskIntf(TNServer* AServer, int AProcType, const QString& AProcName,
                        const QString& AAction, INServerTaskPtr& ATask);
void GetNServerTaskIntf(int AProcType, const QString& AProcName, const QString& AAction,
                        INServerTaskPtr& ATask);

// The "TRUST_CODE" of a task element: an MD5 over its name and identifying attributes.
QString TaskTrustCode(const TXMLNode& ATaskDoc);

// A non-empty AWarnings with a warning box, then a non-empty AHints with an information box.
void ShowResultMessages(const QString& AWarnings, const QString& AHints);
// The answer as a document (its document node), warnings and hints taken out and shown.
void ParseTaskResult(const QString& AText, TXMLNode& ADoc);
QString ParseTaskResultXML(const QString& AText);
// Runs the task given as XML text on the global session, waiting; the answer text.
QString ExecTaskXML(const QString& AText);
// An ENError's Msg (its message when Msg is empty); any other exception's message.
QString GetErrorMessage(const std::exception& E);
