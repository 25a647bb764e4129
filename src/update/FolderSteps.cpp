/*
 * Carries out name-level steps (look at an entry, rename, swap, remove, list, flush) either on
 * paths as the system resolves them, when FRoot is -1, or relative to a folder descriptor opened
 * by Beneath. Locate turns each path into a TPlace: a parent descriptor plus the last level's
 * name, with the parent reached by OpenLevels one level at a time without following links. Every
 * step then calls an *at system call on that place, and a TPlace closes a parent it opened when it
 * goes out of scope. Failures come back as false with errno or as a raised EOSError or
 * ELinkOnPath.
 */
#include "update/FolderSteps.h"

#include "platform/FileDescriptor.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t PermissionBits = 07777;

[[noreturn]] void RaiseFor(const QString& APath, const char* AStep, int AError)
{
    throw EOSError(
        QStringLiteral("Cannot %1 \"%2\". %3")
            .arg(QLatin1String(AStep), APath, QString::fromLocal8Bit(std::strerror(AError))),
        AError);
}

// SkipEmptyParts makes "a//b/" give ["a", "b"] and "" or "/" give no levels, which Locate reports
// as ENOENT.
QStringList LevelsOf(const QString& APath)
{
    return NativePath(APath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

ELinkOnPath::ELinkOnPath(const QString& AMessage) : Exception(AMessage) {}

QString ELinkOnPath::ClassName() const
{
    return QStringLiteral("ELinkOnPath");
}

// Clearing Owned leaves exactly one TPlace responsible for closing the parent descriptor.
TFolderSteps::TPlace::TPlace(TPlace&& AOther) noexcept
    : Fd(AOther.Fd), Owned(AOther.Owned), Name(std::move(AOther.Name)), Error(AOther.Error)
{
    AOther.Owned = false;
}

TFolderSteps::TPlace::~TPlace()
{
    if (Owned && Fd >= 0)
        close(Fd);
}

TFolderSteps TFolderSteps::Beneath(const QString& AFolder)
{
    TFolderSteps steps;
    steps.FFolder = NativePath(AFolder);
    // The trailing "/" lets Display simply prepend the folder: "x" beneath "/opt/app" shows as
    // "/opt/app/x".
    if (!steps.FFolder.endsWith(QLatin1Char('/')))
        steps.FFolder += QLatin1Char('/');
    // An O_PATH descriptor is enough as a starting point for openat and fstatat; it is never read
    // through.
    steps.FRoot = open(DiskName(AFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (steps.FRoot < 0)
        RaiseFor(AFolder, "open the folder", errno);
    return steps;
}

TFolderSteps::~TFolderSteps()
{
    if (FRoot >= 0)
        close(FRoot);
}

TFolderSteps::TFolderSteps(TFolderSteps&& AOther) noexcept
    : FRoot(AOther.FRoot), FFolder(std::move(AOther.FFolder))
{
    // With FRoot at -1, the moved-from object closes nothing, and from then on it acts as an
    // unconfined one.
    AOther.FRoot = -1;
}

QString TFolderSteps::Display(const QString& APath) const
{
    return FRoot < 0 ? APath : FFolder + APath;
}

// Each level is opened relative to the previous one with O_NOFOLLOW and O_DIRECTORY. Current holds
// only the newest descriptor, so Reset closes the one before: for ["a", "b"], "a" is opened from
// FRoot, "b" from "a", "a" is closed and "b" is returned.
int TFolderSteps::OpenLevels(const QStringList& ALevels, const QString& APath) const
{
    TFileDescriptor current(-1);
    int at = FRoot;
    for (const QString& level : ALevels) {
        // "." and ".." would reach the folder itself or its parent without passing any link, so
        // they are refused by name.
        if (level == QLatin1String(".") || level == QLatin1String(".."))
            throw ELinkOnPath(
                QStringLiteral("The path \"%1\" leads out of its folder").arg(Display(APath)));
        const QByteArray name = QFile::encodeName(level);
        const int next =
            openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Errno is saved because fstatat may change it. When the failed level is not a link
            // (missing, or not a folder), the caller gets the open's own error.
            const int error = errno;
            struct stat st = {};
            if (fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                throw ELinkOnPath(QStringLiteral("A symbolic link is on the way to \"%1\": \"%2\"")
                                      .arg(Display(APath), level));
            errno = error;
            return -1;
        }
        current.Reset(next);
        at = next;
    }
    // With no levels, FRoot is duplicated, so the caller may always close what it gets.
    if (current.Get() < 0)
        return fcntl(FRoot, F_DUPFD_CLOEXEC, 0);
    return current.Release();
}

TFolderSteps::TPlace TFolderSteps::Locate(const QString& APath) const
{
    TPlace place;
    // The whole path is the name relative to AT_FDCWD; an empty path is reported as ENOENT rather
    // than passed to the system.
    if (FRoot < 0) {
        place.Fd = AT_FDCWD;
        place.Name = DiskName(APath);
        if (APath.isEmpty())
            place.Error = ENOENT;
        return place;
    }
    QStringList levels = LevelsOf(APath);
    if (levels.isEmpty()) {
        place.Error = ENOENT;
        return place;
    }
    // The last level is never opened here, so every step acts on the entry itself.
    const QString last = levels.takeLast();
    if (last == QLatin1String(".") || last == QLatin1String(".."))
        throw ELinkOnPath(
            QStringLiteral("The path \"%1\" leads out of its folder").arg(Display(APath)));
    place.Name = QFile::encodeName(last);
    // A one-level path uses FRoot directly, unowned, so no descriptor is opened or closed.
    if (levels.isEmpty()) {
        place.Fd = FRoot;
        return place;
    }
    place.Fd = OpenLevels(levels, APath);
    place.Owned = place.Fd >= 0;
    // Every step checks Error before touching Fd, which is -1 here.
    if (place.Fd < 0)
        place.Error = errno;
    return place;
}

int TFolderSteps::OpenFolder(const QString& APath) const
{
    if (FRoot < 0)
        return open(DiskName(APath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // "." as a whole is the folder itself (the folder of a name without one).
    const QStringList levels = APath == QLatin1String(".") ? QStringList() : LevelsOf(APath);
    const TFileDescriptor path(OpenLevels(levels, APath));
    if (path.Get() < 0)
        return -1;
    // OpenLevels gives an O_PATH descriptor, which can be neither listed nor flushed; reopening
    // "." through it gives a readable descriptor of the same folder.
    return openat(path.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

quint64 TFolderSteps::InodeOf(const QString& APath) const
{
    const TPlace place = Locate(APath);
    struct stat st = {};
    // An unreachable parent and a missing entry both give 0, so Exists cannot tell them apart.
    if (place.Error != 0 ||
        fstatat(place.Fd, place.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return st.st_ino;
}

bool TFolderSteps::IsFolder(const QString& APath) const
{
    const TPlace place = Locate(APath);
    struct stat st = {};
    return place.Error == 0 &&
           fstatat(place.Fd, place.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

bool TFolderSteps::Rename(const QString& AOld, const QString& ANew) const
{
    const TPlace from = Locate(AOld);
    const TPlace to = Locate(ANew);
    if (from.Error != 0 || to.Error != 0) {
        errno = from.Error != 0 ? from.Error : to.Error;
        return false;
    }
    if (renameat2(from.Fd, from.Name.constData(), to.Fd, to.Name.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // Only these errors mean RENAME_NOREPLACE itself is unsupported; EEXIST and the rest are real
    // failures, returned as they are.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system that cannot refuse the replacement itself (some network file systems):
    // look first. Another process may create the name in between; nothing here prevents that.
    struct stat st = {};
    if (fstatat(to.Fd, to.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    // Any fstatat failure other than ENOENT (EACCES, say) is returned, so the plain renameat never
    // runs.
    if (errno != ENOENT)
        return false;
    return renameat(from.Fd, from.Name.constData(), to.Fd, to.Name.constData()) == 0;
}

bool TFolderSteps::Exchange(const QString& AFirst, const QString& ASecond) const
{
    const TPlace first = Locate(AFirst);
    const TPlace second = Locate(ASecond);
    if (first.Error != 0 || second.Error != 0) {
        errno = first.Error != 0 ? first.Error : second.Error;
        return false;
    }
    return renameat2(first.Fd, first.Name.constData(), second.Fd, second.Name.constData(),
                     RENAME_EXCHANGE) == 0;
}

void TFolderSteps::RemoveFile(const QString& APath) const
{
    const TPlace place = Locate(APath);
    struct stat st = {};
    if (place.Error != 0) {
        errno = place.Error;
        RaiseLastOSError();
    }
    if (fstatat(place.Fd, place.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        RaiseLastOSError();
    // A folder is left as it is, without an error.
    if (S_ISDIR(st.st_mode))
        return;
    // A read-only file is removed as a writable one would be (the attribute of the design).
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        const TFileDescriptor file(openat(place.Fd, place.Name.constData(),
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The mode keeps its other bits and adds owner read and write. O_NOFOLLOW makes the open
        // fail on a link put at the name since the fstatat, and O_NONBLOCK keeps it from waiting.
        if (file.Get() < 0 ||
            fchmod(file.Get(), (st.st_mode & PermissionBits) | S_IRUSR | S_IWUSR) != 0)
            RaiseLastOSError();
    }
    // The result is not checked; errno tells the caller nothing reliable afterwards.
    unlinkat(place.Fd, place.Name.constData(), 0);
}

void TFolderSteps::RemoveEmptyFolder(const QString& APath) const
{
    const TPlace place = Locate(APath);
    // Errors are ignored: AT_REMOVEDIR fails by itself on a folder that is not empty or on
    // anything that is not a folder.
    if (place.Error == 0)
        unlinkat(place.Fd, place.Name.constData(), AT_REMOVEDIR);
}

QStringList TFolderSteps::HiddenFileNames(const QString& AFolder) const
{
    QStringList names;
    const int fd = OpenFolder(AFolder);
    if (fd < 0)
        return names;
    // On success fdopendir takes the descriptor, so closedir closes it; only on failure is it
    // closed here.
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return names;
    }
    while (const dirent* entry = readdir(folder)) {
        // "." and ".." pass this test but are dropped by the S_ISREG check below.
        if (entry->d_name[0] != '.')
            continue;
        struct stat st = {};
        if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            names.append(QFile::decodeName(entry->d_name));
    }
    closedir(folder);
    return names;
}

void TFolderSteps::FlushFolders(const QStringList& AFolders) const
{
    QList<dev_t> flushed;
    for (const QString& folder : AFolders) {
        const TFileDescriptor fd(OpenFolder(folder));
        struct stat st = {};
        if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0)
            RaiseFor(Display(folder), "flush the folder", errno);
        // One folder is flushed by fsync alone. With several, each file system (st_dev) gets a
        // single syncfs: three folders on two file systems cost two calls.
        if (AFolders.size() == 1) {
            if (fsync(fd.Get()) != 0)
                RaiseFor(Display(folder), "flush the folder", errno);
            return;
        }
        if (flushed.contains(st.st_dev))
            continue;
        if (syncfs(fd.Get()) != 0)
            RaiseFor(Display(folder), "flush the file system of", errno);
        flushed.append(st.st_dev);
    }
}
