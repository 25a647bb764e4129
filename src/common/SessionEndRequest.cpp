/*
 * One process-wide atomic flag records the session-end request, and CheckSessionEnd turns it into
 * a thrown ESessionEnd.
 */
#include "common/SessionEndRequest.h"

#include <atomic>

namespace {

std::atomic<bool> SessionEndRequested{false};
// Being lock-free is what lets the flag be set from a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void RequestSessionEnd() noexcept
{
    SessionEndRequested.store(true);
}

bool IsSessionEndRequested() noexcept
{
    return SessionEndRequested.load();
}

void ClearSessionEndRequest() noexcept
{
    SessionEndRequested.store(false);
}

ESessionEnd::ESessionEnd() : EAbort() {}

QString ESessionEnd::ClassName() const
{
    return QStringLiteral("ESessionEnd");
}

void CheckSessionEnd()
{
    if (IsSessionEndRequested())
        throw ESessionEnd();
}
