#include "server/NServerJob.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/IntegerConversion.h"
#include "common/SessionEndRequest.h"
#include "server/NServer.h"
#include "server/NServerError.h"
#include "server/NServerMainThread.h"
#include "server/NServerTask.h"

#include <QElapsedTimer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const QString JobStartedPrefix = QStringLiteral("job started:");

// The waits after the first, second ... seventh status that is not yet complete; every later
// wait is the last one.
constexpr std::array<int, 7> PollIntervals{500, 1000, 2000, 4000, 8000, 16000, 30000};

std::mutex SleeperLock;
TNServerJobSleeper Sleeper;

void SleepBetweenPolls(int AMilliseconds)
{
    TNServerJobSleeper sleeper;
    {
        const std::lock_guard<std::mutex> guard(SleeperLock);
        sleeper = Sleeper;
    }
    if (sleeper) {
        sleeper(AMilliseconds);
    } else {
        // In slices, so that the end of the session ends the wait within a fraction of a second.
        constexpr int Slice = 100;
        for (int left = AMilliseconds; left > 0 && !IsSessionEndRequested(); left -= Slice)
            QThread::msleep(static_cast<unsigned long>(qMin(left, Slice)));
    }
    CheckSessionEnd();
}

// COM is initialised per worker thread on the original platform; nothing here needs it.
void InitThreadCom() {}
void DoneThreadCom() {}

class TNServerJobThreadTask;

class TNServerJob final : public INServerJob, public std::enable_shared_from_this<TNServerJob>
{
public:
    TNServerJob(TNServer* AServer, const TXMLNode& ATaskDoc, int AFlags)
        : FServer(AServer), FTaskDoc(ATaskDoc), FFlags(AFlags)
    {}

    TNServer* GetServer() const override { return FServer; }
    TXMLNode GetTaskDoc() const override { return FTaskDoc; }
    void SetTaskDoc(const TXMLNode& AValue) override { FTaskDoc = AValue; }
    bool GetActive() const override;
    QString GetResultData() const override
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return FResultData;
    }
    void SetResultData(const QString& AValue) override
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FResultData = AValue;
    }
    TNServerJobStatusProc GetStatusProc() const override
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return FStatusProc;
    }
    void SetStatusProc(const TNServerJobStatusProc& AValue) override
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FStatusProc = AValue;
    }
    void Run(bool AWait, const TNServerJobResultProc& AResultProc) override;
    void WaitFor() override;
    void Cancel() override;
    int GetJobID() const override;
    int Flags() const override { return FFlags; }

    // The loop of Run without the preparation of the task element: start, hand the answer to
    // the result procedure (unless a background worker does that later), again while it asks.
    void RunLoop(bool AWait);
    // The worker's work on its pool thread. ATask is the element's text, taken on the thread
    // that started the worker, so that the pool thread never touches the document.
    void DoRun(int AJob_ID, const QString& ATask, bool AWait);
    // The result procedure's call for a background run, on the main thread.
    void CompleteInMainThread();

private:
    // Submits or makes a worker; true when the answer came at once (no worker).
    bool StartJob(bool AWait);
    std::shared_ptr<TNServerJobThreadTask> ThreadTask() const
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return FThreadTask;
    }
    void DropThreadTask(const TNServerJobThreadTask* ATask)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        if (FThreadTask.get() == ATask)
            FThreadTask.reset();
    }
    void Poll(int AJob_ID, bool AWait);

    TNServer* FServer;
    TXMLNode FTaskDoc;
    QString FResultData;
    TNServerJobStatusProc FStatusProc;
    TNServerJobResultProc FResultProc;
    std::shared_ptr<TNServerJobThreadTask> FThreadTask;
    int FFlags;
    // The fields the worker shares with the job's owner: the answer, the status procedure and
    // the worker reference.
    mutable std::mutex FLock;
};

// The worker of a job on QThreadPool. The pool does not own it (no auto-delete): the job holds
// it while it runs, and it holds itself from Start to the end of run, so that the job may drop
// it at any time.
class TNServerJobThreadTask final : public QRunnable,
                                    public std::enable_shared_from_this<TNServerJobThreadTask>
{
public:
    TNServerJobThreadTask(std::shared_ptr<TNServerJob> AJob, int AJob_ID, QString ATask, bool AWait)
        : FJob(std::move(AJob)), FJob_ID(AJob_ID), FTask(std::move(ATask)), FWait(AWait)
    {
        setAutoDelete(false);
    }

    void Start()
    {
        FSelf = shared_from_this();
        QThreadPool::globalInstance()->start(this);
    }

    void run() override
    {
        const std::shared_ptr<TNServerJobThreadTask> self = std::move(FSelf);
        std::exception_ptr failure;
        try {
            FJob->DoRun(FJob_ID, FTask, FWait);
        } catch (...) {
            failure = std::current_exception();
        }
        ProcessCompleteEvents(failure);
        {
            const std::lock_guard<std::mutex> guard(FDoneLock);
            FDone = true;
        }
        FDoneSignal.notify_all();
        // `self` may be the last reference: nothing touches this object after this line.
    }

    void WaitFor()
    {
        std::unique_lock<std::mutex> guard(FDoneLock);
        FDoneSignal.wait(guard, [this] { return FDone; });
    }

    // A failure that escaped the work of a waiting run, for Run to raise on its thread.
    std::exception_ptr TakeFailure()
    {
        const std::lock_guard<std::mutex> guard(FDoneLock);
        return std::exchange(FFailure, nullptr);
    }

    int Job_ID() const noexcept { return FJob_ID; }
    void SetCancelled() noexcept { FCancelled = true; }
    bool Cancelled() const noexcept { return FCancelled; }

private:
    // Runs once the work has ended, on the pool thread. A background run hands the answer to
    // the main thread; a failure that escaped the work goes there too, to be handled as the
    // application handles any failure. A waiting run's caller is blocked in WaitFor, so its
    // failure is kept for Run to raise once the wait is over.
    void ProcessCompleteEvents(std::exception_ptr AFailure)
    {
        std::shared_ptr<TNServerJob> job = std::move(FJob);
        if (AFailure) {
            if (FWait) {
                const std::lock_guard<std::mutex> guard(FDoneLock);
                FFailure = AFailure;
            } else {
                PostToMainThread([AFailure] { std::rethrow_exception(AFailure); });
            }
        } else if (!FWait) {
            PostToMainThread([job] { job->CompleteInMainThread(); });
        }
    }

    std::shared_ptr<TNServerJob> FJob;
    int FJob_ID;
    QString FTask;
    bool FWait;
    std::atomic<bool> FCancelled{false};
    std::shared_ptr<TNServerJobThreadTask> FSelf;
    std::mutex FDoneLock;
    std::condition_variable FDoneSignal;
    bool FDone = false;
    std::exception_ptr FFailure;
};

bool TNServerJob::GetActive() const
{
    return static_cast<bool>(ThreadTask());
}

int TNServerJob::GetJobID() const
{
    const auto task = ThreadTask();
    return task ? task->Job_ID() : -1;
}

void TNServerJob::Run(bool AWait, const TNServerJobResultProc& AResultProc)
{
    FResultProc = AResultProc;
    if (!AWait && !FTaskDoc.HasAttribute(QStringLiteral("timeout")))
        FTaskDoc.SetAttribute(QStringLiteral("timeout"), QStringLiteral("1000"));
    FTaskDoc.SetAttribute(QStringLiteral("TRUST_CODE"), TaskTrustCode(FTaskDoc));
    const bool zip = FServer && FServer->ServerCompression();
    FTaskDoc.SetAttribute(QStringLiteral("zip_result"),
                          zip ? QStringLiteral("1") : QStringLiteral("0"));
    RunLoop(AWait);
}

void TNServerJob::RunLoop(bool AWait)
{
    bool redo = false;
    do {
        redo = false;
        const bool finished = StartJob(AWait);
        if ((finished || AWait) && FResultProc)
            FResultProc(shared_from_this(), redo);
    } while (redo);
}

bool TNServerJob::StartJob(bool AWait)
{
    if (!FServer)
        throw Exception(QStringLiteral("Server connection is not initialized"));
    FServer->CheckInit();
    int jobId = -1;
    const QString task = FTaskDoc.XML();
    if (AWait || (FFlags & 1) != 0) {
        QString data;
        SubmitJob(FServer, task, jobId, data);
        SetResultData(data);
        if (jobId < 0)
            return true;
    }
    auto worker = std::make_shared<TNServerJobThreadTask>(shared_from_this(), jobId, task, AWait);
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FThreadTask = worker;
    }
    worker->Start();
    if (AWait) {
        WaitFor();
        // A wait ended by the end of the session ends the caller's work silently.
        CheckSessionEnd();
        if (const std::exception_ptr failure = worker->TakeFailure())
            std::rethrow_exception(failure);
    }
    return false;
}

void TNServerJob::DoRun(int AJob_ID, const QString& ATask, bool AWait)
{
    InitThreadCom();
    struct TWorkEnd
    {
        TNServerJob* Job;
        const TNServerJobThreadTask* Task;
        ~TWorkEnd()
        {
            Job->DropThreadTask(Task);
            DoneThreadCom();
        }
    };
    const TWorkEnd workEnd{this, ThreadTask().get()};
    if (AJob_ID < 0) {
        QString data;
        SubmitJob(FServer, ATask, AJob_ID, data);
        SetResultData(data);
    }
    if (AJob_ID >= 0)
        Poll(AJob_ID, AWait);
}

void TNServerJob::Poll(int AJob_ID, bool AWait)
{
    std::size_t step = 0;
    // A server that answers "not yet" for ever does not hold the client: the wait is bounded by
    // the time slept and by the clock, whichever says more.
    const qint64 limit = qint64(InputLimits().JobWaitSeconds) * 1000;
    qint64 slept = 0;
    QElapsedTimer clock;
    clock.start();
    try {
        for (;;) {
            TNServerJobStatus status;
            FServer->GetJobStatus(AJob_ID, status);
            // A waiting run's caller is blocked until the worker ends; a status call into the
            // main thread could never be served when that caller is the main thread.
            const TNServerJobStatusProc statusProc = AWait ? nullptr : GetStatusProc();
            if (statusProc)
                RunInMainThread([&statusProc, status] { statusProc(status); });
            if (status.Finished()) {
                QString data;
                FServer->FetchJob(AJob_ID, data);
                SetResultData(data);
                return;
            }
            if (qMax(slept, clock.elapsed()) >= limit) {
                try {
                    FServer->CancelJob(AJob_ID);
                } catch (const std::exception&) {
                    // The wait ends whatever the server says to the cancellation.
                }
                throw Exception(LimitExceededMessage(
                    QStringLiteral("The wait for the server's job %1").arg(AJob_ID), limit / 1000,
                    QStringLiteral("seconds")));
            }
            if (step < PollIntervals.size())
                ++step;
            SleepBetweenPolls(PollIntervals[step - 1]);
            slept += PollIntervals[step - 1];
        }
    } catch (const ESessionEnd&) {
        throw;
    } catch (const std::exception& e) {
        QString data;
        ExceptionToResult(e, data);
        SetResultData(data);
    }
}

void TNServerJob::CompleteInMainThread()
{
    bool redo = false;
    if (FResultProc)
        FResultProc(shared_from_this(), redo);
    if (redo)
        RunLoop(false);
}

void TNServerJob::WaitFor()
{
    const std::shared_ptr<TNServerJobThreadTask> task = ThreadTask();
    if (!task)
        return;
    task->WaitFor();
    DropThreadTask(task.get());
}

void TNServerJob::Cancel()
{
    const std::shared_ptr<TNServerJobThreadTask> task = ThreadTask();
    if (!task)
        return;
    FServer->CancelJob(task->Job_ID());
    task->SetCancelled();
}

} // namespace

void GetNServerJobIntf(TNServer* AServer, const TXMLNode& ATaskDoc, int AFlags,
                       INServerJobPtr& AJob)
{
    AJob = std::make_shared<TNServerJob>(AServer, ATaskDoc, AFlags);
}

void SubmitJob(TNServer* AServer, const QString& ATask, int& AJob_ID, QString& AData)
{
    AJob_ID = -1;
    AData.clear();
    try {
        try {
            AServer->ProcessJob(ATask, AData);
            if (AData.startsWith(JobStartedPrefix)) {
                AJob_ID = StrToInt(AData.mid(JobStartedPrefix.size()).trimmed());
            }
        } catch (const ESessionEnd&) {
            // Not an answer: the program is ending.
            throw;
        } catch (const std::exception& e) {
            AJob_ID = -1;
            ExceptionToResult(e, AData);
        }
    } catch (const ESessionEnd&) {
        throw;
    } catch (...) {
        AJob_ID = -1;
        ExceptionToResult(Exception(QStringLiteral("Unknown exception")), AData);
    }
}

void SetNServerJobSleeper(const TNServerJobSleeper& ASleeper)
{
    const std::lock_guard<std::mutex> guard(SleeperLock);
    Sleeper = ASleeper;
}
