#pragma once

// Calls from a job's worker thread into the main thread, where the status procedures, result
// procedures, error handlers and windows live. On the main thread itself, or without a
// QCoreApplication, the call runs directly.

#include <exception>
#include <functional>

// Runs AProc on the main thread and waits until it has run; what AProc raises is raised here.
void RunInMainThread(const std::function<void()>& AProc);

// Queues AProc for the main thread's event loop. What AProc raises goes to
// HandleMainThreadException there.
void PostToMainThread(std::function<void()> AProc);

// The last stop of a failure on the main thread that no caller is left to catch: the silent
// abort is dropped; any other failure is logged (LogError) and shown as the error box
// TUserBox::BackgroundFailure. Never raises. Main thread only.
void HandleMainThreadException(std::exception_ptr AFailure) noexcept;
