#pragma once

// The end of the user's session: while an object lives, SIGTERM and SIGHUP are carried into the
// main loop (or a modal box's loop), which logs them, marks the session as ending, emits
// SessionEnded, rejects open modal dialogs and quits the application.
// Qt ignores a quit before the main loop has started, so code that runs before it must ask
// IsSessionEnding() before opening a window, running a loop or starting a program.
// One object per process, on the main thread with a QCoreApplication; the destructor restores the
// previous signal actions. The constructor raises Exception when another object lives or the
// pipe cannot be made.

#include <QObject>

class QSocketNotifier;

class TSessionEndHandler final : public QObject
{
    Q_OBJECT

public:
    explicit TSessionEndHandler(QObject* AParent = nullptr);
    ~TSessionEndHandler() override;

Q_SIGNALS:
    // On the main thread, after logging and before the quit request.
    void SessionEnded();

private:
    void HandleSignal();

    int FReadFd = -1;
    QSocketNotifier* FNotifier = nullptr;
};

// True once the living handler has handled a session end; false while none lives. Main thread.
bool IsSessionEnding();
