/*
 * Keeps download entries as files named "<64-hex hash>.<8-hex CRC>.part" or ".file" in one private
 * folder. The constructor checks the folder's type, owner and mode, and records the entry names
 * already there, which DropOtherVersions works from. A download writes to PartialPath, MarkWhole
 * renames it to WholePath, and HasWhole checks a whole entry's CRC before it is reused and renews
 * its change time. Trim lists the folder again on each call and removes entries, oldest change
 * time first, until the total fits. GiveUpAfterWriteFailure turns the instance off, after which
 * Trim does nothing.
 */
#include "update/DownloadCache.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "update/FileInventory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Process-wide value behind MaxBytes and SetMaxBytes; SetMaxBytes clamps negative values to 0.
qint64 CacheBound = TDownloadCache::DefaultMaxBytes;

const QLatin1String WholeSuffix(".file");
const QLatin1String PartialSuffix(".part");
// The length of a SHA-256 digest in hex: 32 bytes give 64 characters.
constexpr qsizetype HashLength = 64;

QByteArray DiskName(const QString& APath)
{
    // Paths here are already native (FFolder comes from NativePath), so only the file name
    // encoding is applied.
    return QFile::encodeName(APath);
}

// The part of an entry's name that names its server and file.
QString NamePart(const QString& AFileName)
{
    // The hash covers only server and name, so every CRC version of one file shares these 64
    // characters.
    return AFileName.left(HashLength);
}

// Whether AFileName is one of the cache's own names: hash, ".", CRC, suffix (".part": received
// so far, its size the offset reached; ".file": whole, its CRC checked when completed).
bool IsEntryFile(const QString& AFileName)
{
    // Requires more than the hash and its dot, and one of the two suffixes; the CRC part's length
    // is not checked.
    return AFileName.size() > HashLength + 1 && AFileName.at(HashLength) == u'.' &&
           (AFileName.endsWith(WholeSuffix) || AFileName.endsWith(PartialSuffix));
}

// Creates AFolder with mode 0700 when it is missing (its parents too, with the same mode).
bool MakePrivateFolder(const QString& AFolder)
{
    const QByteArray name = DiskName(AFolder);
    // EEXIST counts as success even when the existing entry is not a folder; the constructor's
    // lstat check rejects that case afterwards.
    if (mkdir(name.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    // Only a missing parent is worth recursing for; other errors, such as EACCES, fail at once.
    if (errno != ENOENT)
        return false;
    const qsizetype slash = AFolder.lastIndexOf(u'/');
    // A slash at index 0 or none at all means there is no parent left to create, so recursion
    // stops here.
    if (slash <= 0 || !MakePrivateFolder(AFolder.left(slash)))
        return false;
    // The second mkdir runs once the parents exist; EEXIST covers the folder having been created
    // in the meantime.
    return mkdir(name.constData(), 0700) == 0 || errno == EEXIST;
}

struct TEntryFile
{
    QString Name;
    qint64 Size = 0;
    // The change time, which Trim sorts by.
    timespec Time{};
};

} // namespace

qint64 TDownloadCache::MaxBytes()
{
    return CacheBound;
}

void TDownloadCache::SetMaxBytes(qint64 ABytes)
{
    CacheBound = std::max<qint64>(0, ABytes);
}

QString TDownloadCache::DefaultFolder()
{
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules require, and HOME +
    // "/.cache" is used instead.
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return QString();
        base = home + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base) + QStringLiteral("/ClientUpdater/Downloads");
}

TDownloadCache::TDownloadCache(const QString& AFolder, qint64 AMaxBytes)
    : FFolder(QDir::cleanPath(NativePath(AFolder))), FMaxBytes(AMaxBytes)
{
    // A zero bound or an empty folder leaves the cache unusable without a log line, and the folder
    // is not created.
    if (FMaxBytes <= 0 || AFolder.isEmpty())
        return;
    const auto refuse = [this](const QString& AReason) {
        WriteBootLog(QStringLiteral("Download cache not used: \"%1\" %2").arg(FFolder, AReason));
    };
    if (!MakePrivateFolder(FFolder)) {
        refuse(QStringLiteral("cannot be created: ") + QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    struct stat st = {};
    // lstat does not follow links, so a symbolic link at the folder's name fails S_ISDIR and is
    // refused.
    if (lstat(DiskName(FFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        refuse(QStringLiteral("is not a folder"));
        return;
    }
    if (st.st_uid != geteuid()) {
        refuse(QStringLiteral("belongs to another user"));
        return;
    }
    // 07777 includes the setuid, setgid and sticky bits, so any of them set also triggers the
    // chmod; chmod runs only when the mode differs.
    if ((st.st_mode & 07777) != 0700 && chmod(DiskName(FFolder).constData(), 0700) != 0) {
        refuse(QStringLiteral("cannot be made private"));
        return;
    }
    for (const QString& name : QDir(FFolder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (IsEntryFile(name))
            FFoundByName[NamePart(name)].append(name);
    }
    FUsable = true;
}

QString TDownloadCache::EntryKey(const QString& AServer, const QString& AName, quint32 ACRC)
{
    QString name = AName;
    // Normalised before hashing: "/Bin/App.exe" and "bin\app.exe" give the same key. The server
    // part is hashed without case folding.
    name.replace(u'/', u'\\');
    while (name.startsWith(u'\\'))
        name.remove(0, 1);
    const QByteArray hash = QCryptographicHash::hash(
        (AServer + QChar(u'\n') + name.toCaseFolded()).toUtf8(), QCryptographicHash::Sha256);
    // The CRC becomes 8 lowercase, zero-padded hex digits: 0x1A2B gives "00001a2b".
    return QString::fromLatin1(hash.toHex()) + u'.' +
           QStringLiteral("%1").arg(ACRC, 8, 16, QLatin1Char('0'));
}

QString TDownloadCache::WholePath(const QString& AKey) const
{
    return FFolder + u'/' + AKey + WholeSuffix;
}

QString TDownloadCache::PartialPath(const QString& AKey) const
{
    return FFolder + u'/' + AKey + PartialSuffix;
}

void TDownloadCache::DropOtherVersions(const QString& AKey) noexcept
{
    const auto found = FFoundByName.find(NamePart(AKey));
    if (found == FFoundByName.end())
        return;
    QStringList& names = *found;
    // Walks backwards so that removeAt does not shift entries not yet visited.
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        const QString& name = names.at(i);
        // Names starting with AKey + "." are this version's own ".file" and ".part", which are
        // kept.
        if (name.startsWith(AKey + u'.'))
            continue;
        // The name leaves the list even when unlink fails.
        unlink(DiskName(FFolder + u'/' + name).constData());
        names.removeAt(i);
    }
}

bool TDownloadCache::HasWhole(const QString& AKey, quint32 ACRC)
{
    const QString path = WholePath(AKey);
    struct stat st = {};
    // A missing entry returns false without logging; only one that is present but does not match
    // is dropped.
    if (lstat(DiskName(path).constData(), &st) != 0)
        return false;
    bool matches = false;
    try {
        // A link, another user's file or a file whose CRC cannot be read counts as damaged, just
        // as a wrong CRC does.
        matches = S_ISREG(st.st_mode) && st.st_uid == geteuid() && CalcFileCRC32(path) == ACRC;
    } catch (const Exception&) {
        matches = false;
    }
    if (!matches) {
        WriteBootLog(QStringLiteral("Download cache: a damaged entry dropped"));
        Drop(AKey);
        return false;
    }
    // The change time tells Trim which entries were used last (the modification time is the
    // server's time of the file, which the staged copy keeps); setting the mode renews it.
    chmod(DiskName(path).constData(), 0600);
    return true;
}

qint64 TDownloadCache::PartialSize(const QString& AKey) const
{
    struct stat st = {};
    // A link or another non-regular entry reports 0, so a download starts it afresh.
    if (lstat(DiskName(PartialPath(AKey)).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size;
}

void TDownloadCache::DropUnusablePartial(const QString& AKey) noexcept
{
    const QByteArray path = DiskName(PartialPath(AKey));
    struct stat st = {};
    // Returns when nothing is there or it is a regular file of this user; everything else is
    // removed below.
    if (lstat(path.constData(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_uid == geteuid()))
        return;
    WriteBootLog(QStringLiteral("Download cache: a damaged entry dropped"));
    if (S_ISDIR(st.st_mode))
        rmdir(path.constData());
    else
        unlink(path.constData());
}

bool TDownloadCache::MarkWhole(const QString& AKey) noexcept
{
    // rename replaces an existing ".file" of the same key.
    if (rename(DiskName(PartialPath(AKey)).constData(), DiskName(WholePath(AKey)).constData()) == 0)
        return true;
    Drop(AKey);
    return false;
}

void TDownloadCache::Drop(const QString& AKey) noexcept
{
    // An empty folder at an entry's name would stop every later rename onto it.
    for (const QString& path : {WholePath(AKey), PartialPath(AKey)}) {
        const QByteArray name = DiskName(path);
        // unlink on a folder fails with EISDIR on Linux or EPERM elsewhere; rmdir then removes it
        // only when empty.
        if (unlink(name.constData()) != 0 && (errno == EISDIR || errno == EPERM))
            rmdir(name.constData());
    }
}

namespace {

std::vector<TEntryFile> ListEntryFiles(const QString& AFolder)
{
    std::vector<TEntryFile> files;
    DIR* folder = opendir(DiskName(AFolder).constData());
    // A missing or unreadable folder yields an empty list, so TotalBytes reports 0.
    if (!folder)
        return files;
    while (const dirent* entry = readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat st = {};
        // AT_SYMLINK_NOFOLLOW keeps links out of the total, and their targets are never measured.
        if (!IsEntryFile(name) ||
            fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        files.push_back({name, qint64(st.st_size), st.st_ctim});
    }
    closedir(folder);
    return files;
}

} // namespace

qint64 TDownloadCache::TotalBytes() const
{
    qint64 total = 0;
    for (const TEntryFile& file : ListEntryFiles(FFolder))
        total += file.Size;
    return total;
}

// The entries used longest ago go first, by change time: made, completed or last taken.
void TDownloadCache::Trim(const QStringList& AKeep, qint64 ABound) noexcept
{
    if (!FUsable)
        return;
    // With FMaxBytes of 1 GiB, ABound 300 MB gives 300 MB, ABound 2 GiB gives 1 GiB and -1 gives 1
    // GiB.
    const qint64 bound = ABound >= 0 ? std::min(ABound, FMaxBytes) : FMaxBytes;
    std::vector<TEntryFile> files = ListEntryFiles(FFolder);
    qint64 total = 0;
    for (const TEntryFile& file : files)
        total += file.Size;
    if (total <= bound)
        return;
    // Oldest change time first, with nanoseconds breaking ties between equal seconds.
    std::sort(files.begin(), files.end(), [](const TEntryFile& A, const TEntryFile& B) {
        return A.Time.tv_sec != B.Time.tv_sec ? A.Time.tv_sec < B.Time.tv_sec
                                              : A.Time.tv_nsec < B.Time.tv_nsec;
    });
    // Others first; the bound holds for the run's own entries too.
    for (const bool kept : {false, true}) {
        for (const TEntryFile& file : files) {
            if (total <= bound)
                return;
            // The key is the name up to its last dot: "<hash>.00001a2b.part" gives
            // "<hash>.00001a2b", which is compared with AKeep's keys.
            const qsizetype suffix = file.Name.lastIndexOf(u'.');
            if (AKeep.contains(file.Name.left(suffix)) != kept)
                continue;
            // A failed unlink leaves the total unchanged, so the loop goes on to the next entry.
            if (unlink(DiskName(FFolder + u'/' + file.Name).constData()) == 0)
                total -= file.Size;
        }
    }
}

void TDownloadCache::GiveUpAfterWriteFailure(const QString& AKey, const QString& AReason,
                                             bool AFull) noexcept
{
    try {
        Drop(AKey);
        // Must run before FUsable is cleared, since Trim returns at once on an unusable cache. The
        // empty keep list treats every entry alike.
        Trim({}, TotalBytes() / 2);
        WriteBootLog(
            QStringLiteral("Download cache: the cache folder \"%1\" %2 (%3); the "
                           "partial download dropped, the cache trimmed to %4 bytes, "
                           "this run downloads without the cache")
                .arg(FFolder,
                     AFull ? QStringLiteral("is full") : QStringLiteral("cannot be written"),
                     AReason)
                .arg(TotalBytes()));
    } catch (...) {
    }
    // Set even when a step above threw, so the cache is off for the rest of the run whatever
    // happened.
    FUsable = false;
}
