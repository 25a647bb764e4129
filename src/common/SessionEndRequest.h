#pragma once

// The request to end the program that a session-end signal (SIGTERM, SIGHUP) makes. The signal
// handler sets it; every transfer and every wait asks for it at least once a second and ends
// with ESessionEnd, so that the main thread gets back to its loop and the program ends.
//
// RequestSessionEnd() is async-signal-safe. IsSessionEndRequested() may be called from any
// thread; once set, the request stays set until ClearSessionEndRequest() (tests only).

#include "common/Exceptions.h"

void RequestSessionEnd() noexcept;
bool IsSessionEndRequested() noexcept;
void ClearSessionEndRequest() noexcept;

// A transfer or wait ended because the session ends. A silent abort: the program is going away
// and shows nothing; the update's usual failure path rolls back what it staged.
class ESessionEnd final : public EAbort
{
public:
    ESessionEnd();
    QString ClassName() const override;
};

// Raises ESessionEnd when the session end has been requested.
void CheckSessionEnd();
