#pragma once

// The file operations an update performs in the client's folder. Paths are native; "\" is also
// taken as a separator. Permission bits stand for the file attributes (read-only: no owner write
// bit). Only TKeyPathResolver keeps state.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class TSha256;

// Whether a regular file / a folder (or a link to one) / anything at all (a dangling link too) /
// a symbolic link itself is at the path. Never raise; unreadable attributes count as absent.
bool FileExists(const QString& AFileName);
bool DirectoryExists(const QString& ADirectory);
bool EntryExists(const QString& APath);
bool IsSymbolicLink(const QString& APath);

// The canonical form of an existing path (every link followed); empty when it cannot be made.
QString CanonicalPath(const QString& APath);

// Whether APath, every link followed, leads outside AFolder; a missing path is judged by its
// deepest existing folder, a dangling link counts as leading out. Never raises.
bool LeadsOutsideFolder(const QString& APath, const QString& AFolder);

// Adds owner read/write to a regular file that lacks owner write, without following a link
// (nothing for anything else). False with errno on failure.
bool MakeFileWritable(const QString& AFileName);

// Renames within one file system and never replaces: fails when ANewName exists. False with
// errno on failure; never raises.
bool RenameFile(const QString& AOldName, const QString& ANewName);

// Copies the regular file ASource to the staging name ATarget, keeping the modification time,
// which is set last: a copy cut short by a kill is a partial file with another time. Whatever
// stood at ATarget is removed first (a link is not followed; a folder fails). The mode is
// AReplacedFile's when that exists, else the source's (AOwnMode when not 0) plus execute bits for a
// "#!" or ELF start; never set-id or sticky bits. Raises EOSError naming both files when the source
// is not a readable regular file or the target cannot be written.
void CopyFileToStaged(const QString& ASource, const QString& ATarget,
                      const QString& AReplacedFile = QString(), unsigned AOwnMode = 0);

// CopyFileToStaged from a source already open for reading (OpenCopySource); ASource names it in
// errors. The descriptor stays open. With ADigest, every byte written passes through it on the
// way (no kernel copy), so that the digest is of what was written, in the same pass.
void CopyOpenFileToStaged(int ASourceFd, const QString& ASource, const QString& ATarget,
                          const QString& AReplacedFile = QString(), unsigned AOwnMode = 0,
                          TSha256* ADigest = nullptr);

// Writes AData as the staged file ATarget, with the mode CopyFileToStaged gives a file replacing
// AReplacedFile (0644 under the umask for a new one). Whatever stood at ATarget is removed first
// (a link is not followed). Raises EOSError on failure.
void WriteStagedBytes(const QString& ATarget, const QByteArray& AData,
                      const QString& AReplacedFile = QString());

// Reads the small regular file APath whole into AData, opened without following a link or
// waiting on a pipe. False with errno on failure: EINVAL for anything but a regular file, EFBIG
// past AMaxBytes.
bool ReadSmallFile(const QString& APath, qint64 AMaxBytes, QByteArray& AData);

// Raises the EOSError a failed copy of ASource to ATarget raises, for the system error AError.
[[noreturn]] void RaiseCopyError(const QString& ASource, const QString& ATarget, int AError);

// Opens ASource for CopyOpenFileToStaged: read-only, never blocking (a pipe cannot hang the run).
// The descriptor, or -1 with errno.
int OpenCopySource(const QString& ASource);

// Whether the file open as AFd lies outside ACanonicalFolder, judged by the kernel's path of the
// open file (immune to a swapped link). True when that path cannot be read.
bool OpenFileLeadsOutsideFolder(int AFd, const QString& ACanonicalFolder);

// OpenCopySource of ARelative below the folder open as AFolderFd, opened only when every step of
// its resolution, links included, stays below that folder. -1 with errno otherwise, and also
// where the system cannot resolve that way (an absolute link, an older kernel): then only the
// slower OpenCopySource and OpenFileLeadsOutsideFolder can tell.
int OpenCopySourceBelow(int AFolderFd, const QString& ARelative);
// ARelative below the folder open as AFolderFd, through openat2 with AFlags (open's) and AResolve
// (RESOLVE_* of linux/openat2.h), tried again a few times when a rename elsewhere in the folder
// interferes. -1 with errno on failure.
int OpenBeneath(int AFolderFd, const QString& ARelative, quint64 AFlags, quint64 AResolve);

// The mode a file created with 0666 gets under this process's umask (0644 when unreadable).
unsigned CreatedFileMode();

// Gives a staged file written by other means (a download) the mode CopyFileToStaged would give.
// Raises EOSError when it cannot be read or changed, or is not a regular file (a link at the
// staged name is never followed).
void SetStagedFileMode(const QString& AStagedFile, const QString& AReplacedFile);

// Whether a key ("\" or "/" between levels) has at least one non-empty level, no "." or ".."
// level and no NUL.
bool IsKeyInsideFolder(const QString& AKey);

// The disk path a key names in AFolder. A level missing in its exact spelling takes an existing
// entry's name that differs only in letter case, so that a file is replaced rather than doubled;
// once a level does not exist, the rest is taken as written. Raises Exception for a key that
// IsKeyInsideFolder refuses, for an inner level that is a link leading outside AFolder, and
// when a folder on the way cannot be listed.
QString ResolveKeyPath(const QString& AFolder, const QString& AKey);

// ResolveKeyPath for many keys of one run: each folder is listed at most once and keys are
// answered from the listings, so later changes by other hands are not seen (a folder that cannot
// be listed is asked for the exact spelling each time). An inner level handed out without existing
// (a folder the caller will create) and a name passed to NoteCreated count as existing from then
// on. Sole owner of its listings; one thread at a time.
class TKeyPathResolver
{
public:
    // Resolves keys in AFolder (ResolveKeyPath's AFolder). Lists nothing yet.
    explicit TKeyPathResolver(const QString& AFolder);

    // Raises as ResolveKeyPath does; a failed listing is retried by the next key that needs it.
    QString Resolve(const QString& AKey);

    // Whether APath ("folder/name", the folder one this resolver listed) had no entry of exactly
    // that name when listed and has not been noted since. False when the folder is not listed:
    // then only the disk can tell.
    bool IsKnownAbsent(const QString& APath) const;
    // Counts APath, a file the caller created in a listed folder, as existing from now on.
    void NoteCreated(const QString& APath);

private:
    struct TEntry
    {
        QString Name;
        bool IsFolder = false;
        // Why the entry's kind could not be read; raised when the entry is a candidate.
        QString Error;
    };
    // One folder's entries by case-folded name.
    using TFolderNames = QHash<QString, QList<TEntry>>;

    // Raises for an inner level that is a link leading outside the folder.
    void CheckLevel(const QString& APath, bool AInner, const QString& AKey) const;
    // AFolder's names, listing it on first use (nothing for a path that is no folder).
    TFolderNames& NamesOf(const QString& AFolder);
    // NamesOf, or null when AFolder cannot be listed now.
    TFolderNames* ListedNamesOf(const QString& AFolder);
    static bool HasName(const QList<TEntry>& AEntries, const QString& AName);

    QString FFolder;
    QHash<QString, TFolderNames> FFolders;
    // Disk paths of the folders resolved so far, by their case-folded key levels ("a/b/").
    QHash<QString, QString> FResolvedFolders;
};
