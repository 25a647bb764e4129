/*
 * Checks the session-end handler: SIGTERM or SIGHUP raised inside a running event loop ends the
 * application's loop, or a local loop connected to SessionEnded, and leaves exactly two boot log
 * lines. Only one handler may exist at a time, and destroying it restores the previous SIGTERM
 * action.
 */
#include "app/SessionEndHandler.h"
#include "common/Exceptions.h"
#include "support/BootLogCapture.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Both lines, in this order, are the whole log of a session end.
const QStringList EndOfSessionLines = {
    QStringLiteral("System shutdown signal received."),
    // The test program is stamped with version 3.1.4.15 by the build.
    QStringLiteral("ClientUpdater Client 3.1.4.15 successfully quitted."),
};

// Runs the application's main loop, raising ASignal from inside it. True when the loop ended by
// the application's quit; a generous safety stop ends a hang (and reports false).
bool RaiseInMainLoop(int ASignal)
{
    bool safetyStop = false;
    // A zero timer delivers the signal after exec has started, so it arrives inside the running
    // loop.
    QTimer::singleShot(0, qApp, [ASignal] { std::raise(ASignal); });
    // Ends the loop after 30 s if the signal never quits it; the function then returns false.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, [&safetyStop] {
        safetyStop = true;
        QCoreApplication::quit();
    });
    safety.start(30000);
    QApplication::exec();
    return !safetyStop;
}

TEST(SessionEndHandler, TerminationSignalsEndTheSessionWithTwoLogLines)
{
    // Each signal gets its own handler and log capture, so lines do not carry over.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const BootLogCapture log;
        const TSessionEndHandler handler;
        EXPECT_TRUE(RaiseInMainLoop(signal));
        EXPECT_EQ(log.Lines(), EndOfSessionLines);
    }
}

TEST(SessionEndHandler, ALoopOfItsOwnEndsOnSessionEnded)
{
    const BootLogCapture log;
    const TSessionEndHandler handler;
    QEventLoop loop;
    // The local loop ends only through SessionEnded or the safety timer.
    QObject::connect(&handler, &TSessionEndHandler::SessionEnded, &loop, &QEventLoop::quit);
    bool safetyStop = false;
    QTimer::singleShot(0, &loop, [] { std::raise(SIGTERM); });
    QTimer::singleShot(30000, &loop, [&] {
        safetyStop = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_FALSE(safetyStop) << "the signal reached the running loop";
    EXPECT_EQ(log.Lines(), EndOfSessionLines);

    // Later loops still run.
    QEventLoop after;
    // Exiting with 7 proves a later loop runs normally and is not ended by a leftover quit.
    QTimer::singleShot(0, &after, [&] { after.exit(7); });
    EXPECT_EQ(after.exec(), 7);
}

TEST(SessionEndHandler, OnlyOneAtATimeAndTheOldActionComesBack)
{
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        const TSessionEndHandler handler;
        // A second handler throws while the first is alive.
        EXPECT_THROW(TSessionEndHandler second, Exception);
        struct sigaction during = {};
        ::sigaction(SIGTERM, nullptr, &during);
        // While the handler exists, SIGTERM has a different action installed.
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after = {};
    ::sigaction(SIGTERM, nullptr, &after);
    // Destroying the handler puts the earlier action back.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // After the old one is gone, a new handler can be made again.
    const TSessionEndHandler again;
}

} // namespace
