#pragma once

// The dry run ("updater.exe --dry-run"): start-up, connection and the engine's plan exactly as a
// real run makes them, the plan printed instead of carried out. Nothing is changed: no program
// folder or registry write, no library copy or registration, no recovery, no window (a box's text
// goes to standard error and the boot log), no client start. The boot log is written as usual.

#include "app/DryRunChecks.h"
#include "update/SignedRelease.h"
#include "update/UpdateKind.h"
#include "update/UpdatePlan.h"

class TUpdateEngine;

#include <QByteArray>
#include <QString>
#include <optional>

// The exit codes of a dry run: nothing would change, something would, and something would but
// the checks found what would make it fail (the same code as an error, StartErrorExitCode of
// StartError.h: either way the update cannot go ahead as it is).
constexpr int DryRunNothingToDoExitCode = 0;
constexpr int DryRunChangesExitCode = 2;
constexpr int DryRunProblemsExitCode = 1;
// The application server could not be reached: no plan (ServerUnreachable's code of a run).
constexpr int DryRunServerUnreachableExitCode = 3;

// APlan with each item named as the program folder names it: the path of its target relative to
// AFolder (PlanTargetOf, "/" between levels; the server's library as the local name it is
// installed under), or, where that cannot be resolved, the source's name with "/" and without a
// leading separator.
TUpdatePlan PlanWithLocalNames(TUpdateEngine& AEngine, const TUpdatePlan& APlan,
                               const QString& AFolder);

// One line per item: action, size in bytes ("?" when unknown), name, (reason); then "Nothing
// would change." or "<n> file(s) would change: <a> to add, <r> to replace, <d> to delete.".
QString PlanListingText(const TUpdatePlan& APlan);

// The same as one JSON document: {"update_kind", "source" (the shared folder, or "server"),
// "items": [{"action", "name", "size" (null when unknown), "reason", "crc" (when the source gave
// one, as 8 hex digits)}], "summary": {"add", "replace", "delete", "total"}, "problems": [{"path",
// "reason"}], "space": [{"folder", "needed" (null when unknown), "free"}] (both AFindings'),
// "signed" and "release" (null, or ARelease's "sequence", "channel" and "key")}.
QByteArray PlanListingJson(const TUpdatePlan& APlan, TUpdateKind AUpdateKind,
                           const QString& ASource, const TDryRunFindings& AFindings = {},
                           const std::optional<TSignedRelease>& ARelease = std::nullopt);

// "Release: unsigned, no trust file <path>" or "Release: signed release <sequence> of channel
// <channel>, key <id>, accepted": the line a dry run prints after its plan. A release that
// would be refused ends the dry run with its refusal instead.
QString ReleaseText(const std::optional<TSignedRelease>& ARelease);

// The whole dry run, after module initialisation: prints the listing and what the checks found
// (CheckDryRunPlan: FindingsText after the plan, or JSON with AJson) and returns its exit code.
// A server that cannot be reached is told on standard error ("Не удалось подключиться к серверу
// приложения. " and the error's message, never the server's document) and ends it with
// DryRunServerUnreachableExitCode. Raises what start-up, the rest of the connection or plan raise,
// and Exception when another updater runs, the settings file is missing, or an interrupted update's
// journal is in the program folder (its recovery would change the plan).
int RunDryRun(bool AJson);
