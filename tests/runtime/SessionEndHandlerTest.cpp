/*
 * Checks that TSessionEndHandler turns SIGTERM and SIGHUP into an end of session: it writes two
 * lines to the boot log, quits the main loop or emits SessionEnded for a loop of its own, closes
 * open message boxes and keeps later ones from showing, and keeps IsSessionEnding true while the
 * handler lives. Only one handler may exist at a time, and destroying it brings back the signal
 * action that was there before. The helpers raise the signal from inside a running event loop or
 * modal dialog, and each has a 30-second safety timer that ends a hang and reports it as a
 * failure.
 */
#include "runtime/SessionEndHandler.h"
#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "support/BootLogCapture.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// The handler's log output is compared whole and in order with these two lines.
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
    // A zero-delay timer fires only once exec has started the loop, so the signal arrives while
    // the loop runs.
    QTimer::singleShot(0, qApp, [ASignal] { std::raise(ASignal); });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, [&safetyStop] {
        safetyStop = true;
        QCoreApplication::quit();
    });
    // If this fires first, the loop still ends, but the function reports false, so the test fails
    // instead of hanging.
    safety.start(30000);
    QApplication::exec();
    return !safetyStop;
}

TEST(SessionEndHandler, TerminationSignalsEndTheSessionWithTwoLogLines)
{
    // Each pass builds a new capture and handler; the previous pass's handler is destroyed at the
    // end of its iteration, which the one-handler-at-a-time rule requires.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const BootLogCapture log;
        const TSessionEndHandler handler;
        EXPECT_TRUE(RaiseInMainLoop(signal));
        EXPECT_EQ(log.Lines(), EndOfSessionLines);
    }
}

// A nested QEventLoop rather than the application's: here SessionEnded, not an application quit,
// is what must end it.
TEST(SessionEndHandler, ALoopOfItsOwnEndsOnSessionEnded)
{
    const BootLogCapture log;
    const TSessionEndHandler handler;
    QEventLoop loop;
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
    // Exiting with 7 shows that the later loop ended by its own call and not by a quit left over
    // from the session end.
    QTimer::singleShot(0, &after, [&] { after.exit(7); });
    EXPECT_EQ(after.exec(), 7);
}

// The visible modal dialogs of the application.
QList<QDialog*> OpenModalDialogs()
{
    // Only visible modal QDialogs count; QMessageBox derives from QDialog, so message boxes are
    // found as well.
    QList<QDialog*> result;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            result.append(dialog);
    }
    return result;
}

// Raises ASignal once a modal dialog is up; after 30 seconds it closes whatever is still open
// and records the safety stop.
class TSignalWhenModal final : public QObject
{
public:
    // The dialog's exec blocks the caller, so a 10 ms timer polls from inside its loop; FRaised
    // keeps the signal to one raise.
    explicit TSignalWhenModal(int ASignal) : FSignal(ASignal)
    {
        connect(&FPoll, &QTimer::timeout, this, [this] {
            if (!FRaised && !OpenModalDialogs().isEmpty()) {
                FRaised = true;
                std::raise(FSignal);
            }
            // Once 30 seconds have passed, every later poll sets SafetyStop and accepts whatever
            // dialogs are still open.
            if (FClock.hasExpired(30000)) {
                SafetyStop = true;
                for (QDialog* dialog : OpenModalDialogs())
                    dialog->done(QDialog::Accepted);
            }
        });
        FClock.start();
        FPoll.start(10);
    }

    bool SafetyStop = false;

private:
    int FSignal;
    bool FRaised = false;
    QTimer FPoll;
    QElapsedTimer FClock;
};

// The signal arrives while a message box is open; ShowMessageBox must return 0 once the session
// end closes it, and IsSessionEnding turns true only through that signal.
TEST(SessionEndHandler, BeforeTheMainLoopTheOpenBoxesCloseAndNoneOpensAfterwards)
{
    const BootLogCapture log;
    const TSessionEndHandler handler;
    EXPECT_FALSE(IsSessionEnding());
    {
        // The scope destroys the poller before the later checks, so it cannot close the dialogs
        // that follow.
        const TSignalWhenModal signal(SIGTERM);
        EXPECT_EQ(ShowMessageBox(QStringLiteral("Не удалось подключиться"), MB_ICONERROR), 0);
        EXPECT_FALSE(signal.SafetyStop) << "the box stayed open";
    }
    EXPECT_TRUE(IsSessionEnding());
    EXPECT_TRUE(OpenModalDialogs().isEmpty());
    EXPECT_EQ(log.Lines(), EndOfSessionLines);

    // Another signal ends a dialog of the program's own as Escape would.
    QDialog dialog;
    dialog.setModal(true);
    QTimer::singleShot(0, &dialog, [] { std::raise(SIGHUP); });
    QTimer::singleShot(30000, &dialog, [&dialog] { dialog.done(QDialog::Accepted); });
    // Rejected is what Escape yields, which tells the handler's closing apart from the safety
    // timer's Accepted.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);

    // Later boxes return at once, without a window: the driver never sees one.
    bool shown = false;
    // A zero-interval timer runs on every loop pass, so any dialog that appears even briefly is
    // noted and closed.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&shown] {
        for (QDialog* open : OpenModalDialogs()) {
            shown = true;
            open->done(QDialog::Accepted);
        }
    });
    watch.start(0);
    // While the session is ending, the box returns 0 at once.
    EXPECT_EQ(ShowMessageBox(QStringLiteral("Ошибка"), MB_ICONERROR), 0);
    EXPECT_FALSE(shown);
}

// IsSessionEnding is true after the signal while the handler lives, false once it is destroyed,
// and a new handler starts with it false.
TEST(SessionEndHandler, TheEndingLastsAsLongAsItsHandler)
{
    {
        const BootLogCapture log;
        const TSessionEndHandler handler;
        ASSERT_TRUE(RaiseInMainLoop(SIGTERM));
        EXPECT_TRUE(IsSessionEnding());
    }
    EXPECT_FALSE(IsSessionEnding());
    const TSessionEndHandler again;
    EXPECT_FALSE(IsSessionEnding());
}

TEST(SessionEndHandler, OnlyOneAtATimeAndTheOldActionComesBack)
{
    // The action installed before any handler exists, to compare with the one found after the
    // handler is gone.
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        const TSessionEndHandler handler;
        // A second handler while the first exists throws Exception, and the first one stays in
        // place.
        EXPECT_THROW(TSessionEndHandler second, Exception);
        struct sigaction during = {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after = {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // Once the first handler is destroyed, a new one can be built.
    const TSessionEndHandler again;
}

} // namespace
