/*
 * Keeps the update journal: a text file in the program folder that records an update's phase, the
 * folders it created, its staged files and its changes, read back by Read and Parse. During
 * staging, BeginStaging creates the file and NoteStagedFile and NoteCreatedFolder append one line
 * each through Append. Write and WriteText instead replace the whole file durably through the
 * temporary name, and close the append descriptor first. Paths are stored relative to the folder
 * and percent-encoded, and Parse checks every line, forgiving a torn tail only in the staging
 * phase.
 */
#include "update/UpdateJournal.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterTransaction.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Remove deletes both names; WriteText writes the temporary one first and then puts it in place of
// the journal.
const QString JournalFileName = QStringLiteral("~update.~jnl");
const QString JournalTemporaryName = QStringLiteral("~update.next.~jnl");

namespace {

// Parse refuses any text whose first line is not exactly this header.
const QByteArray Header = "ClientUpdater update journal 1";
const QByteArray EndLine = "end";

// Parse matches the phase word against these same strings; an out-of-range value gives an empty
// word.
QByteArray PhaseName(TJournalPhase APhase)
{
    switch (APhase) {
    case TJournalPhase::Staging:
        return "staging";
    case TJournalPhase::Commit:
        return "commit";
    case TJournalPhase::Rollback:
        return "rollback";
    }
    return {};
}

// Everything but '/' that is not unreserved is escaped, so a space, the field separator, becomes
// %20 and a newline %0A: "a b/c" is written as "a%20b/c", which keeps a path in one field of one
// line.
QByteArray EncodePath(const QString& APath)
{
    return QFile::encodeName(APath).toPercentEncoding("/");
}

[[noreturn]] void RaiseMalformed(const QByteArray& ALine)
{
    throw EJournalRefused(QStringLiteral("The update journal is damaged: \"%1\"")
                              .arg(QString::fromUtf8(ALine.left(200))));
}

// This is the inverse of EncodePath, and it also refuses a path outside the folder or one holding
// a backslash, so a tampered journal cannot name other files.
QString DecodePath(const QByteArray& AText)
{
    const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(AText));
    // A journal is read with the folder's rights: it never leads out of the folder.
    if (!IsKeyInsideFolder(path) || path.contains(QLatin1Char('\\')))
        RaiseMalformed(AText);
    return path;
}

// Any field that is not an unsigned number refuses the whole journal.
quint64 DecodeNumber(const QByteArray& AText)
{
    bool ok = false;
    const quint64 value = AText.toULongLong(&ok);
    if (!ok)
        RaiseMalformed(AText);
    return value;
}

} // namespace

QByteArray EncodeJournalPath(const QString& APath)
{
    return EncodePath(APath);
}

QString DecodeJournalPath(const QByteArray& AText)
{
    return DecodePath(AText);
}

EJournalRefused::EJournalRefused(const QString& AMessage) : Exception(AMessage) {}

QString EJournalRefused::ClassName() const
{
    return QStringLiteral("EJournalRefused");
}

// The trailing '/' lets Relative strip the folder as a plain prefix and lets Absolute simply
// concatenate.
TUpdateJournal::TUpdateJournal(const QString& AFolder) : FFolder(NativePath(AFolder))
{
    if (!FFolder.endsWith(QLatin1Char('/')))
        FFolder += QLatin1Char('/');
}

TUpdateJournal::~TUpdateJournal()
{
    CloseAppend();
}

QString TUpdateJournal::FilePath() const
{
    return FFolder + JournalFileName;
}

bool TUpdateJournal::Exists() const
{
    return EntryExists(FilePath());
}

// The in-memory lists restart with each staging, so they only ever describe this run.
void TUpdateJournal::BeginStaging()
{
    CloseAppend();
    FStagedFiles.clear();
    FCreatedFolders.clear();
    const QByteArray name = QFile::encodeName(FilePath());
    // O_EXCL would fail on a leftover journal, so the old one is unlinked first; O_EXCL with
    // O_NOFOLLOW also refuses to write through a symbolic link that appears at the name.
    unlink(name.constData());
    FAppendFd = open(name.constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The first thing an update writes in the program folder: a folder the user cannot write
    // fails here, and the error names the journal, in the folder the administrator must open.
    if (FAppendFd < 0) {
        const int error = errno;
        RaiseUpdateFailed(FilePath(), SystemReason("create", FilePath(), error));
    }
    // From here on, a crash leaves a staging journal without "end", which Parse accepts.
    Append(Header + "\nphase " + PhaseName(TJournalPhase::Staging) + '\n');
}

void TUpdateJournal::NoteStagedFile(const QString& APath)
{
    const QString relative = Relative(APath);
    // The line is written before the name is kept in memory; if the write raises, FStagedFiles
    // never gets the name.
    Append("staged " + EncodePath(relative) + '\n');
    FStagedFiles.append(relative);
}

void TUpdateJournal::NoteCreatedFolder(const QString& APath)
{
    const QString relative = Relative(APath);
    Append("folder " + EncodePath(relative) + '\n');
    FCreatedFolders.append(relative);
}

// With no open descriptor (before BeginStaging or after WriteText) this does nothing, while the
// Note methods still update their lists.
void TUpdateJournal::Append(const QByteArray& ALine)
{
    if (FAppendFd < 0)
        return;
    qsizetype done = 0;
    // The loop retries short writes and EINTR until every byte is out; any other failure raises
    // and names the journal.
    while (done < ALine.size()) {
        const ssize_t written =
            write(FAppendFd, ALine.constData() + done, size_t(ALine.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            const int error = errno;
            RaiseUpdateFailed(FilePath(), SystemReason("write", FilePath(), error));
        }
        done += written;
    }
}

// Errors from close are ignored, which lets the destructor and WriteText call this
// unconditionally.
void TUpdateJournal::CloseAppend() noexcept
{
    if (FAppendFd >= 0)
        close(FAppendFd);
    FAppendFd = -1;
}

void TUpdateJournal::Write(const TJournalRecord& ARecord)
{
    WriteText(Format(ARecord));
}

void TUpdateJournal::WriteText(const QByteArray& AText)
{
    CloseAppend();
    WriteFileDurably(FilePath(), FFolder + JournalTemporaryName, AText);
}

// The folder is flushed only if one of the two files existed, so removing a journal that never was
// costs no flush.
void TUpdateJournal::Remove()
{
    CloseAppend();
    const bool had = EntryExists(FilePath()) || EntryExists(FFolder + JournalTemporaryName);
    unlink(QFile::encodeName(FFolder + JournalTemporaryName).constData());
    unlink(QFile::encodeName(FilePath()).constData());
    if (had)
        FlushFolder(FFolder);
}

// This returns false only when no journal exists. Other errors from ReadSmallFile are mapped by
// errno: a link, a non-regular file or an oversize file refuse the journal, and anything else
// raises EOSError.
bool TUpdateJournal::Read(TJournalRecord& ARecord) const
{
    QByteArray text;
    const qint64 bound = InputLimits().MaxJournalSize;
    if (!ReadSmallFile(FilePath(), bound, text)) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        if (error == ELOOP)
            throw EJournalRefused(
                QStringLiteral("The update journal \"%1\" is a symbolic link").arg(FilePath()));
        if (error == EINVAL)
            throw EJournalRefused(
                QStringLiteral("The update journal \"%1\" is not a regular file").arg(FilePath()));
        if (error == EFBIG)
            throw EJournalRefused(
                QStringLiteral("The update journal \"%1\" is larger than %2 bytes")
                    .arg(FilePath())
                    .arg(bound));
        throw EOSError(QStringLiteral("Cannot read the update journal \"%1\". %2")
                           .arg(FilePath(), QString::fromLocal8Bit(std::strerror(error))),
                       error);
    }
    ARecord = Parse(text);
    return true;
}

// Relative uses a textual prefix test: with folder "/opt/app/", "/opt/app/bin/x.~new" gives
// "bin/x.~new". The folder itself, or a path outside it, raises.
QString TUpdateJournal::Relative(const QString& APath) const
{
    const QString path = NativePath(APath);
    if (!path.startsWith(FFolder) || path.size() == FFolder.size())
        throw Exception(QStringLiteral("Not a path in the program folder: \"%1\"").arg(APath));
    return path.mid(FFolder.size());
}

QString TUpdateJournal::Absolute(const QString& ARelative) const
{
    return FFolder + ARelative;
}

// The line order is header, phase, folders, staged names, changes, then "end". A change line reads
// kind, new inode, old inode, target, for example "replace 12 34 lib/a.so"; both numbers are
// always written.
QByteArray TUpdateJournal::Format(const TJournalRecord& ARecord)
{
    QByteArray text = Header + "\nphase " + PhaseName(ARecord.Phase) + '\n';
    for (const QString& folder : ARecord.CreatedFolders)
        text += "folder " + EncodePath(folder) + '\n';
    for (const QString& staged : ARecord.StagedFiles)
        text += "staged " + EncodePath(staged) + '\n';
    for (const TJournalChange& change : ARecord.Changes) {
        text += (change.Copy ? (change.Replace ? "replace " : "add ") : "delete ") +
                QByteArray::number(change.NewInode) + ' ' + QByteArray::number(change.OldInode) +
                ' ' + EncodePath(change.Target) + '\n';
    }
    return text + EndLine + '\n';
}

TJournalRecord TUpdateJournal::Parse(const QByteArray& AText)
{
    TJournalRecord record;
    // Because the text ends with '\n', splitting leaves an empty last piece; that is the last-line
    // case below.
    const QList<QByteArray> lines = AText.split('\n');
    if (lines.isEmpty() || lines.first() != Header)
        RaiseMalformed(lines.value(0));
    bool ended = false;
    bool phased = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // The text ends with "\n"; a last line without it was cut short by a crash while the
        // staging appended it.
        if (i + 1 == lines.size()) {
            // A non-empty last piece means a line cut short. It is dropped in staging, where lines
            // are appended without a flush, and refused in any other phase.
            if (line.isEmpty() || record.Phase == TJournalPhase::Staging)
                break;
            RaiseMalformed(line);
        }
        // After "end", only the trailing empty piece may follow.
        if (ended)
            RaiseMalformed(line);
        const QList<QByteArray> fields = line.split(' ');
        const QByteArray& kind = fields.first();
        try {
            // Only one phase line is allowed; a second one falls through to the refusal.
            if (kind == "phase" && fields.size() == 2 && !phased) {
                phased = true;
                if (fields[1] == PhaseName(TJournalPhase::Staging))
                    record.Phase = TJournalPhase::Staging;
                else if (fields[1] == PhaseName(TJournalPhase::Commit))
                    record.Phase = TJournalPhase::Commit;
                else if (fields[1] == PhaseName(TJournalPhase::Rollback))
                    record.Phase = TJournalPhase::Rollback;
                else
                    RaiseMalformed(line);
            } else if (kind == "staged" && fields.size() == 2) {
                // Only a name ending in the staged suffix, or a name below such a folder, may be
                // listed, because undoing a staging deletes these names.
                const QString staged = DecodePath(fields[1]);
                // Only a staged name, or a name in a staged folder, is ever removed for the
                // journal.
                if (!staged.endsWith(StagedNewSuffix) &&
                    !staged.contains(StagedNewSuffix + QLatin1Char('/')))
                    RaiseMalformed(line);
                record.StagedFiles.append(staged);
            } else if (kind == "folder" && fields.size() == 2) {
                record.CreatedFolders.append(DecodePath(fields[1]));
            } else if ((kind == "replace" || kind == "add" || kind == "delete") &&
                       fields.size() == 4) {
                TJournalChange change;
                change.Copy = kind != "delete";
                change.Replace = kind == "replace";
                change.NewInode = DecodeNumber(fields[1]);
                change.OldInode = DecodeNumber(fields[2]);
                // A change cannot target one of the run's own temporary names.
                change.Target = DecodePath(fields[3]);
                // A target is an installed name, never one of the run's own.
                if (change.Target.endsWith(StagedNewSuffix) ||
                    change.Target.endsWith(StagedDelSuffix) ||
                    change.Target.endsWith(JournalSuffix))
                    RaiseMalformed(line);
                record.Changes.append(change);
            } else if (line == EndLine) {
                ended = true;
            } else {
                RaiseMalformed(line);
            }
        } catch (const Exception&) {
            // What a power loss left of the unflushed staging lines (zeros, a torn line) ends
            // the record; undoing a staging only removes staged names and empty folders.
            if (record.Phase != TJournalPhase::Staging || !phased)
                throw;
            break;
        }
    }
    // Commit and rollback records are written whole by Write, so they must reach "end"; a staging
    // record may stop short of it, but no record may lack its phase line.
    if (!phased || (record.Phase != TJournalPhase::Staging && !ended))
        RaiseMalformed(AText.right(80));
    return record;
}
