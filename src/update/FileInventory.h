#pragma once

// File inventories: the files a folder holds for a set of masks, keyed by their path relative to
// the folder, with size, last-write time and a CRC-32 computed only when needed.
//
// Disk paths are native ("\" also accepted). Keys and masks use "\" between levels (also "/")
// and compare case-insensitively; keys keep the file system's letter case. A disk name holding a
// "\" cannot be a key level and is left out. No object is shared between threads.

#include "common/DateTime.h"
#include "common/StringList.h"
#include "update/DirectoryListing.h"
#include "update/FileMask.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

// When set, TFileInfo::Equals also compares CRC-32 values. Process-wide, false at start.
extern std::atomic<bool> UseCRC;

// One file of an inventory.
class TFileInfo
{
public:
    // Fills the fields as given; CRC32 not computed yet, Tag 0.
    TFileInfo(const QString& AFileName, const QString& AFilePath, qint64 ASize,
              TDateTime AFileTime);
    // Name, size and last-write time from a folder search's entry; the folder is APath.
    TFileInfo(const QString& APath, const TSearchRec& ASearchRec);
    // The file AFullFileName, its name taken as a case-insensitive mask (an exact name first,
    // else the match that sorts last). Stays empty (no name, size 0) when none matches or the
    // file is empty. Raises Exception when the name part is empty or the folder does not exist.
    explicit TFileInfo(const QString& AFullFileName);

    const QString& FileName() const { return FFileName; }
    const QString& Path() const { return FPath; }
    qint64 Size() const { return FSize; }
    TDateTime FileTime() const { return FDT; }
    // The folder and the name joined with "/".
    QString FullPath() const;
    // The CRC-32 of the file, computed on first use and cached; 0 for a missing file. Raises as
    // CalcFileCRC32 does.
    quint32 CRC32() const;
    int Tag() const { return FTag; }
    void SetTag(int AValue) { FTag = AValue; }

    // Equal size and time (and CRC-32 with UseCRC set); names and folders are not compared.
    bool Equals(const TFileInfo* AObj) const;

    // Equals for two files on disk (false when one is missing); leaves UseCRC set to AUseCRC.
    static bool CompareFilesEquals(const QString& AFileName1, const QString& AFileName2,
                                   bool AUseCRC);

private:
    void CalcCRC32() const;

    QString FPath;
    QString FFileName;
    TDateTime FDT = 0;
    mutable quint32 FCRC32 = 0;
    qint64 FSize = 0;
    int FTag = 0;
};

// An inventory: keys are relative paths ("sub\name.ext"), each entry owning its TFileInfo. Keys
// compare case-insensitively; the same key appears twice when two masks match one file.
// What building an inventory does with a folder below the root that cannot be listed.
enum class TUnreadableFolders { Raise, Skip };

class TFilesList : public TStringList<TFileInfo>
{
public:
    TFilesList();

    // Fills the list with the files of ARootDir the masks (relative paths of TFileMask levels)
    // match, sorted by key (equal keys in the order found). True when a file was found; false,
    // list empty, when ARootDir is no folder. Raises Exception for a mask with an empty level or
    // a NUL, and when a folder cannot be listed; with TUnreadableFolders::Skip an unreadable
    // folder below ARootDir is left out instead.
    bool BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                       TUnreadableFolders AUnreadable = TUnreadableFolders::Raise);

    // Creates a list and builds it; AList is null when no file was found.
    static bool BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                              std::unique_ptr<TFilesList>& AList);
};

// Masks compiled once, to tell of a key without a folder whether an inventory built with them
// would list it: the key's folder levels match the masks' parts level by level and its name the
// part of its own level, as the inventory's walk matches folders and files. Immutable.
class TMaskSet
{
public:
    explicit TMaskSet(const QStringList& AMasks);
    // AKey: "" or "/" between levels.
    bool Matches(const QString& AKey) const;

private:
    std::vector<std::vector<TFileMask>> FMasks;
};

// Normalises a mask or path: "/" becomes "\", doubled "\" after the first character become one
// (a leading UNC pair survives), trailing "\" go while two characters remain.
QString NormalizePath(const QString& APath);

// A key, mask or normalised path as a native disk path: every "\" becomes "/".
QString NativePath(const QString& APath);

// The zlib CRC-32 of the file's contents. Raises Exception ("Cannot open file ...") when it
// cannot be opened or read.
quint32 CalcFileCRC32(const QString& AFileName);
