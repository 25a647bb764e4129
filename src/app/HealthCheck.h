#pragma once

// The health check of a release that an unattended run installed ("HealthCheckSeconds" of the
// settings file): the restarted client is watched for that many seconds; when it ends before
// then with a crash signal or an exit code other than 0, the previous release, which the update
// kept (KeptRelease.h), is put back (ReleaseRevert.h) and the old client is started instead.
// A client that lives past the check, or ends normally, keeps its release and the kept files go.
// Main thread, with a QCoreApplication.

#include <QString>

// "HealthCheckSeconds" of the settings file: 0 (off, the default) for a missing key or a value
// that is not a whole number of seconds up to an hour.
int HealthCheckSeconds();

// Starts the client again (as RestartClient does) and watches it for ASeconds; ARelease is the
// release the run installed. Puts the previous release back when the client fails, noting the
// outcome "reverted" with the reason in the run report. A session that ends meanwhile stops the
// watch and leaves the kept release for a later decision (--rollback).
void RestartClientWithHealthCheck(int ASeconds, const QString& ARelease);

// "--rollback" was given: the start puts the kept release back instead of updating. Set once by
// the entry point.
void SetRollbackRequested(bool AValue);
bool RollbackRequested();

// "--rollback": puts back the previous release kept in the program folder, on an administrator's
// demand. Notes RolledBack, NothingToRollBack or UpdateFailed (the revert was rolled back) in
// the run report.
void RollBackToKeptRelease();
