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

TStagingWorkers::~TStagingWorkers()
{
    Abandon();
    {
        const std::lock_guard lock(FLock);
        FStopping = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TStagingWorkers::Submit(const QString& AName, TJob AJob)
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock,
                  [this] { return FFailed || FQueue.size() < FThreadCount * QueuedPerThread; });
    if (FFailed)
        RaiseFailure(lock);
    FQueue.push_back({AName, std::move(AJob)});
    lock.unlock();
    FChanged.notify_all();
    if (FThreads.empty()) {
        FThreads.reserve(FThreadCount);
        for (size_t i = 0; i < FThreadCount; ++i)
            FThreads.emplace_back([this] { Work(); });
    }
}

void TStagingWorkers::Finish()
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FQueue.empty() && FRunning == 0; });
    if (FFailed)
        RaiseFailure(lock);
}

void TStagingWorkers::Abandon() noexcept
{
    std::unique_lock lock(FLock);
    // Destroyed outside the lock: a job's captures may close files.
    std::deque<TTask> dropped;
    dropped.swap(FQueue);
    FChanged.wait(lock, [this] { return FRunning == 0; });
    FFailed = false;
    lock.unlock();
    FChanged.notify_all();
}

void TStagingWorkers::Work()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return;
        TTask task = std::move(FQueue.front());
        FQueue.pop_front();
        ++FRunning;
        lock.unlock();
        FChanged.notify_all();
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
        task.Job = nullptr;
        std::deque<TTask> dropped;
        lock.lock();
        --FRunning;
        if (failed && !FFailed) {
            FFailed = true;
            FFailedName = std::move(task.Name);
            FFailure = std::move(failure);
            dropped.swap(FQueue);
        }
        FChanged.notify_all();
        if (!dropped.empty()) {
            lock.unlock();
            dropped.clear();
            lock.lock();
        }
    }
}

void TStagingWorkers::RaiseFailure(std::unique_lock<std::mutex>& ALock)
{
    const QString name = FFailedName;
    const QString failure = FFailure;
    FFailed = false;
    ALock.unlock();
    RaiseUpdateFailed(name, failure);
}
