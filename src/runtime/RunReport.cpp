/*
 * Keeps one TRunReport for the process, filled step by step by the Note calls, and saves it as an
 * indented JSON record in the user's XDG state folder. NoteRunStarted marks the run Running,
 * NoteUpdateStarted resets the file counters, and NoteFileCopied and NoteFileDeleted count the
 * work. NoteUpdateDone or NoteRunOutcome then sets the result, and NoteRunEnded turns a run still
 * marked Running into NoUpdate. WriteLastRunRecord serialises whatever the report holds at that
 * moment, so it can be called at any point.
 */
#include "runtime/RunReport.h"

#include "common/FileVersionInfo.h"
#include "runtime/AppGlobals.h"
#include "runtime/BootLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

TRunReport Report;

// A relative or empty variable is ignored. For example, XDG_STATE_HOME="state" with HOME="/home/u"
// gives "/home/u/.local/state"; when neither variable is absolute the result is empty.
QString XdgStateHome()
{
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(stateHome))
        return QDir::cleanPath(stateHome);
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QStringLiteral("/.local/state"));
    return QString();
}

// The name of the user this process runs as; $USER when the password database has no entry.
QString CurrentUserName()
{
    // Looks up the effective user id, so the name follows the rights the process runs with.
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

// Every successful outcome exits with 0. Running, and any value outside the switch, fall through
// to 1, the same code as StartError.
int RunOutcomeExitCode(TRunOutcome AOutcome) noexcept
{
    switch (AOutcome) {
    case TRunOutcome::NoUpdate:
    case TRunOutcome::Updated:
    case TRunOutcome::UpToDate:
    case TRunOutcome::RolledBack:
        return 0;
    case TRunOutcome::StartError:
        return 1;
    case TRunOutcome::UpdateFailed:
        return 2;
    case TRunOutcome::ServerUnreachable:
        return 3;
    case TRunOutcome::AnotherUpdater:
        return 4;
    case TRunOutcome::Reverted:
        return 5;
    case TRunOutcome::NothingToRollBack:
        return 6;
    case TRunOutcome::Running:
        break;
    }
    return 1;
}

// These names fill the record's "outcome" field. A value outside the enum gives an empty string.
QString RunOutcomeName(TRunOutcome AOutcome)
{
    switch (AOutcome) {
    case TRunOutcome::NoUpdate:
        return QStringLiteral("no-update");
    case TRunOutcome::Updated:
        return QStringLiteral("updated");
    case TRunOutcome::UpToDate:
        return QStringLiteral("up-to-date");
    case TRunOutcome::StartError:
        return QStringLiteral("start-error");
    case TRunOutcome::UpdateFailed:
        return QStringLiteral("update-failed");
    case TRunOutcome::ServerUnreachable:
        return QStringLiteral("server-unreachable");
    case TRunOutcome::AnotherUpdater:
        return QStringLiteral("another-updater");
    case TRunOutcome::Reverted:
        return QStringLiteral("reverted");
    case TRunOutcome::RolledBack:
        return QStringLiteral("rolled-back");
    case TRunOutcome::NothingToRollBack:
        return QStringLiteral("nothing-to-roll-back");
    case TRunOutcome::Running:
        return QStringLiteral("running");
    }
    return QString();
}

TRunReport& RunReport()
{
    return Report;
}

// Resets the counters, so a second update in the same run counts only its own files. This overload
// leaves Transport as it was.
void NoteUpdateStarted(int AUpdateKind, const QString& ASource)
{
    Report.UpdateKind = AUpdateKind;
    Report.Source = ASource;
    Report.Copied = 0;
    Report.Deleted = 0;
}

void NoteUpdateStarted(int AUpdateKind, const QString& ASource, const QString& ATransport)
{
    NoteUpdateStarted(AUpdateKind, ASource);
    Report.Transport = ATransport;
}

void NoteRunStarted(const QString& AProgramFolder)
{
    Report.Host = QSysInfo::machineHostName();
    Report.User = CurrentUserName();
    Report.ProcessId = qint64(getpid());
    Report.ProgramFolder = QDir::cleanPath(AProgramFolder);
    Report.Outcome = TRunOutcome::Running;
}

// Replaces only Running; an outcome that was already set is kept.
void NoteRunEnded() noexcept
{
    if (Report.Outcome == TRunOutcome::Running)
        Report.Outcome = TRunOutcome::NoUpdate;
}

void NoteFileCopied() noexcept
{
    ++Report.Copied;
}

void NoteFileDeleted() noexcept
{
    ++Report.Deleted;
}

// Stored as 1 or 0; a negative Signed means no check was noted and is written as null.
void NoteReleaseChecked(bool ASigned)
{
    Report.Signed = ASigned ? 1 : 0;
}

void NoteReleaseAccepted(quint64 ASequence, const QString& AChannel, const QString& AKeyId)
{
    Report.ReleaseSequence = qint64(ASequence);
    Report.ReleaseChannel = AChannel;
    Report.ReleaseKey = AKeyId;
}

// Chooses from the counters: for example, copied 0 and deleted 0 give UpToDate, while copied 3
// gives Updated. Any error text left by an earlier NoteRunOutcome is cleared.
void NoteUpdateDone()
{
    Report.Outcome =
        Report.Copied + Report.Deleted > 0 ? TRunOutcome::Updated : TRunOutcome::UpToDate;
    Report.Error.clear();
}

void NoteRunOutcome(TRunOutcome AOutcome, const QString& AError)
{
    Report.Outcome = AOutcome;
    Report.Error = AError;
    // A failed update records no files, even when some were copied before the failure.
    if (AOutcome == TRunOutcome::UpdateFailed) {
        Report.Copied = 0;
        Report.Deleted = 0;
    }
}

// Empty when no state home can be found, which keeps any record from being written. There is no
// trailing "/".
QString UserStateFolder()
{
    const QString stateHome = XdgStateHome();
    return stateHome.isEmpty() ? QString() : stateHome + u'/' + AppName;
}

QString LastRunRecordPath()
{
    const QString folder = UserStateFolder();
    if (folder.isEmpty())
        return QString();
    // The suffix keeps the records of different prefixes apart: LogSuffix "A" gives
    // "LastRun_A.json".
    const QString name = LogSuffix.isEmpty()
                             ? QStringLiteral("LastRun.json")
                             : QStringLiteral("LastRun_") + LogSuffix + QStringLiteral(".json");
    return folder + u'/' + name;
}

QByteArray LastRunRecordJson(const TRunReport& AReport, const QString& AClientExe)
{
    QJsonObject record;
    // The time is re-expressed at its own UTC offset, so the written string keeps the same instant
    // with that offset attached.
    record.insert(
        QStringLiteral("time"),
        AReport.Started.toOffsetFromUtc(AReport.Started.offsetFromUtc()).toString(Qt::ISODate));
    record.insert(QStringLiteral("updater_version"), TFileVersionInfo::GetExeVerStr(true));
    record.insert(QStringLiteral("client_version"),
                  AClientExe.isEmpty() ? QString()
                                       : TFileVersionInfo::GetFileVerStr(AClientExe, true));
    // A negative UpdateKind means no update was started and is written as null.
    record.insert(QStringLiteral("update_kind"),
                  AReport.UpdateKind < 0 ? QJsonValue() : QJsonValue(AReport.UpdateKind));
    record.insert(QStringLiteral("source"), AReport.Source);
    record.insert(QStringLiteral("copied"), AReport.Copied);
    record.insert(QStringLiteral("deleted"), AReport.Deleted);
    record.insert(QStringLiteral("outcome"), RunOutcomeName(AReport.Outcome));
    // The exit code is null while the run is still Running, so a record written mid-run does not
    // claim exit code 1.
    record.insert(QStringLiteral("exit_code"),
                  AReport.Outcome == TRunOutcome::Running
                      ? QJsonValue()
                      : QJsonValue(RunOutcomeExitCode(AReport.Outcome)));
    record.insert(QStringLiteral("error"), AReport.Error);
    record.insert(QStringLiteral("signed"),
                  AReport.Signed < 0 ? QJsonValue() : QJsonValue(AReport.Signed > 0));
    record.insert(
        QStringLiteral("release"),
        AReport.ReleaseSequence < 0
            ? QJsonValue()
            : QJsonValue(QJsonObject{{QStringLiteral("sequence"), AReport.ReleaseSequence},
                                     {QStringLiteral("channel"), AReport.ReleaseChannel},
                                     {QStringLiteral("key"), AReport.ReleaseKey}}));
    record.insert(QStringLiteral("host"), AReport.Host);
    record.insert(QStringLiteral("user"), AReport.User);
    record.insert(QStringLiteral("pid"), AReport.ProcessId);
    record.insert(QStringLiteral("program_folder"), AReport.ProgramFolder);
    // An empty transport is written as null rather than "".
    record.insert(QStringLiteral("transport"),
                  AReport.Transport.isEmpty() ? QJsonValue() : QJsonValue(AReport.Transport));
    return QJsonDocument(record).toJson(QJsonDocument::Indented);
}

bool WriteLastRunRecord(const QString& AClientExe) noexcept
{
    try {
        const QString path = LastRunRecordPath();
        // The folder is made with private (0700) levels; if it is missing and cannot be made, no
        // record is written.
        if (path.isEmpty() || !MakePrivatePath(QFileInfo(path).path()))
            return false;
        const QByteArray content = LastRunRecordJson(Report, AClientExe);
        // QSaveFile writes a temporary file beside the target, flushes it to disk and renames
        // it over the target: a reader sees the old record or the new one, never a part.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Only the owner can read or write the record.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        if (file.write(content) != content.size())
            return false;
        return file.commit();
    } catch (...) {
        return false;
    }
}
