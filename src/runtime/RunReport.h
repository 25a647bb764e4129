#pragma once

// How a run ended, for the scripts that start the program: the exit code and a last-run JSON
// record written at the end of every run. Main thread only.

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Exit codes: 0 for NoUpdate (no update ran), Updated, UpToDate; StartError 1; UpdateFailed 2
// (staged work rolled back); ServerUnreachable 3 (connecting or loading parameters failed, no
// update); AnotherUpdater 4 (another updater of this user runs); Reverted 5 (the update was
// installed, its client failed the health check, and the previous release was put back).
// "--rollback": RolledBack 0 (the kept previous release was put back), NothingToRollBack 6.
// Running is the state a run records at its start and has no exit code: a record that still
// says so was left by a run that was killed.
enum class TRunOutcome {
    NoUpdate,
    Updated,
    UpToDate,
    StartError,
    UpdateFailed,
    ServerUnreachable,
    AnotherUpdater,
    Reverted,
    RolledBack,
    NothingToRollBack,
    Running
};

int RunOutcomeExitCode(TRunOutcome AOutcome) noexcept;
// The stable kebab-case name: "no-update", "up-to-date", ...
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
    // Whether the update checked a signed release: -1 no update planned, 0 unsigned (no trust
    // file), 1 signed; for a signed one the release it accepted (Sequence -1 while none was).
    int Signed = -1;
    qint64 ReleaseSequence = -1;
    QString ReleaseChannel;
    QString ReleaseKey;
    // Where the run ran (NoteRunStarted): host name, user name, this process and the program
    // folder.
    QString Host;
    QString User;
    qint64 ProcessId = 0;
    QString ProgramFolder;
    // How the update's files came: "share", "HTTP", "HTTPS" or "CORBA"; empty while no update
    // ran.
    QString Transport;
};

// The report of this run.
TRunReport& RunReport();

void NoteUpdateStarted(int AUpdateKind, const QString& ASource);
// The same with the transport of the files (TRunReport::Transport).
void NoteUpdateStarted(int AUpdateKind, const QString& ASource, const QString& ATransport);
// The run begins in AProgramFolder: the report takes the host, the user and this process, and
// says Running until an outcome is noted.
void NoteRunStarted(const QString& AProgramFolder);
// The run is over: an outcome still Running becomes NoUpdate.
void NoteRunEnded() noexcept;
// Counted per file staged for copying or deletion.
void NoteFileCopied() noexcept;
void NoteFileDeleted() noexcept;
// The update runs without a trust file, or with one (ASigned) and, once accepted, the release.
void NoteReleaseChecked(bool ASigned);
void NoteReleaseAccepted(quint64 ASequence, const QString& AChannel, const QString& AKeyId);
// The update committed: Updated, or UpToDate when it counted no file.
void NoteUpdateDone();
// Any other outcome with its error text. UpdateFailed zeroes the file counts: nothing staged
// stays.
void NoteRunOutcome(TRunOutcome AOutcome, const QString& AError = QString());

// "$XDG_STATE_HOME/ClientUpdater" ($XDG_STATE_HOME when absolute, else "~/.local/state"): the
// program's own state of this user; empty when undeterminable.
QString UserStateFolder();
// "$XDG_STATE_HOME/ClientUpdater/LastRun.json" ($XDG_STATE_HOME when absolute, else
// "~/.local/state"; "LastRun_<LogSuffix>.json" with "/PREFIX"); empty when undeterminable.
QString LastRunRecordPath();
// The record as JSON: time (ISO 8601 with offset), updater_version, client_version (of
// AClientExe), update_kind (null without update), source, copied, deleted, outcome, exit_code
// (null while running), error, signed (null without update, else true or false) and release
// (null, or the accepted release's sequence, channel and key); then host, user, pid,
// program_folder and transport (null without update).
QByteArray LastRunRecordJson(const TRunReport& AReport, const QString& AClientExe);
// Writes RunReport()'s record atomically, making the folder (0700). False on failure.
bool WriteLastRunRecord(const QString& AClientExe) noexcept;
