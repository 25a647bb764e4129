#pragma once

// What server downloads received, kept outside the program folder so that a failed or interrupted
// update loses none of it: the next run takes a whole file from here without asking the server,
// and resumes a partial one at the offset it reached.
//
// The cache is a folder of the user's ($XDG_CACHE_HOME when it is an absolute path, else
// ~/.cache, then "ClientUpdater/Downloads"), mode 0700, its files 0600. An entry is keyed by the
// server's address, the file's name (compared ignoring letter case) and the server's CRC-32. The
// names on disk are made of hex digits only: "<hash of server and name>.<CRC in hex>" followed by
// ".part" (received so far; its size is the offset reached) or ".file" (whole, its CRC checked
// when it was completed). A server-given name never becomes part of a path.
//
// Entries that no longer match are dropped: another CRC of the same server and name (the file
// changed on the server), a whole entry whose content no longer has its CRC. The total size is
// bound: Trim drops the entries used longest ago (by change time: made, completed or last
// taken) until the rest fit.
//
// A cache that cannot be used (no home folder, a folder that is not ours or is a link, a folder
// that cannot be made) is not an error: Usable() is false, the reason goes to the boot log, and
// downloads go straight to the program folder as without a cache. Failures of single entries are
// ignored the same way. Main thread only; two processes writing one entry at once are kept apart
// by the caller (a lock on the entry's file).

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class TDownloadCache final
{
public:
    // The default bound of the cache's size: 1 GiB.
    static constexpr qint64 DefaultMaxBytes = qint64(1) << 30;
    // The process-wide bound in bytes, DefaultMaxBytes until set; 0 turns the cache off.
    static qint64 MaxBytes();
    static void SetMaxBytes(qint64 ABytes);
    // $XDG_CACHE_HOME (absolute) or $HOME/.cache, then "/ClientUpdater/Downloads"; empty when
    // neither variable gives a folder.
    static QString DefaultFolder();

    // Opens AFolder, creating it and its missing parents (mode 0700); makes the folder 0700 when
    // it is ours and lists its entries. Not usable when AMaxBytes is 0 or the folder cannot be
    // used (see above).
    TDownloadCache(const QString& AFolder, qint64 AMaxBytes);
    TDownloadCache(const TDownloadCache&) = delete;
    TDownloadCache& operator=(const TDownloadCache&) = delete;

    bool Usable() const noexcept { return FUsable; }
    const QString& Folder() const noexcept { return FFolder; }

    // The on-disk base name of the entry for AName (ignoring letter case and "\" or "/") from
    // AServer with the CRC ACRC.
    static QString EntryKey(const QString& AServer, const QString& AName, quint32 ACRC);
    QString WholePath(const QString& AKey) const;
    QString PartialPath(const QString& AKey) const;

    // Drops the entries of the same server and name with another CRC than AKey's.
    void DropOtherVersions(const QString& AKey) noexcept;
    // Whether the whole entry AKey exists and its content still has the CRC ACRC; an entry whose
    // content differs is dropped. A used entry counts as used now for Trim.
    bool HasWhole(const QString& AKey, quint32 ACRC);
    // The bytes of the partial entry AKey (0 when there is none).
    qint64 PartialSize(const QString& AKey) const;
    // Removes what stands at the partial entry's name of AKey when it is not a regular file of
    // this user (a link, a pipe, an empty folder, another user's file), so that a download can
    // make the entry afresh. A folder that holds files stays; the entry is then not used.
    void DropUnusablePartial(const QString& AKey) noexcept;
    // The partial entry AKey becomes whole (its CRC was checked by the caller). False when the
    // rename fails (the partial entry is then dropped).
    bool MarkWhole(const QString& AKey) noexcept;
    // Removes both files of AKey (an empty folder at either name too).
    void Drop(const QString& AKey) noexcept;
    // Drops entries, those used longest ago first, until the total size is at most the bound.
    // Entries named in AKeep stay in any case.
    void Trim(const QStringList& AKeep = QStringList()) noexcept;
    // The total size of the entries on disk now.
    qint64 TotalBytes() const;

private:
    QString FFolder;
    // The files found at the start, by the hash part of their name (entries of one server and
    // name); enough for DropOtherVersions, since one run asks for one CRC of each name.
    QHash<QString, QStringList> FFoundByName;
    qint64 FMaxBytes;
    bool FUsable = false;
};
