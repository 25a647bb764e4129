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
