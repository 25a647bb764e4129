#pragma once

// INServerConnection: the operations through which the session reaches the application server
// (HTTP or CORBA back-end). The session owns one.
//
// Threads: set-up operations (GetConnectionMode, Connect, Disconnect, SetSessionID,
// PrepareLogout) come from the main thread; job operations from any thread and may overlap.
//
// Failures are exceptions: an unreachable server is ENError with code E_ABORT
// (ENError::IsServerConnectionInvalid); others pass as the back-end raises them.

#include <QString>
#include <QUuid>
#include <QVariant>
#include <memory>

class INServerConnection
{
public:
    static constexpr QUuid IID{0x3C265B71, 0x0E2C, 0x4F0D, 0xB7, 0xCF, 0x02,
                               0x6F,       0x73,   0x8B,   0x7B, 0x93};

    virtual ~INServerConnection() = default;

    // The back-end's kind: "HTTP" or "CORBA".
    virtual void GetConnectionMode(QString& AMode) = 0;
    // Called once before the login tasks; ACertLogin is true for a certificate login.
    virtual void Connect(const QString& AUserName, bool ACertLogin) = 0;
    // Ends what Connect and SetSessionID set up; never fails when nothing was set up.
    virtual void Disconnect() = 0;
    // The number from the login answer; every later request carries it.
    virtual void SetSessionID(qint64 ASessionID) = 0;
    // Called by the logout before the logout task.
    virtual void PrepareLogout() = 0;
    // Runs the task's XML text and returns the answer text, already decompressed.
    // AClientCompression allows the task to be sent compressed.
    virtual void ProcessJob(const QString& ATask, bool AClientCompression, QString& AData) = 0;
    // Submits the task as a job and returns the job number.
    virtual int StartJob(const QString& ATask) = 0;
    // True when the server accepted the cancellation.
    virtual bool CancelJob(int AJob_ID) = 0;
    // The job's status: a text (XML) or an array of six values.
    virtual void GetJobStatus(int AJob_ID, QVariant& AStatus) = 0;
    // The finished job's answer text, decompressed.
    virtual void FetchJob(int AJob_ID, QString& AData) = 0;
    // The provider's metadata: a text (XML) or an array.
    virtual void GetMetadata(const QString& AProviderName, QVariant& AData) = 0;
};

using INServerConnectionPtr = std::shared_ptr<INServerConnection>;
