#pragma once

// The end of the user's session: SIGTERM and SIGHUP, as the session manager or a shutdown sends
// them, are carried into the Qt main loop and handled there like the end of the session.
//
// While an object lives, both signals are caught by an async-signal-safe handler that only
// writes one byte into a pipe; a QSocketNotifier on the pipe's other end wakes the main loop,
// which then writes "System shutdown signal received." and
// AppName + " Client " + the program's version (four numbers) + " successfully quitted." to the
// boot log, emits SessionEnded and asks the application to quit (QCoreApplication::quit, which
// ends the application's main loop and every loop running inside it). Before the main loop has
// started Qt ignores that request: code that waits in a loop of its own during start-up ends it
// on SessionEnded. Signals that arrive together are handled once.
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
