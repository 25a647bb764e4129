#pragma once

// Server jobs: one submission of a task element to the application server and the wait for its
// answer. An answer "job started:<number>" makes a worker on QThreadPool poll the job's status
// (with growing intervals) and fetch the answer; the finished job hands it to a result procedure,
// which may ask for a resend.
//
// Every failure while submitting, polling or fetching becomes the job's answer in the
// "exception:" form (ExceptionToResult, NServerError.h); no exception leaves a worker thread. An
// unexpected failure is raised from Run for a waiting run, and handled on the main thread
// (HandleMainThreadException) for a background one.
//
// Only a background run reports statuses, on the main thread; so WaitFor must not be called on
// the main thread for a background job that has a status procedure.

#include "common/XmlNode.h"
#include "server/NServerJobStatus.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

class TNServer;
class INServerJob;
using INServerJobPtr = std::shared_ptr<INServerJob>;

using TNServerJobStatusProc = std::function<void(const TNServerJobStatus& AStatus)>;
using TNServerJobResultProc = std::function<void(const INServerJobPtr& AJob, bool& Redo)>;

class INServerJob
{
public:
    static constexpr QUuid IID{0xE92C66A1, 0xC70D, 0x490E, 0x82, 0xF3, 0x0F,
                               0x4F,       0xAE,   0xEE,   0x51, 0x4F};

    virtual ~INServerJob() = default;

    virtual TNServer* GetServer() const = 0;
    virtual TXMLNode GetTaskDoc() const = 0;
    virtual void SetTaskDoc(const TXMLNode& AValue) = 0;
    // A worker exists (the job runs in the background).
    virtual bool GetActive() const = 0;
    virtual QString GetResultData() const = 0;
    virtual void SetResultData(const QString& AValue) = 0;
    virtual TNServerJobStatusProc GetStatusProc() const = 0;
    virtual void SetStatusProc(const TNServerJobStatusProc& AValue) = 0;
    // Prepares the task element ("timeout", "TRUST_CODE", "zip_result") and runs the job. Raises
    // "Server connection is not initialized"; server failures become the answer.
    virtual void Run(bool AWait, const TNServerJobResultProc& AResultProc) = 0;
    // Waits without limit for the worker, then drops it.
    virtual void WaitFor() = 0;
    // Asks the server to cancel and marks the worker cancelled.
    virtual void Cancel() = 0;
    // The job number the worker was created with; -1 without a worker.
    virtual int GetJobID() const = 0;
    // Bit 0: submit on the calling thread even when not waiting.
    virtual int Flags() const = 0;
};

// A new job over AServer (not owned) and ATaskDoc, not yet run.
void GetNServerJobIntf(TNServer* AServer, const TXMLNode& ATaskDoc, int AFlags,
                       INServerJobPtr& AJob);

// One submission through AServer->ProcessJob; never raises. AJob_ID is the number after
// "job started:" or -1; AData the answer, or ExceptionToResult of the failure.
void SubmitJob(TNServer* AServer, const QString& ATask, int& AJob_ID, QString& AData);

// Replaces the sleep between status polls (milliseconds) for tests; null restores it.
using TNServerJobSleeper = std::function<void(int AMilliseconds)>;
void SetNServerJobSleeper(const TNServerJobSleeper& ASleeper);
