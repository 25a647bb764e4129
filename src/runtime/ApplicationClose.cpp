/*
 * Marks the program as ended by the server, logs it, closes every visible top-level window, then
 * asks the event loop to quit; a file-wide flag makes later calls return at once and feeds the two
 * queries below.
 */
#include "runtime/ApplicationClose.h"

#include "runtime/BootLog.h"
#include "runtime/SessionEndHandler.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace {

bool ApplicationClosed = false;

} // namespace

void CloseApplication()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (ApplicationClosed)
        return;
    // Set before any window closes, so a close handler that calls back in returns early.
    ApplicationClosed = true;
    WriteBootLog(QStringLiteral("Application closed by the server"));
    // A window may go away with the code that closes another one, hence the guards.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            windows.append(window);
    }
    for (const QPointer<QWidget>& window : windows) {
        if (window)
            window->close();
    }
    QCoreApplication::quit();
}

bool IsApplicationClosed()
{
    return ApplicationClosed;
}

bool IsProgramEnding()
{
    return IsSessionEnding() || ApplicationClosed;
}
