#pragma once

// What server downloads received, kept outside the program folder so that a failed or interrupted
// update loses none of it: a whole file is taken from here without asking the server, a partial
// one resumed where it stopped. Entries are keyed by server address, file name (any letter case)
// and CRC-32; disk names are hex only, so a server-given name never becomes part of a path. The
// folder is private to the user (0700, files 0600); its total size is bound (Trim).
//
// A cache that cannot be used is not an error: Usable() is false (reason logged) and downloads go
// straight to the program folder; failures of single entries are ignored the same way. Main
// thread only; the caller keeps two processes apart on one entry (a lock on the entry's file).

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
    // The user's cache folder + "/ClientUpdater/Downloads"; empty when there is none.
    static QString DefaultFolder();

    // Opens AFolder, creating it (0700) when missing. Not usable when AMaxBytes is 0 or the folder
    // cannot be used (not ours, a link, cannot be made).
    TDownloadCache(const QString& AFolder, qint64 AMaxBytes);
    TDownloadCache(const TDownloadCache&) = delete;
    TDownloadCache& operator=(const TDownloadCache&) = delete;

    bool Usable() const noexcept { return FUsable; }
    const QString& Folder() const noexcept { return FFolder; }

    // The entry's base name for AName (any case, "\" or "/") from AServer with the CRC ACRC.
    static QString EntryKey(const QString& AServer, const QString& AName, quint32 ACRC);
    QString WholePath(const QString& AKey) const;
    QString PartialPath(const QString& AKey) const;

    // Drops the entries of the same server and name with another CRC than AKey's.
    void DropOtherVersions(const QString& AKey) noexcept;
    // Whether the whole entry AKey exists with the CRC ACRC (one that differs is dropped); marks it
    // used now for Trim.
    bool HasWhole(const QString& AKey, quint32 ACRC);
    // The bytes of the partial entry AKey (0 when there is none).
    qint64 PartialSize(const QString& AKey) const;
    // Removes what stands at AKey's partial name when it is not a regular file of this user, so
    // that a download can make it afresh (a folder that holds files stays).
    void DropUnusablePartial(const QString& AKey) noexcept;
    // The partial entry AKey, its CRC checked by the caller, becomes whole. False, and the entry
    // dropped, when that fails.
    bool MarkWhole(const QString& AKey) noexcept;
    // Removes both files of AKey (an empty folder at either name too).
    void Drop(const QString& AKey) noexcept;
    // Drops the entries used longest ago until the total fits the bound (ABound bytes when not
    // negative and below it); those of AKeep (the run's own) only when dropping all others is not
    // enough.
    void Trim(const QStringList& AKeep = QStringList(), qint64 ABound = -1) noexcept;
    // Whether an entry of ABytes fits the bound at all.
    bool Fits(qint64 ABytes) const noexcept { return ABytes <= FMaxBytes; }
    // A write to the partial entry AKey failed (AReason: its SystemReason; AFull: the file system
    // or the quota is full): drops the entry, trims the cache to half its size, logs what
    // happened and turns the cache off for the rest of this run (Usable() false).
    void GiveUpAfterWriteFailure(const QString& AKey, const QString& AReason, bool AFull) noexcept;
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
