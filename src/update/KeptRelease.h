#pragma once

// The previous release an update keeps in the program folder, so that it can be put back when
// the new client fails its health check or an administrator asks for it (ReleaseRevert.h).
//
// The commit moves the files it replaced or deleted into the folder "~previous.~old" under their
// paths relative to the program folder (a rename on the same file system, never a copy), and the
// list "~previous.~jnl" then says what the release changed: the targets whose previous content is
// kept, and the targets the release added. The list is written durably once the files are in
// place: a kept folder without a list is incomplete and is discarded. The list also carries the
// state of the installed release: watched (a health check may still put the previous one back),
// being reverted, or reverted, which keeps that release from being installed again.
//
// Both names are the update's own (IsStagingName): never listed, copied or deleted by an update.
// Paths are native with a trailing "/" optional for the folder; main thread.

#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <optional>

inline constexpr QLatin1String KeptFolderName("~previous.~old");
inline constexpr QLatin1String KeptListName("~previous.~jnl");
inline constexpr QLatin1String KeptListTemporaryName("~previous.next.~jnl");

// Whether AKey ("\" or "/" between levels) is the kept folder or lies in it.
bool IsKeptFolderKey(const QString& AKey);

enum class TKeptState {
    Watching,  // installed; the previous release is kept
    Reverting, // the previous release is being put back (a start finishes it)
    Reverted   // the previous release was put back; kept files are gone
};

struct TKeptChange
{
    // Relative to the program folder, "/" between levels.
    QString Target;
    // The previous content is in the kept folder; otherwise the release added the target (a
    // file, or a folder with what it holds), which goes when the previous release comes back.
    bool Kept = false;

    friend bool operator==(const TKeptChange&, const TKeptChange&) = default;
};

struct TKeptRelease
{
    TKeptState State = TKeptState::Watching;
    // Which release the commit installed (ReleaseIdentity.h).
    QString Release;
    QDateTime Installed;
    // Why the release was put back (Reverting, Reverted).
    QString Reason;
    QList<TKeptChange> Changes;

    friend bool operator==(const TKeptRelease&, const TKeptRelease&) = default;
};

// The kept folder and the list of the program folder AFolder.
QString KeptFolderOf(const QString& AFolder);
QString KeptListOf(const QString& AFolder);

// The list's text and its parse. Parse raises Exception for a text that is not a whole list or
// names a path outside the folder.
QByteArray FormatKeptRelease(const TKeptRelease& ARelease);
TKeptRelease ParseKeptRelease(const QByteArray& AText);

// AFolder's list; none when there is none. Raises Exception for a list that is not a regular
// file, is too large or does not parse.
std::optional<TKeptRelease> ReadKeptRelease(const QString& AFolder);
// Writes the list durably and atomically. Raises EOSError.
void WriteKeptRelease(const QString& AFolder, const TKeptRelease& ARelease);

// Removes the list durably, then the kept folder with what it holds (links are removed, never
// followed). Nothing when neither is there. Raises EOSError when the list cannot be removed;
// what stays of the folder is logged and removed by a later call.
void DiscardKeptRelease(const QString& AFolder);
// The same for a folder the list does not describe: a kept folder without a list (left by a
// killed commit), or one whose list says Reverted. Never raises (logged).
void DiscardIncompleteKeptFolder(const QString& AFolder) noexcept;
