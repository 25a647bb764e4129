#include "update/StagingWorkers.h"
#include "common/Exceptions.h"
#include "common/NError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A job that fails with AMessage.
TStagingWorkers::TJob Failing(const QString& AMessage)
{
    return [AMessage] { throw Exception(AMessage); };
}

// The ENError that AAction raises; fails the test when it raises nothing.
ENError RaisedBy(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const ENError& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return ENError(QString(), -1);
}

} // namespace

TEST(StagingWorkersTest, FinishWaitsForEveryJob)
{
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        TStagingWorkers workers(threads);
        std::atomic<int> done = 0;
        for (int i = 0; i < 500; ++i)
            workers.Submit(QStringLiteral("f%1").arg(i), [&done] { ++done; });
        workers.Finish();
        EXPECT_EQ(done, 500);
        // The workers serve the next run too.
        workers.Submit(QStringLiteral("again"), [&done] { ++done; });
        workers.Finish();
        EXPECT_EQ(done, 501);
    }
}

// The number set before the first Submit is the number of jobs that run at once: each of three
// jobs waits until all three have started, which fewer threads never reach.
TEST(StagingWorkersTest, TheThreadCountSetBeforeTheFirstSubmitRunsThatManyJobsAtOnce)
{
    TStagingWorkers workers(1);
    workers.SetThreadCount(3);
    std::atomic<int> started = 0;
    std::atomic<int> sawAll = 0;
    const auto job = [&started, &sawAll] {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (started == 3)
            ++sawAll;
    };
    for (int i = 0; i < 3; ++i)
        workers.Submit(QStringLiteral("f%1").arg(i), job);
    // Set after the threads started: no effect.
    workers.SetThreadCount(1);
    workers.Finish();
    EXPECT_EQ(sawAll, 3);
}

TEST(StagingWorkersTest, AFailureIsRaisedOnceWithItsFileNameAndDropsWhatWasQueued)
{
    TStagingWorkers workers(1);
    std::atomic<bool> release = false;
    std::atomic<int> ranAfter = 0;
    workers.Submit(QStringLiteral("first"), [&release] {
        while (!release)
            std::this_thread::yield();
        throw Exception(QStringLiteral("disk full"));
    });
    for (int i = 0; i < 5; ++i)
        workers.Submit(QStringLiteral("queued"), [&ranAfter] { ++ranAfter; });
    release = true;
    const ENError error = RaisedBy([&] { workers.Finish(); });
    EXPECT_EQ(error.Message(), QStringLiteral("Не удалось обновить файл: first"));
    EXPECT_EQ(error.Info(), QStringLiteral("disk full"));
    EXPECT_EQ(ranAfter, 0);
    // Raised once: the next run starts clean.
    EXPECT_NO_THROW(workers.Finish());
}

TEST(StagingWorkersTest, SubmitRaisesTheFailureOfAnEarlierJob)
{
    TStagingWorkers workers(2);
    workers.Submit(QStringLiteral("broken"), Failing(QStringLiteral("no space")));
    // The failure shows at a later Submit at the latest once the job has run.
    const ENError error = RaisedBy([&] {
        for (int i = 0; i < 5000; ++i) {
            workers.Submit(QStringLiteral("next"), [] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(error.Message(), QStringLiteral("Не удалось обновить файл: broken"));
    EXPECT_EQ(error.Info(), QStringLiteral("no space"));
}

// A full queue does not hold the caller up: it runs the oldest queued job itself, and a failure
// of that job is raised right there.
TEST(StagingWorkersTest, AFullQueueIsWorkedOffByTheCaller)
{
    TStagingWorkers workers(1);
    std::atomic<bool> started = false;
    std::atomic<bool> release = false;
    workers.Submit(QStringLiteral("held"), [&] {
        started = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!started)
        std::this_thread::yield();
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn(40);
    for (int i = 0; i < 40; ++i)
        workers.Submit(QStringLiteral("f%1").arg(i),
                       [&ranOn, i] { ranOn[size_t(i)] = std::this_thread::get_id(); });
    // The worker is still held: every job beyond the queue's bound ran on this thread, oldest
    // first.
    EXPECT_EQ(ranOn[0], caller);
    EXPECT_EQ(ranOn[39], std::thread::id());
    workers.Submit(QStringLiteral("broken"), Failing(QStringLiteral("no space")));
    const ENError error = RaisedBy([&] {
        for (int i = 0; i < 40; ++i)
            workers.Submit(QStringLiteral("next"), [] {});
    });
    EXPECT_EQ(error.Message(), QStringLiteral("Не удалось обновить файл: broken"));
    release = true;
    workers.Finish();
}

TEST(StagingWorkersTest, AbandonWaitsForTheRunningJobAndDropsTheQueuedOnes)
{
    TStagingWorkers workers(1);
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    std::atomic<int> ranQueued = 0;
    workers.Submit(QStringLiteral("running"), [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    // What a dropped job holds is released with it.
    const auto held = std::make_shared<int>(0);
    for (int i = 0; i < 5; ++i)
        workers.Submit(QStringLiteral("queued"), [held, &ranQueued] { ++ranQueued; });
    while (!started)
        std::this_thread::yield();
    workers.Abandon();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ranQueued, 0);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_NO_THROW(workers.Finish());
}

TEST(StagingWorkersTest, DestroyingEndsTheWorkersAndReleasesEveryJob)
{
    const auto held = std::make_shared<int>(0);
    {
        TStagingWorkers workers(2);
        for (int i = 0; i < 40; ++i)
            workers.Submit(QStringLiteral("f"),
                           [held] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    }
    EXPECT_EQ(held.use_count(), 1);
}
