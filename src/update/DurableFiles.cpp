/*
 * Thin wrappers over POSIX file calls used to make updates durable. Every failure becomes an
 * EOSError whose text comes from SystemReason, so all file errors read alike. Folders are opened
 * read-only with O_DIRECTORY and held in a TFileDescriptor for the flush. WriteFileDurably
 * combines the steps: write a temporary, flush its data, rename it over the target, then flush the
 * target's folder.
 */
#include "update/DurableFiles.h"

#include "common/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "update/FileInventory.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the error explicitly because callers may run unlink, which can change errno, after the
// failing step.
[[noreturn]] void RaiseFor(const QString& APath, const char* AStep, int AError)
{
    throw EOSError(SystemReason(AStep, APath, AError), AError);
}

} // namespace

QString SystemReason(const char* AStep, const QString& APath, int AError)
{
    return QStringLiteral("Cannot %1 \"%2\". %3")
        .arg(QLatin1String(AStep), APath, QString::fromLocal8Bit(std::strerror(AError)));
}

void RaiseStepFailed(const char* AStep, const QString& APath)
{
    // errno is read before the message is built, since the string and strerror calls may change
    // it.
    const int error = errno;
    throw EOSError(SystemReason(AStep, APath, error), error);
}

namespace {

int OpenFolder(const QString& AFolder)
{
    // O_DIRECTORY makes the open fail for anything that is not a folder.
    return open(DiskName(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

quint64 InodeOfKind(const QString& APath, mode_t AKind)
{
    struct stat st = {};
    // lstat reports a link as S_IFLNK, so a link to a file or folder yields 0.
    if (APath.isEmpty() || lstat(DiskName(APath).constData(), &st) != 0 ||
        (st.st_mode & S_IFMT) != AKind)
        return 0;
    return st.st_ino;
}

} // namespace

QByteArray DiskName(const QString& APath)
{
    // Converts "\" to "/" first, so key-style paths are accepted too.
    return QFile::encodeName(NativePath(APath));
}

quint64 InodeOf(const QString& APath)
{
    struct stat st = {};
    if (APath.isEmpty() || lstat(DiskName(APath).constData(), &st) != 0)
        return 0;
    return st.st_ino;
}

quint64 RegularFileInode(const QString& APath)
{
    return InodeOfKind(APath, S_IFREG);
}

quint64 FolderInode(const QString& APath)
{
    return InodeOfKind(APath, S_IFDIR);
}

bool IsFolderOrLinkToOne(const QString& APath)
{
    struct stat st = {};
    // Unlike the inode helpers, stat follows links here.
    return !APath.isEmpty() && stat(DiskName(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FlushFolder(const QString& AFolder)
{
    const TFileDescriptor folder(OpenFolder(AFolder));
    if (folder.Get() < 0 || fsync(folder.Get()) != 0)
        RaiseFor(AFolder, "flush the folder", errno);
}

void FlushFileData(const QString& AFile)
{
    const TFileDescriptor file(
        open(DiskName(AFile).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.Get() < 0 || fdatasync(file.Get()) != 0)
        RaiseFor(AFile, "flush the file", errno);
}

void FlushFileSystemOf(const QString& AFolder)
{
    const TFileDescriptor folder(OpenFolder(AFolder));
    if (folder.Get() < 0 || syncfs(folder.Get()) != 0)
        RaiseFor(AFolder, "flush the file system of", errno);
}

void FlushFileSystemsOf(const QStringList& AFolders)
{
    QList<dev_t> flushed;
    for (const QString& folder : AFolders) {
        struct stat st = {};
        if (stat(DiskName(folder).constData(), &st) != 0)
            RaiseFor(folder, "flush the file system of", errno);
        // Deduplicated by device: two folders on one file system get one syncfs, while a mount
        // inside the program folder has its own st_dev and is flushed as well.
        if (flushed.contains(st.st_dev))
            continue;
        FlushFileSystemOf(folder);
        flushed.append(st.st_dev);
    }
}

bool ExchangeFiles(const QString& AFirst, const QString& ASecond)
{
    // With RENAME_EXCHANGE both names must already exist; errno is left for the caller to test.
    return renameat2(AT_FDCWD, DiskName(AFirst).constData(), AT_FDCWD,
                     DiskName(ASecond).constData(), RENAME_EXCHANGE) == 0;
}

bool ExchangeUnsupported(int AError)
{
    // The errors a kernel or file system gives when it does not support the exchange flag.
    return AError == EINVAL || AError == ENOSYS || AError == EOPNOTSUPP;
}

void WriteFileDurably(const QString& AFile, const QString& ATemporary, const QByteArray& AContent)
{
    const QByteArray temporary = DiskName(ATemporary);
    // Removes a stale temporary so that O_EXCL can succeed; O_EXCL with O_NOFOLLOW guarantees a
    // newly made file rather than a link or an older file.
    unlink(temporary.constData());
    TFileDescriptor file(
        open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.Get() < 0)
        RaiseFor(ATemporary, "create", errno);
    const char* data = AContent.constData();
    size_t left = size_t(AContent.size());
    while (left > 0) {
        const ssize_t written = write(file.Get(), data, left);
        // A write interrupted by a signal is retried; a partial write moves data forward and
        // writes the rest.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            const int error = errno;
            unlink(temporary.constData());
            RaiseFor(ATemporary, "write", error);
        }
        data += written;
        left -= size_t(written);
    }
    // The data is flushed before the rename, so AFile never names content that has not reached the
    // disk; any failure removes the temporary.
    if (fdatasync(file.Get()) != 0 || !file.Close() ||
        rename(temporary.constData(), DiskName(AFile).constData()) != 0) {
        const int error = errno;
        unlink(temporary.constData());
        RaiseFor(AFile, "write", error);
    }
    const QString native = NativePath(AFile);
    const qsizetype slash = native.lastIndexOf(QLatin1Char('/'));
    // "/opt/app/a.cfg" flushes "/opt/app", "/a.cfg" (slash at 0) flushes "/" and "a.cfg" (no
    // slash) flushes ".".
    FlushFolder(slash <= 0 ? (slash == 0 ? QStringLiteral("/") : QStringLiteral("."))
                           : native.left(slash));
}
