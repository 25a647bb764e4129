#pragma once

// A release folder as clientupdater-release reads it: the regular files below it, found without
// following a symbolic link, with the names a release manifest can hold; and each file's size and
// SHA-256, read through the folder's own handle, so that a link swapped in between the listing
// and the read is not followed either. Paths are the bytes the file system gives, relative to
// the folder, "/" between levels. One thread per object.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The names of a release's own files in the root of its folder.
constexpr char ManifestFileName[] = "ClientRelease.sha256";
constexpr char SignatureFileName[] = "ClientRelease.sha256.minisig";

// Something in the folder that cannot be part of a release.
struct TReleaseProblem
{
    QByteArray Path;
    QString Reason;
};

struct TReleaseListing
{
    QList<QByteArray> Files;         // sorted by byte value
    QList<TReleaseProblem> Problems; // what was left out of Files, and why
};

struct TFileDigest
{
    qint64 Size = 0;
    QByteArray Sha256; // 32 raw bytes
};

class TReleaseFolder
{
public:
    // Opens the folder; raises Exception naming it when it is no folder or cannot be opened.
    explicit TReleaseFolder(const QString& APath);
    ~TReleaseFolder();
    TReleaseFolder(const TReleaseFolder&) = delete;
    TReleaseFolder& operator=(const TReleaseFolder&) = delete;

    const QString& Path() const { return FPath; }

    // Every regular file below the folder except the root names in ALeftOut. A symbolic link, a
    // special file, a name that is not UTF-8 or holds a control character or a backslash, a
    // folder that cannot be read, and a path that differs from an earlier one only in letter
    // case (the client's program folder cannot hold both) are problems; a folder with such a
    // name is not entered.
    TReleaseListing List(const QList<QByteArray>& ALeftOut) const;

    // The size and SHA-256 of the regular file at APath, read in blocks of a mebibyte. Raises
    // Exception with the reason when it cannot be opened (a symbolic link on the way included)
    // or read.
    TFileDigest Digest(const QByteArray& APath);

    // The whole content of a root file of at most AMaxSize bytes; std::nullopt when there is no
    // such file. Raises Exception when it is no regular file, is larger or cannot be read.
    std::optional<QByteArray> ReadRootFile(const QByteArray& AName, qsizetype AMaxSize) const;

    // Writes a root file anew (mode 0644 less the umask) and flushes it to the disk.
    void WriteRootFile(const QByteArray& AName, const QByteArray& AContent) const;
    // Removes a root file; nothing happens when there is none.
    void RemoveRootFile(const QByteArray& AName) const;
    // Renames a root file, replacing one of the new name in one step, and flushes the folder.
    void RenameRootFile(const QByteArray& AFrom, const QByteArray& ATo) const;
    // Each raises Exception naming the file and the reason when the system refuses.

    // The full path of a file below the folder, for messages and for other programs.
    QString FullPath(const QByteArray& APath) const;

private:
    QString FPath;
    int FHandle = -1;
};

// APath for a line of text: a control character, a format character (a change of writing
// direction, say), a line or paragraph separator and a byte that is not part of UTF-8 are written
// as \xHH or \uHHHH, and a backslash as "\\", so that a name can neither play tricks on a
// terminal nor pass for another.
QString PrintableName(const QByteArray& APath);
