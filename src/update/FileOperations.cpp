#include "update/FileOperations.h"

#include "common/Exceptions.h"
#include "common/Sha256.h"
#include "platform/FileDescriptor.h"
#include "update/DirectoryListing.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FolderSteps.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t PermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

QString SystemErrorText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

// Whether the first bytes read from AFd make it a program the system starts directly.
bool StartsLikeProgram(int AFd)
{
    char head[4] = {};
    ssize_t count;
    do {
        count = pread(AFd, head, sizeof head, 0);
    } while (count < 0 && errno == EINTR);
    if (count >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    return count == 4 && std::memcmp(head,
                                     "\x7f"
                                     "ELF",
                                     4) == 0;
}

// Adds an execute bit for every class that has the read bit.
mode_t WithExecuteBits(mode_t AMode)
{
    if (AMode & S_IRUSR)
        AMode |= S_IXUSR;
    if (AMode & S_IRGRP)
        AMode |= S_IXGRP;
    if (AMode & S_IROTH)
        AMode |= S_IXOTH;
    return AMode;
}

// The permission bits of the file a staged file replaces, when there is one.
bool ReplacedFileMode(const QString& AReplacedFile, mode_t& AMode)
{
    struct stat st = {};
    if (AReplacedFile.isEmpty() || stat(DiskName(AReplacedFile).constData(), &st) != 0)
        return false;
    AMode = st.st_mode & PermissionBits;
    return true;
}

// The permission bits of a staged file whose own bits are AOwnMode; AFd reads its content.
mode_t StagedMode(mode_t AOwnMode, int AFd, const QString& AReplacedFile)
{
    mode_t mode = 0;
    if (ReplacedFileMode(AReplacedFile, mode))
        return mode;
    mode = AOwnMode & PermissionBits;
    return StartsLikeProgram(AFd) ? WithExecuteBits(mode) : mode;
}

bool WriteAll(int AFd, const char* AData, size_t ASize, off_t AOffset)
{
    while (ASize > 0) {
        const ssize_t written = pwrite(AFd, AData, ASize, AOffset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        AData += written;
        ASize -= static_cast<size_t>(written);
        AOffset += written;
    }
    return true;
}

// The rest of ASource from AInOffset to ADest from AOutOffset through a buffer, each block added
// to ADigest (when given) before it is written. False with errno on a failure.
bool CopyThroughBuffer(int ASource, int ADest, off_t AInOffset, off_t AOutOffset, TSha256* ADigest)
{
    constexpr size_t BlockSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[BlockSize]);
    for (;;) {
        const ssize_t count = pread(ASource, buffer.get(), BlockSize, AInOffset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return true;
        if (ADigest)
            ADigest->Add(buffer.get(), static_cast<size_t>(count));
        if (!WriteAll(ADest, buffer.get(), static_cast<size_t>(count), AOutOffset))
            return false;
        AInOffset += count;
        AOutOffset += count;
    }
}

// Copies the whole content of ASource to ADest. The kernel copies without a trip through user
// space where it can (and shares extents on file systems that support it); where it cannot —
// another file system, a file system without support, or files such as those of /proc whose
// size reads as 0 — the rest goes through a buffer. A kernel copy that ends exactly at the size
// the source had when opened (ASize) needs no buffer. False with errno on a failure.
bool CopyContent(int ASource, int ADest, off_t ASize)
{
    off_t inOffset = 0;
    off_t outOffset = 0;
    bool kernelCopy = true;
    while (kernelCopy) {
        const ssize_t copied =
            copy_file_range(ASource, &inOffset, ADest, &outOffset, size_t{1} << 30, 0);
        // Done at the size the source had when opened: a file that grows meanwhile is copied as
        // it was, and small files need no second call to see the end.
        if (copied >= 0 && ASize > 0 && inOffset >= ASize)
            return true;
        if (copied > 0)
            continue;
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EINVAL)
            return false;
        // End of file, or no kernel copy here: a plain read tells which and carries on.
        kernelCopy = false;
    }
    return CopyThroughBuffer(ASource, ADest, inOffset, outOffset, nullptr);
}

bool IsDotLevel(const QString& ALevel)
{
    return ALevel == QLatin1String(".") || ALevel == QLatin1String("..");
}

// AFolder and ALevel with one "/" between them; a level alone when there is no folder.
QString JoinLevel(const QString& AFolder, const QString& ALevel)
{
    if (AFolder.isEmpty())
        return ALevel;
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder + ALevel
                                              : AFolder + QLatin1Char('/') + ALevel;
}

QStringList KeyLevels(const QString& AKey)
{
    return NativePath(AKey).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The key under which a folder keeps a name: each code point case-folded on its own, the same
// folding QString::compare applies when it ignores case, so two names share a key exactly when
// that comparison finds them equal.
QString FoldedName(const QString& AName)
{
    QString folded;
    folded.reserve(AName.size());
    for (qsizetype i = 0; i < AName.size(); ++i) {
        char32_t code = AName[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < AName.size() && AName[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(AName[i], AName[i + 1]);
            ++i;
        }
        code = QChar::toCaseFolded(code);
        if (QChar::requiresSurrogates(code)) {
            folded.append(QChar(QChar::highSurrogate(code)));
            folded.append(QChar(QChar::lowSurrogate(code)));
        } else {
            folded.append(QChar(static_cast<char16_t>(code)));
        }
    }
    return folded;
}

} // namespace

bool FileExists(const QString& AFileName)
{
    struct stat st = {};
    return !AFileName.isEmpty() && stat(DiskName(AFileName).constData(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

bool DirectoryExists(const QString& ADirectory)
{
    struct stat st = {};
    return !ADirectory.isEmpty() && stat(DiskName(ADirectory).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

[[noreturn]] void RaiseCopyError(const QString& ASource, const QString& ATarget, int AError)
{
    throw EOSError(QStringLiteral("Cannot copy \"%1\" to \"%2\". %3")
                       .arg(ASource, ATarget, SystemErrorText(AError)),
                   AError);
}

QString CanonicalPath(const QString& APath)
{
    const QByteArray name = QFile::encodeName(APath.isEmpty() ? QStringLiteral(".") : APath);
    char* resolved = realpath(name.constData(), nullptr);
    if (!resolved)
        return QString();
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

bool EntryExists(const QString& APath)
{
    struct stat st = {};
    return !APath.isEmpty() && lstat(DiskName(APath).constData(), &st) == 0;
}

bool IsSymbolicLink(const QString& APath)
{
    struct stat st = {};
    return !APath.isEmpty() && lstat(DiskName(APath).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool LeadsOutsideFolder(const QString& APath, const QString& AFolder)
{
    const QString folder = CanonicalPath(NativePath(AFolder));
    if (folder.isEmpty())
        return true;
    QString path = NativePath(APath);
    QString canonical = CanonicalPath(path);
    // A missing name is judged by the deepest folder on its way that exists; a link on the way
    // that leads nowhere cannot be judged and counts as leading out.
    while (canonical.isEmpty()) {
        if (IsSymbolicLink(path))
            return true;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return true;
        path.truncate(slash);
        canonical = CanonicalPath(path);
    }
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return canonical != folder && !canonical.startsWith(prefix);
}

bool MakeFileWritable(const QString& AFileName)
{
    const TFileDescriptor file(
        open(DiskName(AFileName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.Get() < 0)
        return errno == ELOOP; // a link has no mode of its own
    struct stat st = {};
    if (fstat(file.Get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0)
        return true;
    return fchmod(file.Get(), (st.st_mode & PermissionBits) | S_IRUSR | S_IWUSR) == 0;
}

bool RenameFile(const QString& AOldName, const QString& ANewName)
{
    return TFolderSteps().Rename(AOldName, ANewName);
}

int OpenCopySource(const QString& ASource)
{
    // Non-blocking only so that opening a pipe cannot hang; anything but a file is refused when
    // the copy reads it.
    return open(DiskName(ASource).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool OpenFileLeadsOutsideFolder(int AFd, const QString& ACanonicalFolder)
{
    char buffer[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(AFd);
    const ssize_t length = readlink(link.constData(), buffer, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX || ACanonicalFolder.isEmpty())
        return true;
    const QString path = QFile::decodeName(QByteArray(buffer, length));
    const QString prefix = ACanonicalFolder.endsWith(QLatin1Char('/'))
                               ? ACanonicalFolder
                               : ACanonicalFolder + QLatin1Char('/');
    return !path.startsWith(prefix);
}

int OpenCopySourceBelow(int AFolderFd, const QString& ARelative)
{
    return OpenBeneath(AFolderFd, ARelative, O_RDONLY | O_CLOEXEC | O_NONBLOCK,
                       RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

int OpenBeneath(int AFolderFd, const QString& ARelative, quint64 AFlags, quint64 AResolve)
{
    open_how how = {};
    how.flags = AFlags;
    how.resolve = AResolve;
    const QByteArray name = DiskName(ARelative);
    // EAGAIN: a rename elsewhere in the folder during the walk; a few tries, then the slow way.
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        fd = int(syscall(SYS_openat2, AFolderFd, name.constData(), &how, sizeof how));
        if (fd < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    return fd;
}

void CopyFileToStaged(const QString& ASource, const QString& ATarget, const QString& AReplacedFile,
                      unsigned AOwnMode)
{
    const TFileDescriptor source(OpenCopySource(ASource));
    if (source.Get() < 0)
        RaiseCopyError(ASource, ATarget, errno);
    CopyOpenFileToStaged(source.Get(), ASource, ATarget, AReplacedFile, AOwnMode);
}

void CopyOpenFileToStaged(int ASourceFd, const QString& ASource, const QString& ATarget,
                          const QString& AReplacedFile, unsigned AOwnMode, TSha256* ADigest)
{
    struct stat sourceStat = {};
    if (fstat(ASourceFd, &sourceStat) != 0)
        RaiseCopyError(ASource, ATarget, errno);
    if (!S_ISREG(sourceStat.st_mode))
        RaiseCopyError(ASource, ATarget, S_ISDIR(sourceStat.st_mode) ? EISDIR : EINVAL);

    // Written in place: the target is a staging name, recorded before the copy, that nothing
    // reads before the commit. The modification time is set last, so a copy cut short by a kill
    // never passes for the source's file in size and time. Whatever stood at the name goes
    // first; a link there is removed, never followed. The file is created with its final
    // permission bits, which spares a change of mode unless the mask of the process took some.
    const mode_t mode =
        StagedMode(AOwnMode != 0 ? mode_t(AOwnMode) : sourceStat.st_mode, ASourceFd, AReplacedFile);
    const QByteArray target = DiskName(ATarget);
    constexpr int CreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int created = open(target.constData(), CreateFlags, mode);
    if (created < 0 && errno == EEXIST) {
        struct stat existing = {};
        if (lstat(target.constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
            RaiseCopyError(ASource, ATarget, EISDIR);
        if (unlink(target.constData()) == 0 || errno == ENOENT)
            created = open(target.constData(), CreateFlags, mode);
    }
    TFileDescriptor dest(created);
    if (dest.Get() < 0)
        RaiseCopyError(ASource, ATarget, errno);

    const struct timespec times[2] = {{0, UTIME_NOW}, sourceStat.st_mtim};
    struct stat destStat = {};
    const bool written =
        (ADigest ? CopyThroughBuffer(ASourceFd, dest.Get(), 0, 0, ADigest)
                 : CopyContent(ASourceFd, dest.Get(), sourceStat.st_size)) &&
        fstat(dest.Get(), &destStat) == 0 &&
        ((destStat.st_mode & PermissionBits) == mode || fchmod(dest.Get(), mode) == 0) &&
        futimens(dest.Get(), times) == 0;
    const int error = errno;
    if (!written || !dest.Close()) {
        const int reported = written ? errno : error;
        unlink(target.constData());
        RaiseCopyError(ASource, ATarget, reported);
    }
}

unsigned CreatedFileMode()
{
    // umask() itself would change the mask for a moment, under other threads' feet.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return 0666 & ~mask;
        }
    }
    return 0644;
}

void SetStagedFileMode(const QString& AStagedFile, const QString& AReplacedFile)
{
    const QByteArray name = DiskName(AStagedFile);
    const TFileDescriptor file(
        open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st = {};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0)
        RaiseStepFailed("open", AStagedFile);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        RaiseStepFailed("open", AStagedFile);
    }
    if (fchmod(file.Get(), StagedMode(st.st_mode, file.Get(), AReplacedFile)) != 0)
        RaiseStepFailed("change the mode of", AStagedFile);
}

bool IsKeyInsideFolder(const QString& AKey)
{
    if (AKey.contains(QChar(0)))
        return false;
    const QStringList levels = KeyLevels(AKey);
    if (levels.isEmpty())
        return false;
    for (const QString& level : levels) {
        if (IsDotLevel(level))
            return false;
    }
    return true;
}

QString ResolveKeyPath(const QString& AFolder, const QString& AKey)
{
    return TKeyPathResolver(AFolder).Resolve(AKey);
}

TKeyPathResolver::TKeyPathResolver(const QString& AFolder) : FFolder(NativePath(AFolder))
{
    while (FFolder.size() > 1 && FFolder.endsWith(QLatin1Char('/')))
        FFolder.chop(1);
}

TKeyPathResolver::TFolderNames& TKeyPathResolver::NamesOf(const QString& AFolder)
{
    const auto known = FFolders.find(AFolder);
    if (known != FFolders.end())
        return *known;
    TFolderNames names;
    const QString listed = AFolder.isEmpty() ? QStringLiteral(".") : AFolder;
    // A path that is no folder (missing, or a file a key wrongly passes through) has no names;
    // one this resolver handed out gets those of the levels it hands out below it.
    if (DirectoryExists(listed)) {
        TDirectoryListing listing(listed);
        while (listing.Next()) {
            TEntry entry{listing.Name(), false, QString()};
            // An entry whose kind cannot be read matters only when a key names it.
            try {
                entry.IsFolder = listing.Kind() == TEntryKind::ekFolder;
            } catch (const Exception& e) {
                entry.Error = e.Message();
            }
            names[FoldedName(entry.Name)].append(entry);
        }
    }
    return *FFolders.insert(AFolder, std::move(names));
}

TKeyPathResolver::TFolderNames* TKeyPathResolver::ListedNamesOf(const QString& AFolder)
{
    try {
        return &NamesOf(AFolder);
    } catch (const Exception&) {
        return nullptr;
    }
}

bool TKeyPathResolver::HasName(const QList<TEntry>& AEntries, const QString& AName)
{
    return std::any_of(AEntries.cbegin(), AEntries.cend(),
                       [&AName](const TEntry& AEntry) { return AEntry.Name == AName; });
}

QString TKeyPathResolver::Resolve(const QString& AKey)
{
    if (!IsKeyInsideFolder(AKey))
        throw Exception(QStringLiteral("Invalid file name: \"%1\"").arg(AKey));
    const QStringList levels = KeyLevels(AKey);
    // The folder levels of a key resolve the same way for every key in that folder: once
    // resolved, a folder is not looked up again.
    QString folderKey;
    for (qsizetype i = 0; i + 1 < levels.size(); ++i)
        folderKey += FoldedName(levels[i]) + QLatin1Char('/');
    const auto resolved = FResolvedFolders.constFind(folderKey);
    QString path = resolved != FResolvedFolders.constEnd() ? *resolved : FFolder;
    for (qsizetype i = resolved != FResolvedFolders.constEnd() ? levels.size() - 1 : 0;
         i < levels.size(); ++i) {
        if (i + 1 == levels.size() && resolved == FResolvedFolders.constEnd())
            FResolvedFolders.insert(folderKey, path);
        const QString folder = path;
        path = JoinLevel(folder, levels[i]);
        const bool wantFolder = i + 1 < levels.size();
        // Answered from the folder's listing: a run's keys cost no lookup each. A folder that
        // cannot be listed can still hold the level in its exact spelling.
        TFolderNames* names = ListedNamesOf(folder);
        if (!names) {
            if (!EntryExists(path))
                NamesOf(folder); // raises why the folder cannot be listed
            CheckLevel(path, wantFolder, AKey);
            continue;
        }
        // Where several entries differ only in letter case: the exact spelling, else a folder
        // for an inner level and anything else for the last one, then the first name in
        // code-point order.
        const QString folded = FoldedName(levels[i]);
        const auto candidates = names->constFind(folded);
        const bool exact = candidates != names->constEnd() && HasName(*candidates, levels[i]);
        const TEntry* best = nullptr;
        if (!exact && candidates != names->constEnd()) {
            for (const TEntry& entry : *candidates) {
                if (!entry.Error.isEmpty())
                    throw Exception(entry.Error);
                const bool fits = entry.IsFolder == wantFolder;
                const bool bestFits = best && best->IsFolder == wantFolder;
                if (!best || (fits && !bestFits) || (fits == bestFits && entry.Name < best->Name))
                    best = &entry;
            }
        }
        if (best)
            path = JoinLevel(folder, best->Name);
        if (exact || best) {
            CheckLevel(path, wantFolder, AKey);
        } else if (wantFolder) {
            // A later key spelling this folder in another letter case goes to the same folder,
            // created yet or not. A last level is not remembered: the update writes it under a
            // staging name and gives it its own name only at the commit.
            (*names)[folded].append(TEntry{levels[i], true, QString()});
        }
    }
    return path;
}

bool TKeyPathResolver::IsKnownAbsent(const QString& APath) const
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const auto names = FFolders.constFind(APath.left(slash));
    if (names == FFolders.constEnd())
        return false;
    const QString leaf = APath.mid(slash + 1);
    const auto candidates = names->constFind(FoldedName(leaf));
    return candidates == names->constEnd() || !HasName(*candidates, leaf);
}

void TKeyPathResolver::NoteCreated(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    const auto names = FFolders.find(APath.left(slash));
    if (names == FFolders.end())
        return;
    const QString leaf = APath.mid(slash + 1);
    QList<TEntry>& entries = (*names)[FoldedName(leaf)];
    if (!HasName(entries, leaf))
        entries.append(TEntry{leaf, false, QString()});
}

void TKeyPathResolver::CheckLevel(const QString& APath, bool AInner, const QString& AKey) const
{
    if (AInner && IsSymbolicLink(APath) && LeadsOutsideFolder(APath, FFolder))
        throw Exception(QStringLiteral("Invalid file name: \"%1\"").arg(AKey));
}

bool ReadSmallFile(const QString& APath, qint64 AMaxBytes, QByteArray& AData)
{
    const TFileDescriptor file(
        open(DiskName(APath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st = {};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (st.st_size > AMaxBytes) {
        errno = EFBIG;
        return false;
    }
    // Read to the end, not to the size seen: a file that grows meanwhile is still bounded.
    AData.resize(qsizetype(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == AData.size()) {
            if (got > AMaxBytes) {
                errno = EFBIG;
                return false;
            }
            AData.resize(std::min<qsizetype>(AData.size() * 2, qsizetype(AMaxBytes) + 1));
        }
        const ssize_t count = read(file.Get(), AData.data() + got, size_t(AData.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        got += count;
    }
    AData.truncate(got);
    return true;
}

void WriteStagedBytes(const QString& ATarget, const QByteArray& AData, const QString& AReplacedFile)
{
    const QByteArray target = DiskName(ATarget);
    constexpr int CreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int created = open(target.constData(), CreateFlags, 0666);
    if (created < 0 && errno == EEXIST && (unlink(target.constData()) == 0 || errno == ENOENT))
        created = open(target.constData(), CreateFlags, 0666);
    TFileDescriptor file(created);
    if (file.Get() < 0 || !WriteAll(file.Get(), AData.constData(), size_t(AData.size()), 0) ||
        !file.Close()) {
        const int error = errno;
        unlink(target.constData());
        errno = error;
        RaiseStepFailed("write", ATarget);
    }
    SetStagedFileMode(ATarget, AReplacedFile);
}
