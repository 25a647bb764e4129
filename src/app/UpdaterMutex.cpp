/*
 * Keeps the process's one updater mutex in a file-scope pointer. AcquireUpdaterMutex fills it only
 * after Create succeeds, ReleaseUpdaterMutex empties it, and IsUpdaterMutexHeld reports whether it
 * is filled.
 */
#include "app/UpdaterMutex.h"

#include "platform/NamedMutex.h"

#include <memory>

const QString UpdaterMutexName = QStringLiteral("Dravik Soft Mutex: updater");

namespace {

std::unique_ptr<TNamedMutex> UpdaterMutex;

} // namespace

bool AcquireUpdaterMutex()
{
    if (UpdaterMutex)
        return true;
    auto mutex = std::make_unique<TNamedMutex>(UpdaterMutexName);
    // On failure the local object is destroyed and the pointer stays empty, so a later call tries
    // again.
    if (!mutex->Create())
        return false;
    UpdaterMutex = std::move(mutex);
    return true;
}

void ReleaseUpdaterMutex() noexcept
{
    UpdaterMutex.reset();
}

bool IsUpdaterMutexHeld() noexcept
{
    return static_cast<bool>(UpdaterMutex);
}

QString AnotherUpdaterText()
{
    const qint64 holder = TNamedMutex::HolderProcessId(UpdaterMutexName);
    // A holder id of zero or less gives the line without a process number.
    return holder > 0 ? QStringLiteral("Another updater of this user is running (process %1); "
                                       "this one does nothing")
                            .arg(holder)
                      : QStringLiteral("Another updater of this user is running; this one does "
                                       "nothing");
}
