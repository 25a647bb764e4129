/*
 * Runs root-only system tools through one helper that turns any failure into a message, and
 * records each flag or mount it makes so that Undo can reverse them. Every maker returns an empty
 * string on success and the tool's merged output on failure. FFlagged and FMounts are the shared
 * state between the makers and Undo, which clears them once it has run.
 */
#include "SystemObstacles.h"

#include <QFile>
#include <QProcess>

#include <sys/statvfs.h>

namespace {

// A tool that does not end within this hangs.
constexpr int ToolLimitMs = 30000;

} // namespace

QString TSystemObstacles::RunTool(const QString& AProgram, const QStringList& AArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    if (!process.waitForStarted())
        return AProgram + QStringLiteral(" cannot be started");
    // A tool still running after 30 s is killed; its exit status is then no longer a normal exit,
    // so the merged output is returned as the failure.
    if (!process.waitForFinished(ToolLimitMs))
        process.kill();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    // Output is read only after the end, so the whole stdout and stderr of the tool, merged, is in
    // the message.
    return AProgram + QLatin1Char(' ') + AArguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
           QString::fromLocal8Bit(process.readAll()).trimmed();
}

QString TSystemObstacles::MakeImmutable(const QString& APath)
{
    const QString error = RunTool(QStringLiteral("chattr"), {QStringLiteral("+i"), APath});
    if (error.isEmpty())
        FFlagged.append(APath);
    return error;
}

QString TSystemObstacles::MountSmallFileSystem(const QString& AFolder, qint64 ABytes,
                                               const QString& AImageFolder)
{
    const QString tmpfs =
        RunTool(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=%1").arg(ABytes), QStringLiteral("tmpfs"), AFolder});
    // A tmpfs that mounts is recorded at once; the ext4 image is tried only when the tmpfs mount
    // failed.
    if (tmpfs.isEmpty()) {
        FMounts.append(AFolder);
        return QString();
    }
    // An ext4 file system keeps some megabytes for itself.
    const QString image = AImageFolder + QStringLiteral("/small.img");
    // The image gets 8 MiB more than asked for the file system's own use: for ABytes of 1 MiB,
    // 1048576 + 8388608 = 9437184 bytes.
    QString loop = RunTool(QStringLiteral("truncate"),
                           {QStringLiteral("-s"), QString::number(ABytes + (8 << 20)), image});
    if (loop.isEmpty())
        loop = RunTool(QStringLiteral("mkfs.ext4"),
                       {QStringLiteral("-q"), QStringLiteral("-F"), image});
    if (loop.isEmpty())
        loop = RunTool(QStringLiteral("mount"),
                       {QStringLiteral("-o"), QStringLiteral("loop"), image, AFolder});
    // When the image path fails too, both messages are returned, joined by "; ", and nothing is
    // recorded for Undo.
    if (!loop.isEmpty())
        return tmpfs + QStringLiteral("; ") + loop;
    FMounts.append(AFolder);
    return QString();
}

QString TSystemObstacles::MountReadOnly(const QString& AFolder)
{
    QString error = RunTool(QStringLiteral("mount"), {QStringLiteral("--bind"), AFolder, AFolder});
    if (!error.isEmpty())
        return error;
    // The bind mount is recorded before the read-only remount, so that Undo still removes it if
    // the remount fails.
    FMounts.append(AFolder);
    return RunTool(QStringLiteral("mount"),
                   {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), AFolder});
}

void TSystemObstacles::Undo()
{
    // Flags are cleared before any mount is removed; a failed chattr is ignored, since Undo has no
    // way to report it.
    for (const QString& path : std::as_const(FFlagged))
        RunTool(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    FFlagged.clear();
    for (auto mount = FMounts.crbegin(); mount != FMounts.crend(); ++mount) {
        // A plain umount is tried first, and a lazy one only when it fails, for example on a mount
        // that is still in use.
        if (!RunTool(QStringLiteral("umount"), {*mount}).isEmpty())
            RunTool(QStringLiteral("umount"), {QStringLiteral("-l"), *mount});
    }
    FMounts.clear();
}

qint64 TSystemObstacles::FreeBytes(const QString& AFolder)
{
    struct statvfs fs = {};
    if (statvfs(QFile::encodeName(AFolder).constData(), &fs) != 0)
        return -1;
    // For 1000 free blocks of 4096 bytes this gives 4096000; f_bavail leaves out the blocks kept
    // for root.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}
