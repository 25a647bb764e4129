#pragma once

// One-level folder listings for the file inventory: every entry (hidden ones too) in the file
// system's order, its kind, size and time read only when asked. Native paths; links are followed
// (a dangling link, a socket, pipe or device is ekOther). Not thread-safe.

#include "common/DateTime.h"

#include <QByteArray>
#include <QString>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

// One entry found by a folder search: bare name, size in bytes, local last-write time.
struct TSearchRec
{
    QString Name;
    qint64 Size = 0;
    TDateTime Time = 0;
    bool IsFolder = false;
};

enum class TEntryKind { ekFile, ekFolder, ekOther };

class TDirectoryListing
{
public:
    // Opens AFolder for listing. A folder that does not exist (or vanished) lists nothing; any
    // other failure (no permission, path too long, not a folder) raises Exception naming it.
    explicit TDirectoryListing(const QString& AFolder);
    ~TDirectoryListing();
    TDirectoryListing(const TDirectoryListing&) = delete;
    TDirectoryListing& operator=(const TDirectoryListing&) = delete;

    // Moves to the next entry other than "." and ".."; false at the end. Raises Exception when
    // the folder cannot be read further.
    bool Next();

    // The current entry's name.
    const QString& Name() const { return FName; }
    // The current entry's kind. Raises Exception when its attributes cannot be read for a
    // reason other than the entry being gone.
    TEntryKind Kind();
    // Reads the current entry into ARec (following links); false when the entry is gone. Raises
    // as Kind() does.
    bool GetSearchRec(TSearchRec& ARec);

private:
    struct TDirCloser
    {
        void operator()(DIR* ADir) const { closedir(ADir); }
    };

    // Fills FStat; false when the entry is gone (or a dangling link).
    bool StatEntry();

    QString FFolder;
    std::unique_ptr<DIR, TDirCloser> FDir;
    QByteArray FRawName;
    QString FName;
    unsigned char FType = 0;
    int FStatState = 0; // 0 not read, 1 read, -1 gone
    struct stat FStat = {};
};

// A file time as local TDateTime, truncated to the millisecond, in the time zone last read by
// RefreshTimeZone; 0 outside the years 1..9999.
TDateTime FileTimeToDateTime(const struct timespec& ATime);

// Re-reads the process's time zone (TZ or the system's), for the conversions that follow.
void RefreshTimeZone();

// Reads the entry at a native path, following links. False when nothing is there or it is
// neither file nor folder; raises Exception when its attributes cannot be read otherwise.
bool ReadSearchRec(const QString& APath, TSearchRec& ARec);
