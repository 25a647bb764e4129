#pragma once

// File inventories: what files a folder holds for a set of masks, keyed by their path relative
// to the folder, with size, last-write time and a CRC-32 computed only when a comparison needs
// it. An update compares two inventories (or sends one to the server) to decide what to change.
//
// Paths. Disk paths are native ("/" between levels); every function here that touches the disk
// also accepts "\" as a separator and turns it into "/" first. Keys and masks keep "\" between
// levels, accept "/" as well, and compare case-insensitively (Qt's Unicode case folding), while
// keys keep the letter case the file system reports. A disk name that itself holds a "\" cannot
// be told apart from a level in a key, so the inventory leaves such entries out.
//
// Everything here runs on the caller's thread; no object is shared between threads.

#include "common/DateTime.h"
#include "common/StringList.h"
#include "update/DirectoryListing.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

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
    // Looks the file up in its own folder: a file of exactly that name, else the files whose
    // names match the name taken as a mask (case-insensitively), of which the one whose name
    // sorts last is kept. The entry is filled from that file (folder = the folder part of
    // AFullFileName, with its trailing separator) unless none was found or it has size 0; then
    // it stays empty (no name, no folder, size 0, time 0). Raises Exception when the name part
    // is empty or the folder does not exist.
    explicit TFileInfo(const QString& AFullFileName);

    const QString& FileName() const { return FFileName; }
    const QString& Path() const { return FPath; }
    qint64 Size() const { return FSize; }
    TDateTime FileTime() const { return FDT; }
    // The folder and the name joined with "/", none added when the folder already ends with a
    // separator; an empty folder gives the name alone.
    QString FullPath() const;
    // The CRC-32 of the file at FullPath(), computed on the first read and cached. A missing
    // file reads as 0, and a file whose CRC-32 is 0 is read again each time. Raises as
    // CalcFileCRC32 does.
    quint32 CRC32() const;
    int Tag() const { return FTag; }
    void SetTag(int AValue) { FTag = AValue; }

    // True for this very entry; false for null, different sizes or times not exactly equal; with
    // UseCRC set, false for different CRC-32 values. Names and folders are not compared.
    bool Equals(const TFileInfo* AObj) const;

    // Compares two files on disk by size and time, and by CRC-32 when AUseCRC is set. False when
    // a name is empty or a file does not exist. Sets UseCRC to AUseCRC, which it keeps.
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

    // Clears the list and fills it with the files of ARootDir that the masks match, then sorts
    // it by key (equal keys stay side by side in the order found). A mask is a relative path
    // whose every level is a name pattern (TFileMask); empty masks are skipped. Returns true
    // when a file was found; false, with an empty list, when ARootDir is not an existing folder.
    // Raises Exception for a mask with an empty level or a NUL character when that level is
    // searched, and when a folder cannot be listed; with TUnreadableFolders::Skip a folder below
    // ARootDir that cannot be opened is left out instead (the program folder's inventory: one
    // unrelated unreadable folder must not fail every update).
    bool BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                       TUnreadableFolders AUnreadable = TUnreadableFolders::Raise);

    // Creates a list and builds it. AList is the new list when a file was found, else null.
    // (The form that creates the list cannot share the instance form's arguments in C++, hence
    // the out argument.) Raises as the instance form does.
    static bool BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                              std::unique_ptr<TFilesList>& AList);
};

// Normalises a mask or a path: "/" becomes "\", pairs of "\" after the first character become
// one (one left-to-right pass: a leading UNC pair survives, a run of three becomes two), and
// trailing "\" are removed while at least two characters remain. Empty text stays empty.
QString NormalizePath(const QString& APath);

// A key, mask or normalised path as a native disk path: every "\" becomes "/".
QString NativePath(const QString& APath);

// The CRC-32 of the file's whole contents, as zlib's crc32 computes it; 0 for an empty file.
// Raises Exception ("Cannot open file ...") when the file cannot be opened (also when it is
// missing) and when reading fails.
quint32 CalcFileCRC32(const QString& AFileName);
