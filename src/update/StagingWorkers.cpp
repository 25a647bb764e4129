/*
 * Runs staging jobs on threads that share one mutex-guarded queue. Submit queues jobs and starts
 * the workers on its first call; workers and an overfull Submit run the oldest job through
 * RunFirstQueued, which keeps the first failure and drops the queue. Finish waits on FIdle for an
 * empty queue with nothing running; the destructor abandons, stops and joins.
 */
#include "update/StagingWorkers.h"

#include "common/Exceptions.h"
#include "update/UpdateStaging.h"

#include <algorithm>

namespace {

// Enough to keep the workers busy while the owner plans the next files; each queued job may
// hold an open file.
constexpr size_t QueuedPerThread = 16;

} // namespace

TStagingWorkers::TStagingWorkers(int AThreads) : FThreadCount(size_t(std::max(AThreads, 1))) {}

void TStagingWorkers::SetThreadCount(int AThreads) noexcept
{
    if (FThreads.empty())
        FThreadCount = size_t(std::max(AThreads, 1));
}

TStagingWorkers::~TStagingWorkers()
{
    Abandon();
    {
        // Stopping is set only after Abandon emptied the queue, so each worker wakes, finds
        // nothing queued and returns, and join waits on no pending job.
        const std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWorkQueued.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TStagingWorkers::Submit(const QString& AName, TJob AJob)
{
    std::unique_lock lock(FLock);
    if (FFailed)
        RaiseFailure(lock);
    // The writers are behind: this thread writes the oldest queued copy itself rather than wait
    // for them (a wait here would wake it once per finished copy).
    if (FQueue.size() >= FThreadCount * QueuedPerThread) {
        RunFirstQueued(lock);
        if (FFailed)
            RaiseFailure(lock);
    }
    FQueue.push_back({AName, std::move(AJob)});
    lock.unlock();
    FWorkQueued.notify_one();
    // Workers start only after the first job is queued; FThreads is read unlocked because only the
    // owner's thread touches it.
    if (FThreads.empty()) {
        FThreads.reserve(FThreadCount);
        for (size_t i = 0; i < FThreadCount; ++i)
            FThreads.emplace_back([this] { Work(); });
    }
}

void TStagingWorkers::Finish()
{
    std::unique_lock lock(FLock);
    FIdle.wait(lock, [this] { return FQueue.empty() && FRunning == 0; });
    if (FFailed)
        RaiseFailure(lock);
}

void TStagingWorkers::Abandon() noexcept
{
    std::unique_lock lock(FLock);
    // Destroyed outside the lock: a job's captures may close files.
    std::deque<TTask> dropped;
    dropped.swap(FQueue);
    FIdle.wait(lock, [this] { return FRunning == 0; });
    FFailed = false;
    lock.unlock();
}

void TStagingWorkers::Work()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FWorkQueued.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return;
        RunFirstQueued(lock);
    }
}

void TStagingWorkers::RunFirstQueued(std::unique_lock<std::mutex>& ALock)
{
    TTask task = std::move(FQueue.front());
    FQueue.pop_front();
    ++FRunning;
    ALock.unlock();
    QString failure;
    bool failed = false;
    try {
        task.Job();
    } catch (const Exception& e) {
        failed = true;
        failure = e.Message();
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromLocal8Bit(e.what());
    }
    // The job with its captures is released before relocking, and a dropped queue is cleared
    // unlocked, so closing files never happens under FLock.
    task.Job = nullptr;
    std::deque<TTask> dropped;
    ALock.lock();
    --FRunning;
    if (failed && !FFailed) {
        FFailed = true;
        FFailedName = std::move(task.Name);
        FFailure = std::move(failure);
        dropped.swap(FQueue);
    }
    if (FQueue.empty() && FRunning == 0)
        FIdle.notify_all();
    if (!dropped.empty()) {
        ALock.unlock();
        dropped.clear();
        ALock.lock();
    }
}

void TStagingWorkers::RaiseFailure(std::unique_lock<std::mutex>& ALock)
{
    const QString name = FFailedName;
    const QString failure = FFailure;
    // Clearing the flag means a failure is raised once; the next Submit starts a fresh run.
    FFailed = false;
    ALock.unlock();
    RaiseUpdateFailed(name, failure);
}
