#include "update/FolderLock.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "runtime/BootLog.h"
#include "runtime/UserInteraction.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int LockWait = 30000;
constexpr int PollMilliseconds = 100;

// Read and write on the lock file for each class that may write the folder of mode AFolderMode.
mode_t LockFileMode(mode_t AFolderMode)
{
    mode_t mode = 0;
    if (AFolderMode & S_IWUSR)
        mode |= S_IRUSR | S_IWUSR;
    if (AFolderMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (AFolderMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

} // namespace

bool TFolderLock::TryLock()
{
    const QByteArray name = QFile::encodeName(FolderLockFileName);
    const int fd = openat(FFolderFd, name.constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat folder = {};
    struct stat file = {};
    if (fstat(FFolderFd, &folder) != 0 || fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    // Made by us just now: only the folder's writers may open it.
    if (file.st_uid == geteuid() && (file.st_mode & 0777) != LockFileMode(folder.st_mode))
        fchmod(fd, LockFileMode(folder.st_mode));
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
        close(fd);
        errno = error;
        return false;
    }
    // The holder before removed the name before it let go: a lock on a file that no longer has
    // the name is no lock; the next try opens the name anew.
    struct stat named = {};
    if (fstatat(FFolderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != file.st_ino || named.st_dev != file.st_dev) {
        close(fd);
        errno = EWOULDBLOCK;
        return false;
    }
    FFd = fd;
    return true;
}

TFolderLock::TFolderLock(const QString& AFolder, int AWaitMilliseconds)
{
    FFolderFd = open(QFile::encodeName(NativePath(AFolder)).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolderFd < 0)
        RaiseStepFailed("open the folder", NativePath(AFolder));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (TryLock()) {
            FHeld = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            WriteBootLog(QStringLiteral("The program folder cannot be locked: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        if (waited.elapsed() >= AWaitMilliseconds)
            break;
        QThread::msleep(PollMilliseconds);
        UserInteraction().ProcessEvents();
    }
    close(FFolderFd);
    FFolderFd = -1;
    const QString message = QStringLiteral("Папку программы ") + NativePath(AFolder) +
                            QStringLiteral(" обновляет другой процесс.");
    WriteBootLog(message);
    throw ENError(message, -1);
}

TFolderLock::~TFolderLock()
{
    // The name goes while the lock is held, so that whoever opened it meanwhile sees it gone.
    if (FFd >= 0) {
        unlinkat(FFolderFd, QFile::encodeName(FolderLockFileName).constData(), 0);
        close(FFd);
    }
    if (FFolderFd >= 0)
        close(FFolderFd);
}

int TFolderLock::DefaultWait()
{
    return LockWait;
}

void TFolderLock::SetDefaultWait(int AMilliseconds)
{
    LockWait = AMilliseconds;
}
