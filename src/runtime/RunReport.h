#pragma once

// How a run of the program ended, for the scripts and fleet tools that start it: the exit code
// and the last-run record.
//
// The start-up and the update run note what happens (the update kind and source, the files
// copied and deleted, the outcome and its error text); at the end of every run the entry point
// takes the exit code from the outcome and writes the record: one small JSON file per user,
//   $XDG_STATE_HOME/ClientUpdater/LastRun.json   (LastRun_<LogSuffix>.json with "/PREFIX")
// ($XDG_STATE_HOME when absolute, else ~/.local/state), replaced as a whole, never half written.
// Main thread only; no lock.

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The outcomes, each with its exit code:
//   NoUpdate          0  no update ran (the settings window was closed without one, the session
//                        ended while the client was awaited)
//   Updated           0  an update changed files
//   UpToDate          0  an update found nothing to change
//   StartError        1  an error left the start-up
//   UpdateFailed      2  an update failed; what it had staged was rolled back
//   ServerUnreachable 3  connecting or loading the parameters failed, and no update followed
//   AnotherUpdater    4  another updater of this user runs; this one did nothing
enum class TRunOutcome {
    NoUpdate,
    Updated,
    UpToDate,
    StartError,
    UpdateFailed,
    ServerUnreachable,
    AnotherUpdater
};

int RunOutcomeExitCode(TRunOutcome AOutcome) noexcept;
// "no-update", "updated", "up-to-date", "start-error", "update-failed", "server-unreachable",
// "another-updater".
QString RunOutcomeName(TRunOutcome AOutcome);

struct TRunReport
{
    QDateTime Started = QDateTime::currentDateTime();
    // -1 while no update ran.
    int UpdateKind = -1;
    // The shared folder, or "server" for the application server; empty while no update ran.
    QString Source;
    int Copied = 0;
    int Deleted = 0;
    TRunOutcome Outcome = TRunOutcome::NoUpdate;
    QString Error;
};

// The report of this run.
TRunReport& RunReport();

// An update starts: its kind and source, no files counted yet.
void NoteUpdateStarted(int AUpdateKind, const QString& ASource);
// The update engines count each file they stage for a copy or a deletion.
void NoteFileCopied() noexcept;
void NoteFileDeleted() noexcept;
// The update committed: Updated, or UpToDate when it counted no file.
void NoteUpdateDone();
// Any other outcome, with the error text (empty for none). An update that failed counts no
// files: nothing it staged stays.
void NoteRunOutcome(TRunOutcome AOutcome, const QString& AError = QString());

// The record's file (see above); empty when no state folder can be determined.
QString LastRunRecordPath();
// The record of AReport as JSON: "time" (ISO 8601 local time with its offset), "updater_version",
// "client_version" (of AClientExe, empty without version information), "update_kind" (null
// while no update ran), "source", "copied", "deleted", "outcome" (RunOutcomeName), "exit_code"
// and "error".
QByteArray LastRunRecordJson(const TRunReport& AReport, const QString& AClientExe);
// Writes the record of RunReport() atomically (a new file renamed over the old one, after it was
// flushed), making the folder (0700) when missing. False when it could not be written. Never
// raises.
bool WriteLastRunRecord(const QString& AClientExe) noexcept;
