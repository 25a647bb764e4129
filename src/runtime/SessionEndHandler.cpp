#include "runtime/SessionEndHandler.h"

#include "common/Exceptions.h"
#include "common/FileVersionInfo.h"
#include "common/SessionEndRequest.h"
#include "runtime/AppGlobals.h"
#include "runtime/BootLog.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int HandledSignals[] = {SIGTERM, SIGHUP};

// The write end for the signal handler; -1 while no handler object lives. Only the signal
// handler reads it besides the main thread, hence the lock-free atomic.
std::atomic<int> SignalWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction SavedActions[std::size(HandledSignals)];

bool SessionEnding = false;

extern "C" void OnSessionEndSignal(int)
{
    // Only async-signal-safe calls here. A full pipe already holds a pending wake-up, so a
    // failed write loses nothing.
    const int savedErrno = errno;
    // Transfers and waits that block the main thread see this within a second and end.
    RequestSessionEnd();
    const int fd = SignalWriteFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void DismissModalDialogs()
{
    // Rejecting a dialog hides it and ends the loop its exec() runs; the dialog may go away
    // with the code that showed it, hence the guards.
    QList<QPointer<QDialog>> dialogs;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialogs.append(dialog);
    }
    for (const QPointer<QDialog>& dialog : dialogs) {
        if (dialog)
            dialog->reject();
    }
}

} // namespace

TSessionEndHandler::TSessionEndHandler(QObject* AParent) : QObject(AParent)
{
    if (SignalWriteFd.load() >= 0)
        throw Exception(QStringLiteral("The session end handler is installed already."));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        RaiseLastOSError();
    SessionEnding = false;
    ClearSessionEndRequest();
    FReadFd = fds[0];
    SignalWriteFd.store(fds[1]);

    FNotifier = new QSocketNotifier(FReadFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSessionEndHandler::HandleSignal);

    struct sigaction action = {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &action, &SavedActions[i]);
}

TSessionEndHandler::~TSessionEndHandler()
{
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &SavedActions[i], nullptr);
    const int writeFd = SignalWriteFd.exchange(-1);
    SessionEnding = false;
    delete FNotifier;
    ::close(FReadFd);
    ::close(writeFd);
}

void TSessionEndHandler::HandleSignal()
{
    // Drain every pending byte: signals that came together end the session once.
    char buffer[64];
    while (::read(FReadFd, buffer, sizeof(buffer)) > 0) {
    }
    WriteBootLog(QStringLiteral("System shutdown signal received."));
    WriteBootLog(AppName + QStringLiteral(" Client ") + TFileVersionInfo::GetExeVerStr(true) +
                 QStringLiteral(" successfully quitted."));
    SessionEnding = true;
    Q_EMIT SessionEnded();
    DismissModalDialogs();
    QCoreApplication::quit();
}

bool IsSessionEnding()
{
    return SessionEnding;
}
