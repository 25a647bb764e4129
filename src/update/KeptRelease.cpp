/*
 * Writes, reads and discards the list that describes a kept previous release, and removes the kept
 * folder. The list is line-based: a header, "state", "release", "installed", an optional "reason",
 * one "kept" or "added" line per change, then "end". FormatKeptRelease and ParseKeptRelease
 * convert between that text and TKeptRelease, and ReadKeptRelease and WriteKeptRelease carry it to
 * and from disk. Discarding removes the list before the folder, so an interruption leaves at most
 * a kept folder without a list, which DiscardIncompleteKeptFolder clears.
 */
#include "update/KeptRelease.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/UpdateJournal.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Header = "ClientUpdater previous release 1";
const QByteArray EndLine = "end";
// A list names every file a release changed: generous for 100,000 long names.
const qint64 MaxListSize = qint64(64) << 20;

// "/opt/app" gives "/opt/app/", so a name can be appended directly.
QString WithSlash(const QString& AFolder)
{
    const QString folder = NativePath(AFolder);
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// These names are written to and matched from the "state" line; a value outside the enumeration
// gives an empty name.
QByteArray StateName(TKeptState AState)
{
    switch (AState) {
    case TKeptState::Watching:
        return "watching";
    case TKeptState::Reverting:
        return "reverting";
    case TKeptState::Reverted:
        return "reverted";
    }
    return {};
}

// The quoted line is cut to 200 bytes, so a damaged list cannot swell the message.
[[noreturn]] void RaiseDamaged(const QByteArray& ALine)
{
    throw Exception(QStringLiteral("The list of the previous release is damaged: \"%1\"")
                        .arg(QString::fromUtf8(ALine.left(200))));
}

// Percent-encoding turns spaces and line breaks into escapes, so a value stays one field of one
// line and the parser's split on spaces yields exactly two fields.
QByteArray EncodeText(const QString& AText)
{
    return AText.toUtf8().toPercentEncoding();
}

QString DecodeText(const QByteArray& AText)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(AText));
}

// Removes the entry AName of the folder open as AParent and, for a folder, what it holds; links
// are removed themselves. Every step is relative to an open folder, so that a folder swapped for
// a link meanwhile leads nowhere. False (errno) when something stays.
bool RemoveTreeAt(int AParent, const char* AName)
{
    // A file or a link goes at once. A folder fails with EISDIR or EPERM, depending on the system,
    // and only those errors go on to emptying it.
    if (unlinkat(AParent, AName, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // If the entry turned into a link after the unlink, O_NOFOLLOW makes this open fail instead of
    // entering the link's target.
    const int fd = openat(AParent, AName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return false;
    }
    bool removed = true;
    QList<QByteArray> names;
    // All names are read before any is removed, so the removals do not disturb the directory
    // stream.
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    for (const QByteArray& name : std::as_const(names))
        removed = RemoveTreeAt(dirfd(folder), name.constData()) && removed;
    closedir(folder);
    // The folder itself goes only once it is empty; its own failure or any child's makes the
    // result false.
    return unlinkat(AParent, AName, AT_REMOVEDIR) == 0 && removed;
}

// Removes the kept folder of AFolder; false (logged) when something of it stays.
bool RemoveKeptFolder(const QString& AFolder)
{
    const QString folder = WithSlash(AFolder);
    const int parent = open(DiskName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const bool removed = RemoveTreeAt(parent, KeptFolderName.latin1());
    // Saved before close, which may change errno.
    const int error = errno;
    close(parent);
    if (!removed)
        WriteBootLog(QStringLiteral("The kept previous release \"%1\" could not be removed: %2")
                         .arg(folder + KeptFolderName, QString::fromLocal8Bit(strerror(error))));
    return removed;
}

} // namespace

bool IsKeptFolderKey(const QString& AKey)
{
    // "~previous.~old" and "~PREVIOUS.~OLD\a" match; "~previous.~older" does not.
    if (!AKey.startsWith(KeptFolderName, Qt::CaseInsensitive))
        return false;
    return AKey.size() == KeptFolderName.size() || AKey[KeptFolderName.size()] == u'/' ||
           AKey[KeptFolderName.size()] == u'\\';
}

QString KeptFolderOf(const QString& AFolder)
{
    return WithSlash(AFolder) + KeptFolderName;
}

QString KeptListOf(const QString& AFolder)
{
    return WithSlash(AFolder) + KeptListName;
}

QByteArray FormatKeptRelease(const TKeptRelease& ARelease)
{
    // The install time is written as UTC in ISO format, so it reads back the same whatever the
    // local time zone.
    QByteArray text = Header + "\nstate " + StateName(ARelease.State) + "\nrelease " +
                      EncodeText(ARelease.Release) + "\ninstalled " +
                      ARelease.Installed.toUTC().toString(Qt::ISODate).toLatin1() + '\n';
    if (!ARelease.Reason.isEmpty())
        text += "reason " + EncodeText(ARelease.Reason) + '\n';
    for (const TKeptChange& change : ARelease.Changes)
        text += (change.Kept ? "kept " : "added ") + EncodeJournalPath(change.Target) + '\n';
    // The closing "end" line is what ParseKeptRelease takes as proof that the list was written
    // whole.
    return text + EndLine + '\n';
}

TKeptRelease ParseKeptRelease(const QByteArray& AText)
{
    TKeptRelease release;
    QList<QByteArray> lines = AText.split('\n');
    // A whole list ends with "end" and a line break: anything else was cut short.
    if (lines.size() < 3 || lines.first() != Header || !lines.last().isEmpty() ||
        lines[lines.size() - 2] != EndLine)
        RaiseDamaged(AText.left(80));
    // E.g. "H\nstate watching\nrelease x\nend\n" splits into five parts: header, two records,
    // "end" and an empty tail. mid keeps only the two records.
    lines = lines.mid(1, lines.size() - 3);
    bool stated = false;
    for (const QByteArray& line : std::as_const(lines)) {
        const QList<QByteArray> fields = line.split(' ');
        const QByteArray& kind = fields.first();
        // Every line must be a kind and one value; an empty line splits to one field and fails
        // here.
        if (fields.size() != 2)
            RaiseDamaged(line);
        try {
            // A second "state" line fails the !stated test, matches no other kind and reaches the
            // final damaged branch.
            if (kind == "state" && !stated) {
                stated = true;
                if (fields[1] == StateName(TKeptState::Watching))
                    release.State = TKeptState::Watching;
                else if (fields[1] == StateName(TKeptState::Reverting))
                    release.State = TKeptState::Reverting;
                else if (fields[1] == StateName(TKeptState::Reverted))
                    release.State = TKeptState::Reverted;
                else
                    RaiseDamaged(line);
            } else if (kind == "release") {
                // A repeated release, installed or reason line replaces the earlier value.
                release.Release = DecodeText(fields[1]);
            } else if (kind == "installed") {
                release.Installed =
                    QDateTime::fromString(QString::fromLatin1(fields[1]), Qt::ISODate);
            } else if (kind == "reason") {
                release.Reason = DecodeText(fields[1]);
            } else if (kind == "kept" || kind == "added") {
                const QString target = DecodeJournalPath(fields[1]);
                // Written relative to the program folder, never from the root.
                if (target.startsWith(QLatin1Char('/')))
                    RaiseDamaged(line);
                release.Changes.append({target, kind == "kept"});
            } else {
                RaiseDamaged(line);
            }
        } catch (const Exception&) {
            // Any Exception from decoding, including a damaged one raised above, is reported with
            // the line at fault.
            RaiseDamaged(line);
        }
    }
    // The state and the release are required; the reason and the changes may be absent.
    if (!stated || release.Release.isEmpty())
        RaiseDamaged(AText.left(80));
    return release;
}

std::optional<TKeptRelease> ReadKeptRelease(const QString& AFolder)
{
    const QString path = KeptListOf(AFolder);
    QByteArray text;
    if (!ReadSmallFile(path, MaxListSize, text)) {
        // ENOENT from the read means there is no kept release; any other error raises.
        if (errno == ENOENT)
            return std::nullopt;
        throw Exception(QStringLiteral("Cannot read the list of the previous release \"%1\": %2")
                            .arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
    return ParseKeptRelease(text);
}

void WriteKeptRelease(const QString& AFolder, const TKeptRelease& ARelease)
{
    // The list is written under its temporary name in the program folder before it takes its final
    // one.
    WriteFileDurably(KeptListOf(AFolder), WithSlash(AFolder) + KeptListTemporaryName,
                     FormatKeptRelease(ARelease));
}

void DiscardKeptRelease(const QString& AFolder)
{
    const QString folder = WithSlash(AFolder);
    bool had = false;
    // The temporary list goes first, then the list itself; one that is missing is no error.
    for (const QString& name : {folder + KeptListTemporaryName, KeptListOf(folder)}) {
        if (unlink(DiskName(name).constData()) == 0)
            had = true;
        else if (errno != ENOENT)
            RaiseLastOSError();
    }
    // Without its list the kept folder is nothing to put back, whatever stays of it.
    if (had)
        FlushFolder(folder);
    // The folder goes only after the list, so an interruption in between leaves a folder without a
    // list, which DiscardIncompleteKeptFolder recognises. A failure here is logged by
    // RemoveKeptFolder, not raised.
    RemoveKeptFolder(folder);
}

void DiscardIncompleteKeptFolder(const QString& AFolder) noexcept
{
    try {
        // Nothing happens when there is no kept folder, and errors are logged instead of escaping.
        if (EntryExists(KeptFolderOf(AFolder)))
            RemoveKeptFolder(AFolder);
    } catch (const std::exception& e) {
        LogError(e);
    }
}
