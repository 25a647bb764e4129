#pragma once

// The file operations an update performs in the client's folder: existence tests, a rename that
// never replaces, the copy of a file to its staging name and the permission bits a staged file
// gets, and the way from an inventory key to the file that key names on disk.
//
// Paths are native disk paths ("/" between levels); as in the file inventory, every function
// here also accepts "\" as a separator and turns it into "/" first. Permission bits stand for
// the file attributes: read-only is a missing owner write bit.
//
// Nothing here but TKeyPathResolver keeps state; each call runs on the caller's thread.

#include <QHash>
#include <QList>
#include <QString>

// Whether a regular file (or a link to one) is at the path. Never raises: an entry whose
// attributes cannot be read counts as absent.
bool FileExists(const QString& AFileName);

// Whether a folder (or a link to one) is at the path. Never raises.
bool DirectoryExists(const QString& ADirectory);

// Whether anything at all (a dangling link included) has this name. Never raises.
bool EntryExists(const QString& APath);

// Whether the entry at the path is a symbolic link (the link itself, not what it leads to).
// Never raises.
bool IsSymbolicLink(const QString& APath);

// The canonical form of an existing path (every link followed); empty when it cannot be made.
QString CanonicalPath(const QString& APath);

// Whether APath, with every link on the way followed, leads outside AFolder (both made
// canonical; a missing path is judged by the deepest folder on its way that exists, and a link
// on the way that leads nowhere counts as leading out). Never raises.
bool LeadsOutsideFolder(const QString& APath, const QString& AFolder);

// Gives the regular file at the path its owner's read and write bits when the owner write bit
// is missing, through a descriptor opened without following a link, so that the name cannot
// be swapped between the test and the change. Nothing for a link, a folder or anything else.
// False with errno when the file cannot be opened or changed.
bool MakeFileWritable(const QString& AFileName);

// Renames AOldName to ANewName, also into another folder of the same file system. Never replaces
// anything: when ANewName exists (of whatever kind) the rename fails. Returns false, with errno
// telling why, on any failure. Never raises.
bool RenameFile(const QString& AOldName, const QString& ANewName);

// Copies the regular file ASource to ATarget, replacing a file already at ATarget. The new content
// is written under a temporary name beside ATarget and renamed to it when complete, so ATarget
// holds either its old content or the whole copy, never a part.
// The copy keeps the source's modification time. Its permission bits are those of
// AReplacedFile when that is given and exists (the file the copy is to replace, for example
// its ".~del" name after it was moved aside); otherwise the source's, plus execute bits (for
// each class that may read it) when the content starts with "#!" or the ELF magic "\x7fELF".
// Set-user-id, set-group-id and sticky bits are never copied.
// Raises EOSError naming both files when the source cannot be read (a missing file, a folder,
// anything but a regular file) or the target cannot be written.
// AOwnMode, when not 0, stands for the source's permission bits (a source that is private to
// this user, such as a downloaded file kept in the user's cache).
void CopyFileToStaged(const QString& ASource, const QString& ATarget,
                      const QString& AReplacedFile = QString(), unsigned AOwnMode = 0);

// CopyFileToStaged from a source already open for reading (OpenCopySource); ASource names it in
// errors. The descriptor stays open.
void CopyOpenFileToStaged(int ASourceFd, const QString& ASource, const QString& ATarget,
                          const QString& AReplacedFile = QString(), unsigned AOwnMode = 0);

// Raises the EOSError a failed copy of ASource to ATarget raises, for the system error AError.
[[noreturn]] void RaiseCopyError(const QString& ASource, const QString& ATarget, int AError);

// Opens ASource for CopyOpenFileToStaged: read-only, never blocking (a pipe cannot hang the run).
// The descriptor, or -1 with errno.
int OpenCopySource(const QString& ASource);

// Whether the file open as AFd lies outside ACanonicalFolder (a path as realpath gives it),
// judged by the path the kernel holds for the open file, so that a link swapped in after a
// check of the name cannot mislead it. True when that path cannot be read.
bool OpenFileLeadsOutsideFolder(int AFd, const QString& ACanonicalFolder);

// The permission bits a file created with 0666 gets in this process (the process's umask
// applied; 0644 when the umask cannot be read).
unsigned CreatedFileMode();

// Gives a staged file written by other means (a download) the permission bits CopyFileToStaged
// would give it: AReplacedFile's when given and existing, else its own plus execute bits for a
// "#!" or ELF start. Raises EOSError when the staged file cannot be read or changed, and for
// anything but a regular file at the staged name (a symbolic link there is never followed).
void SetStagedFileMode(const QString& AStagedFile, const QString& AReplacedFile);

// Whether an inventory key names a path inside its folder: at least one non-empty level (levels
// separated by "\" or "/", empty levels ignored), none of them "." or "..", no NUL character.
bool IsKeyInsideFolder(const QString& AKey);

// The disk path of the file that an inventory key names in AFolder. Walking the key level by
// level, a level whose exact name exists is taken as written; otherwise, when the folder reached
// so far holds an entry of that name in another letter case (Qt's case folding), that entry's
// spelling is taken, so that a file is replaced rather than doubled. Where several entries
// qualify, a folder is preferred for an inner level and anything else for the last level, then
// the first name in code-point order. Once a level does not exist, the rest is taken as written.
// Empty levels are dropped; the result is AFolder, "/" and the levels joined with "/" (the levels
// alone, relative to the working folder, for an empty AFolder).
// An inner level that is a symbolic link leading outside AFolder is refused like an invalid key:
// nothing may be written, renamed or removed through it.
// Raises Exception for a key that IsKeyInsideFolder refuses, and when a folder on the way cannot
// be listed.
QString ResolveKeyPath(const QString& AFolder, const QString& AKey);

// ResolveKeyPath for many keys in one folder, such as one update run: each folder on the way is
// listed at most once, the first time a level in it is not found in its exact spelling, and its
// names are kept by their case-folded form. The rules are ResolveKeyPath's, with two additions:
// - names that appear or vanish in a listed folder by other hands after its listing are not seen,
//   except that a level in its exact spelling is always looked for on disk first;
// - an inner level this resolver hands out without finding it (a folder the caller is to create)
//   counts as an existing folder from then on, so that a later key spelling it in another letter
//   case goes to the same folder whether or not the caller has created it yet. A last level
//   handed out this way is not remembered: an update writes it under a staging name and gives
//   it its own name only at the commit.
// Sole owner of its listings; one thread at a time.
class TKeyPathResolver
{
public:
    // Resolves keys in AFolder (ResolveKeyPath's AFolder). Lists nothing yet.
    explicit TKeyPathResolver(const QString& AFolder);

    // The disk path AKey names, as described above. Raises as ResolveKeyPath does; a folder
    // whose listing failed is listed again by the next key that needs it.
    QString Resolve(const QString& AKey);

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

    QString FFolder;
    QHash<QString, TFolderNames> FFolders;
    // Disk paths of the folders resolved so far, by their case-folded key levels ("a/b/").
    QHash<QString, QString> FResolvedFolders;
};
