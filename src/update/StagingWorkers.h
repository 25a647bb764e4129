#pragma once

// TStagingWorkers: a few threads that write staged copies beside the thread that plans and
// records them, so that the kernel work of many small files runs on every core.
//
// Owned by one engine and used from its thread only. A job raises Exception on failure; the
// first failure is kept, later jobs are dropped, and Submit or Finish raises it on the owner's
// thread as RaiseUpdateFailed with the job's file name. Finish or Abandon must end every run
// before its staged files are committed or removed.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TStagingWorkers final
{
public:
    using TJob = std::function<void()>;

    // AThreads below 1 counts as 1. No thread starts before the first Submit.
    explicit TStagingWorkers(int AThreads);
    // Another number of threads (below 1 counts as 1); only before the first Submit, after which
    // the threads run and this changes nothing.
    void SetThreadCount(int AThreads) noexcept;
    // Abandons what is left.
    ~TStagingWorkers();
    TStagingWorkers(const TStagingWorkers&) = delete;
    TStagingWorkers& operator=(const TStagingWorkers&) = delete;

    // Queues AJob, which stages the file AName; while the queue is full, runs the oldest queued
    // job on the calling thread first. Raises the first failure of an earlier job (or of the one
    // it ran) instead of queueing.
    void Submit(const QString& AName, TJob AJob);
    // Waits until every queued job has run; raises the first failure. The workers stay for the
    // next run.
    void Finish();
    // Drops the queued jobs and waits for the running ones; forgets a failure. Never raises.
    void Abandon() noexcept;

private:
    struct TTask
    {
        QString Name;
        TJob Job;
    };

    void Work();
    // With FLock held (released while the job runs): runs the first queued job and keeps its
    // failure, dropping the queue, when it is the first.
    void RunFirstQueued(std::unique_lock<std::mutex>& ALock);
    // With FLock held: raises the kept failure, forgetting it.
    void RaiseFailure(std::unique_lock<std::mutex>& ALock);

    size_t FThreadCount;
    std::vector<std::thread> FThreads;
    std::mutex FLock;
    // Signalled when a job is queued (or the workers stop), and when nothing is queued or running.
    std::condition_variable FWorkQueued;
    std::condition_variable FIdle;
    std::deque<TTask> FQueue;
    size_t FRunning = 0;
    bool FStopping = false;
    bool FFailed = false;
    QString FFailedName;
    QString FFailure;
};
