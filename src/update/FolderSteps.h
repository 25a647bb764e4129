#pragma once

// The name-level steps of a commit and of its recovery (look at an entry, rename, swap, remove,
// list, flush), on paths of one of two kinds:
// - unconfined (default constructed): absolute paths, resolved as the system resolves them; the
//   run's own commit, on names its resolver checked.
// - beneath a folder (Beneath): paths relative to the folder ("/" between levels), every inner
//   level reached from the folder's descriptor one level at a time without following a link.
//   A symbolic link at an inner level raises ELinkOnPath before anything is done; the last level
//   is always the entry itself (never followed). What an update journal names is reached so.
// Move-only; the steps themselves keep no state and may run on several threads at once.

#include "common/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A symbolic link (or something else than a folder) at an inner level of a path beneath the
// folder.
class ELinkOnPath : public Exception
{
public:
    explicit ELinkOnPath(const QString& AMessage);
    QString ClassName() const override;
};

class TFolderSteps final
{
public:
    TFolderSteps() = default;
    // Paths beneath AFolder (which may itself be reached through links). Raises EOSError when
    // AFolder cannot be opened.
    static TFolderSteps Beneath(const QString& AFolder);
    ~TFolderSteps();
    TFolderSteps(TFolderSteps&& AOther) noexcept;
    TFolderSteps& operator=(TFolderSteps&&) = delete;
    TFolderSteps(const TFolderSteps&) = delete;
    TFolderSteps& operator=(const TFolderSteps&) = delete;

    // The path as a person reads it in a message (the folder's path in front, beneath one).
    QString Display(const QString& APath) const;

    // Each below raises ELinkOnPath beneath a folder; otherwise as described.
    // The inode of the entry itself; 0 when there is none.
    quint64 InodeOf(const QString& APath) const;
    bool Exists(const QString& APath) const { return InodeOf(APath) != 0; }
    // Whether the entry itself is a folder (a link to one is not).
    bool IsFolder(const QString& APath) const;
    // Renames and never replaces (fails when ANew exists). False with errno.
    bool Rename(const QString& AOld, const QString& ANew) const;
    // Swaps the two names in one step. False with errno (ExchangeUnsupported tells a file
    // system that cannot).
    bool Exchange(const QString& AFirst, const QString& ASecond) const;
    // Removes the entry itself (a link, never what it leads to; a read-only file first gets owner
    // read/write); a folder is left alone. Raises EOSError (RaiseLastOSError) when it is missing
    // or its mode cannot be set; whether the removal itself succeeded is for the caller to look.
    void RemoveFile(const QString& APath) const;
    // Removes an empty folder; nothing for anything else.
    void RemoveEmptyFolder(const QString& APath) const;
    // The names of the regular files starting with "." in the folder (none when it cannot be
    // listed).
    QStringList HiddenFileNames(const QString& AFolder) const;
    // Makes the names given in AFolders durable: one folder by its own flush, several by one
    // flush of each file system that holds them. Raises EOSError naming the folder.
    void FlushFolders(const QStringList& AFolders) const;

private:
    // Where a step acts: a descriptor (owned when opened here) and a name relative to it.
    struct TPlace
    {
        int Fd = -1;
        bool Owned = false;
        QByteArray Name;
        // 0, or why the parent could not be reached (ENOENT: it does not exist).
        int Error = 0;
        TPlace() = default;
        TPlace(TPlace&& AOther) noexcept;
        TPlace& operator=(TPlace&&) = delete;
        ~TPlace();
    };

    TPlace Locate(const QString& APath) const;
    // The folder APath itself opened for reading (-1 with errno).
    int OpenFolder(const QString& APath) const;
    // Opens ALevels of APath below AFd one at a time; the descriptor or -1 with errno.
    int OpenLevels(const QStringList& ALevels, const QString& APath) const;

    int FRoot = -1;
    QString FFolder;
};
