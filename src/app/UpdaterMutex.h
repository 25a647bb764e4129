#pragma once

// The updater mutex: at most one updater per user session. A named mutex held from start-up for
// the life of the process; the kernel drops it however the process ends. Main thread only.

#include <QString>

// "Dravik Soft Mutex: updater".
extern const QString UpdaterMutexName;

// Takes the updater mutex. True when this process now holds it; false when another process
// holds it (nothing is kept then). Calling it again while holding it answers true. Raises
// `Exception` when the mutex's lock file cannot be opened.
bool AcquireUpdaterMutex();

// Lets the updater mutex go and forgets it; nothing happens when it is not held. Never raises.
void ReleaseUpdaterMutex() noexcept;

// True while this process holds the updater mutex.
bool IsUpdaterMutexHeld() noexcept;

// The line a second updater of this user prints on standard error before it ends: "Another
// updater of this user is running (process <pid>); this one does nothing", the process left out
// when the lock table does not tell it.
QString AnotherUpdaterText();
