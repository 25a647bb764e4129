#include "update/FileInventory.h"

#include "common/Crc32.h"
#include "common/Exceptions.h"
#include "update/FileMask.h"
#include "update/FileOperations.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::atomic<bool> UseCRC{false};

namespace {

constexpr QChar KeySeparator = QLatin1Char('\\');

// A mask's levels ("\" or "/" between them, empty ones kept), each compiled.
std::vector<TFileMask> CompileMask(const QString& AMask)
{
    std::vector<TFileMask> parts;
    for (const QString& part : NormalizePath(AMask).split(KeySeparator))
        parts.emplace_back(part);
    return parts;
}
constexpr QChar DiskSeparator = QLatin1Char('/');

bool EndsWithSeparator(const QString& APath)
{
    return APath.endsWith(DiskSeparator) || APath.endsWith(KeySeparator);
}

// Joins two native paths with one "/" between them.
QString JoinDiskPath(const QString& AFolder, const QString& AName)
{
    if (AFolder.isEmpty())
        return AName;
    return EndsWithSeparator(AFolder) ? AFolder + AName : AFolder + DiskSeparator + AName;
}

struct TFileCloser
{
    explicit TFileCloser(int AFd) : Fd(AFd) {}
    TFileCloser(const TFileCloser&) = delete;
    TFileCloser& operator=(const TFileCloser&) = delete;
    ~TFileCloser() { close(Fd); }
    int Fd;
};

QString JoinMaskParts(const std::vector<TFileMask>& AMaskParts)
{
    QStringList parts;
    for (const TFileMask& part : AMaskParts)
        parts.append(part.Mask());
    return parts.join(KeySeparator);
}

// A name pattern the platform's folder search would refuse: an empty one (what a mask starting
// with "\" or holding "\\\" after normalisation yields) or one holding a NUL character.
void CheckMaskPart(const std::vector<TFileMask>& AMaskParts, size_t AOffset)
{
    const QString& part = AMaskParts[AOffset].Mask();
    if (part.isEmpty())
        throw Exception(QStringLiteral("Invalid file mask \"%1\": level %2 is empty")
                            .arg(JoinMaskParts(AMaskParts))
                            .arg(AOffset + 1));
    if (part.contains(QChar(0)))
        throw Exception(QStringLiteral("Invalid file mask \"%1\": it holds a NUL character")
                            .arg(JoinMaskParts(AMaskParts)));
}

// Walks one level of the folder ARoot + ADir (ADir is relative, in key form) with the mask part
// at AOffset: matching subfolders are walked with the next part, when there is one, and then
// matching files are added under the key ADir\name. Symbolic links are followed; the walk cannot
// loop, since each level uses up one mask part.
void TFilesList_Build(TFilesList& AList, const QString& ARoot, const QString& ADir,
                      const std::vector<TFileMask>& AMaskParts, size_t AOffset,
                      TUnreadableFolders AUnreadable)
{
    CheckMaskPart(AMaskParts, AOffset);
    const TFileMask& mask = AMaskParts[AOffset];
    const bool enterFolders = AOffset + 1 < AMaskParts.size();
    const QString searched = ADir.isEmpty() ? ARoot : JoinDiskPath(ARoot, NativePath(ADir));

    // One pass over the folder; it is closed before the subfolders are opened, so a walk holds
    // one descriptor at a time.
    std::vector<QString> folders;
    std::vector<TSearchRec> files;
    std::optional<TDirectoryListing> opened;
    try {
        opened.emplace(searched);
    } catch (const Exception&) {
        // The root itself must be readable; below it, a folder that cannot be listed may be
        // left out when the caller says so.
        if (ADir.isEmpty() || AUnreadable == TUnreadableFolders::Raise)
            throw;
        return;
    }
    {
        TDirectoryListing& listing = *opened;
        while (listing.Next()) {
            const QString& name = listing.Name();
            if (name.contains(KeySeparator) || !mask.Matches(name))
                continue;
            switch (listing.Kind()) {
            case TEntryKind::ekFolder:
                if (enterFolders)
                    folders.push_back(name);
                break;
            case TEntryKind::ekFile: {
                TSearchRec rec;
                if (listing.GetSearchRec(rec))
                    files.push_back(std::move(rec));
                break;
            }
            case TEntryKind::ekOther:
                break;
            }
        }
    }
    opened.reset();

    const auto keyOf = [&ADir](const QString& AName) {
        return ADir.isEmpty() ? AName : ADir + KeySeparator + AName;
    };
    for (const QString& folder : folders)
        TFilesList_Build(AList, ARoot, keyOf(folder), AMaskParts, AOffset + 1, AUnreadable);
    for (const TSearchRec& rec : files)
        AList.AddData(keyOf(rec.Name), std::make_unique<TFileInfo>(searched, rec));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TFileInfo

TFileInfo::TFileInfo(const QString& AFileName, const QString& AFilePath, qint64 ASize,
                     TDateTime AFileTime)
    : FPath(AFilePath), FFileName(AFileName), FDT(AFileTime), FSize(ASize)
{}

TFileInfo::TFileInfo(const QString& APath, const TSearchRec& ASearchRec)
    : FPath(APath), FFileName(ASearchRec.Name), FDT(ASearchRec.Time), FSize(ASearchRec.Size)
{}

TFileInfo::TFileInfo(const QString& AFullFileName)
{
    const QString fullName = NativePath(AFullFileName);
    const qsizetype slash = fullName.lastIndexOf(DiskSeparator);
    const QString folder = fullName.left(slash + 1); // keeps its separator, or is empty
    const QString name = fullName.mid(slash + 1);
    if (name.isEmpty())
        throw Exception(QStringLiteral("Invalid file name \"%1\"").arg(AFullFileName));
    const QString searched = folder.isEmpty() ? QStringLiteral(".") : folder;
    if (!DirectoryExists(searched))
        throw Exception(QStringLiteral("The folder \"%1\" does not exist").arg(searched));

    // The name is a mask matched without regard to case. A file of exactly that name is the
    // match; otherwise the folder is searched and, of several matches, the one whose name sorts
    // last is kept, so that the choice does not depend on the order the folder lists them in.
    TSearchRec found;
    bool haveFound = ReadSearchRec(fullName, found) && !found.IsFolder;
    if (!haveFound) {
        const TFileMask mask(name);
        TDirectoryListing listing(searched);
        while (listing.Next()) {
            const QString& candidate = listing.Name();
            if (candidate.contains(KeySeparator) || !mask.Matches(candidate) ||
                listing.Kind() != TEntryKind::ekFile)
                continue;
            if (haveFound) {
                const int order = QString::compare(candidate, found.Name, Qt::CaseInsensitive);
                if (order < 0 || (order == 0 && candidate < found.Name))
                    continue;
            }
            TSearchRec rec;
            if (listing.GetSearchRec(rec)) {
                found = rec;
                haveFound = true;
            }
        }
    }
    if (haveFound && found.Size != 0) {
        FPath = folder;
        FFileName = found.Name;
        FDT = found.Time;
        FSize = found.Size;
    }
}

QString TFileInfo::FullPath() const
{
    return JoinDiskPath(FPath, FFileName);
}

void TFileInfo::CalcCRC32() const
{
    FCRC32 = 0;
    const QString path = NativePath(FullPath());
    if (FileExists(path))
        FCRC32 = CalcFileCRC32(path);
}

quint32 TFileInfo::CRC32() const
{
    if (FCRC32 == 0)
        CalcCRC32();
    return FCRC32;
}

bool TFileInfo::Equals(const TFileInfo* AObj) const
{
    if (AObj == this)
        return true;
    if (!AObj || FSize != AObj->FSize || FDT != AObj->FDT)
        return false;
    if (UseCRC && CRC32() != AObj->CRC32())
        return false;
    return true;
}

bool TFileInfo::CompareFilesEquals(const QString& AFileName1, const QString& AFileName2,
                                   bool AUseCRC)
{
    if (AFileName1.isEmpty() || AFileName2.isEmpty() || !FileExists(NativePath(AFileName1)) ||
        !FileExists(NativePath(AFileName2)))
        return false;
    const TFileInfo file1(AFileName1);
    const TFileInfo file2(AFileName2);
    UseCRC = AUseCRC;
    return file1.Equals(&file2);
}

// ---------------------------------------------------------------------------------------------
// TFilesList

TFilesList::TFilesList()
{
    SetCaseSensitive(false);
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                               TUnreadableFolders AUnreadable)
{
    Clear();
    // Filled unsorted and sorted once at the end: a stable sort gives the same order as sorted
    // inserts would, without moving the entries on every insert.
    SetSorted(false);
    const QString root = NativePath(ARootDir);
    if (!DirectoryExists(root))
        return false;
    for (const QString& mask : AMasks) {
        if (mask.isEmpty())
            continue;
        TFilesList_Build(*this, root, QString(), CompileMask(mask), 0, AUnreadable);
    }
    if (!IsEmpty())
        SetSorted(true);
    return !IsEmpty();
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                               std::unique_ptr<TFilesList>& AList)
{
    auto list = std::make_unique<TFilesList>();
    const bool found = list->BuildFileList(AMasks, ARootDir);
    AList = found ? std::move(list) : nullptr;
    return found;
}

TMaskSet::TMaskSet(const QStringList& AMasks)
{
    for (const QString& mask : AMasks) {
        if (mask.isEmpty())
            continue;
        FMasks.push_back(CompileMask(mask));
    }
}

bool TMaskSet::Matches(const QString& AKey) const
{
    QString key = AKey;
    const QStringList levels =
        key.replace(QLatin1Char('/'), KeySeparator).split(KeySeparator, Qt::SkipEmptyParts);
    if (levels.isEmpty())
        return false;
    for (const std::vector<TFileMask>& parts : FMasks) {
        if (qsizetype(parts.size()) < levels.size())
            continue;
        bool all = true;
        for (qsizetype i = 0; all && i < levels.size(); ++i)
            all = parts[size_t(i)].Matches(levels[i]);
        if (all)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Paths and CRC

QString NormalizePath(const QString& APath)
{
    if (APath.isEmpty())
        return APath;
    QString path = APath;
    path.replace(DiskSeparator, KeySeparator);
    QString result;
    result.reserve(path.size());
    result.append(path[0]);
    const qsizetype size = path.size();
    for (qsizetype i = 1; i < size; ++i) {
        result.append(path[i]);
        if (path[i] == KeySeparator && i + 1 < size && path[i + 1] == KeySeparator)
            ++i;
    }
    while (result.size() >= 2 && result.endsWith(KeySeparator))
        result.chop(1);
    return result;
}

QString NativePath(const QString& APath)
{
    QString path = APath;
    path.replace(KeySeparator, DiskSeparator);
    return path;
}

quint32 CalcFileCRC32(const QString& AFileName)
{
    const QByteArray path = QFile::encodeName(NativePath(AFileName));
    // Non-blocking only so that opening a pipe cannot hang; it is refused below.
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, qt_error_string(errno)));
    const TFileCloser closer(fd);
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        throw Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, qt_error_string(errno)));
    if (!S_ISREG(st.st_mode))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\". It is not a regular file").arg(AFileName));
    if (st.st_size == 0)
        return 0;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // 64 KiB reads: with 4 KiB blocks the system call per block costs more than the CRC itself.
    constexpr std::size_t BlockSize = 64 * 1024;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[BlockSize]);
    quint32 crc = 0;
    for (;;) {
        const ssize_t count = read(fd, buffer.get(), BlockSize);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(QStringLiteral("Cannot read file \"%1\". %2")
                                .arg(AFileName, qt_error_string(errno)));
        }
        if (count == 0)
            break;
        crc = UpdateCrc32(crc, buffer.get(), static_cast<std::size_t>(count));
    }
    return crc;
}
