// Calls from worker threads into the main thread: waited calls run there and bring their
// failure back; on the main thread itself they run at once.

#include "server/NServerMainThread.h"
#include "common/Exceptions.h"

#include <QApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

// From the main thread the function is called directly, so the thread check inside it sees the
// main thread and its exception leaves RunInMainThread straight away.
TEST(NServerMainThreadTest, RunInMainThreadFromTheMainThreadRunsAtOnce)
{
    bool ran = false;
    RunInMainThread([&ran] { ran = QThread::currentThread() == qApp->thread(); });
    EXPECT_TRUE(ran);
    EXPECT_THROW(RunInMainThread([] { throw Exception(QStringLiteral("direct")); }), Exception);
}

// Each RunInMainThread blocks the worker until the main thread has run the function, so the main
// thread must keep its event loop turning; joining first would leave the worker waiting on a main
// thread that is stuck in join.
TEST(NServerMainThreadTest, RunInMainThreadFromAWorkerWaitsAndCarriesTheFailureBack)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    QString failure;
    std::thread worker([&] {
        RunInMainThread([&] { ranOnMain = QThread::currentThread() == qApp->thread(); });
        try {
            // The exception is thrown on the main thread and must come out of this call in the
            // worker, message intact, to reach the catch below.
            RunInMainThread([] { throw Exception(QStringLiteral("из главного потока")); });
        } catch (const Exception& e) {
            failure = e.Message();
        }
        done = true;
    });
    // qWaitFor processes main-thread events while polling done, which is what lets the two queued
    // calls run; the 10000 ms bound stops a hang.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(failure, QStringLiteral("из главного потока"));
}

TEST(NServerMainThreadTest, PostToMainThreadRunsLaterOnTheMainThread)
{
    bool ran = false;
    bool onMain = false;
    std::thread worker([&] {
        PostToMainThread([&] {
            ran = true;
            onMain = QThread::currentThread() == qApp->thread();
        });
    });
    // PostToMainThread does not wait, so after join the function is only queued: nothing has run
    // until qWaitFor turns the main event loop.
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
    EXPECT_TRUE(onMain);
}
