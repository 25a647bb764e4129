#pragma once

// The dry run ("updater.exe --dry-run"): the start-up and the update up to its plan, and the plan
// printed instead of carried out.
//
// It connects, loads the updater parameters, picks the engine and source the update kind asks
// for and has the engine make its plan (the inventories of the share and the program folder, or
// the server's "compare_files"), exactly as a real run would, and changes nothing: the program
// folder and the registry are not written (the settings are read-only for the run, no registry
// key of an earlier version is copied), the server library is neither copied nor registered,
// there is no recovery of an interrupted update, no last-run record, no window (the offscreen
// platform: a box's text goes to standard error and the boot log) and no client is started. The
// boot log is written as by every run, so that an administrator can follow what it did.

#include "update/UpdateKind.h"
#include "update/UpdatePlan.h"

#include <QByteArray>
#include <QString>

// The exit codes of a dry run: nothing would change, something would (an error gives
// StartErrorExitCode, StartError.h).
constexpr int DryRunNothingToDoExitCode = 0;
constexpr int DryRunChangesExitCode = 2;

// One line per item, in the plan's order: the action, the size in bytes ("?" when the source does
// not tell it), the name and the reason in parentheses; then the summary line, "Nothing would
// change." or "<n> file(s) would change: <a> to add, <r> to replace, <d> to delete.". Each line
// ends with "\n".
QString PlanListingText(const TUpdatePlan& APlan);

// The same as one JSON document: {"update_kind", "source" (the shared folder, or "server"),
// "items": [{"action", "name", "size" (null when unknown), "reason", "crc" (when the source gave
// one, as 8 hex digits)}], "summary": {"add", "replace", "delete", "total"}}.
QByteArray PlanListingJson(const TUpdatePlan& APlan, TUpdateKind AUpdateKind,
                           const QString& ASource);

// The whole dry run, after module initialisation; prints the listing (AJson: the JSON document)
// to standard output and returns DryRunNothingToDoExitCode or DryRunChangesExitCode. Raises
// what the start-up, the connection or the plan raise, and `Exception` when another updater of
// this user runs, when the settings file is missing, or when the program folder holds the
// journal of an interrupted update (the next real run recovers it first, so no plan would be
// true). The caller frees what module initialisation made, as after a normal run.
int RunDryRun(bool AJson);
