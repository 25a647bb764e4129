#pragma once

// Calls from a job's worker thread into the main thread, where the status procedures, result
// procedures, error handlers and windows live.
//
// RunInMainThread runs a call there and waits for it (a blocking queued call on the
// application object); called on the main thread itself it runs the call directly, since a
// blocking call to one's own thread could never be served. PostToMainThread queues a call
// there and returns at once. Without a QCoreApplication both run the call directly.
//
// Exceptions never travel through the event loop: RunInMainThread catches what the call
// raises on the main thread and raises it again in the waiting thread; a posted call that
// raises is handled on the main thread by HandleMainThreadException.

#include <exception>
#include <functional>

// Runs AProc on the main thread and waits until it has run; what AProc raises is raised here.
void RunInMainThread(const std::function<void()>& AProc);

// Queues AProc for the main thread's event loop. What AProc raises goes to
// HandleMainThreadException there.
void PostToMainThread(std::function<void()> AProc);

// The last stop of a failure on the main thread that no caller is left to catch (a posted job
// completion whose result procedure raised, or a worker's unexpected failure): the silent abort
// is dropped; any other failure is written to the boot log (LogError; "Unknown exception" for
// an object that is no std::exception) and shown as the user interaction's error box
// TUserBox::BackgroundFailure (an ENError's message for the user, Msg; any other exception's
// message). Never raises. Main thread only.
void HandleMainThreadException(std::exception_ptr AFailure) noexcept;
