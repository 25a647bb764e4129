#pragma once

// The session-end request, set by the SIGTERM/SIGHUP handler. Every transfer and wait checks it
// at least once a second and ends with ESessionEnd. RequestSessionEnd() is async-signal-safe;
// IsSessionEndRequested() any thread. It stays set until ClearSessionEndRequest() (tests only).

#include "common/Exceptions.h"

void RequestSessionEnd() noexcept;
bool IsSessionEndRequested() noexcept;
void ClearSessionEndRequest() noexcept;

// A silent abort: nothing is shown, and an update's failure path rolls back what it staged.
class ESessionEnd final : public EAbort
{
public:
    ESessionEnd();
    QString ClassName() const override;
};

// Raises ESessionEnd when the session end has been requested.
void CheckSessionEnd();
