#pragma once

// The end of the user's session: SIGTERM and SIGHUP, as the session manager or a shutdown sends
// them, are carried into the Qt main loop and handled there like the end of the session.
//
// While an object lives, both signals are caught by an async-signal-safe handler that only
// writes one byte into a pipe; a QSocketNotifier on the pipe's other end wakes the main loop (or
// the loop of a modal box), which then writes "System shutdown signal received." and
// AppName + " Client " + the program's version (four numbers) + " successfully quitted." to the
// boot log, marks the session as ending, emits SessionEnded, dismisses the open modal dialogs
// (rejected, as by Escape) and asks the application to quit. Signals that arrive together are
// handled once.
//
// Like a terminated application, the program then ends what runs and starts nothing new: the
// main loop ends (QCoreApplication::quit); a box shown before the main loop started returns at
// once, and the code after it asks IsSessionEnding() before it opens a window, starts a loop of
// its own or starts another program (Qt ignores a quit request before the main loop has
// started, and a later QApplication::exec would run).
//
// One object at a time per process, made and destroyed on the main thread with a
// QCoreApplication; the destructor puts back the signal actions that were there before.
// The constructor raises `Exception` when another object lives or the pipe cannot be made.

#include <QObject>

class QSocketNotifier;

class TSessionEndHandler final : public QObject
{
    Q_OBJECT

public:
    explicit TSessionEndHandler(QObject* AParent = nullptr);
    ~TSessionEndHandler() override;

Q_SIGNALS:
    // Emitted on the main thread after the two log lines, before the quit request.
    void SessionEnded();

private:
    void HandleSignal();

    int FReadFd = -1;
    QSocketNotifier* FNotifier = nullptr;
};

// True once the living TSessionEndHandler has handled a session end: the program is ending.
// False while no handler lives. Main thread only.
bool IsSessionEnding();
