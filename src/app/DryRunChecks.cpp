#include "app/DryRunChecks.h"

#include "common/Exceptions.h"
#include "common/SafeText.h"
#include "update/UpdateEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString SystemError(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

QString WithoutTrailingSlash(const QString& AFolder)
{
    return AFolder.size() > 1 && AFolder.endsWith(QLatin1Char('/')) ? AFolder.chopped(1) : AFolder;
}

// The flags of chattr that stop a rename or removal of an entry (in a folder that has them: of
// any entry in it) whatever the permission bits say, for root too.
enum class TLockFlag { None, Immutable, AppendOnly };

TLockFlag LockFlagOf(const QString& APath)
{
    const QByteArray name = QFile::encodeName(APath);
    constexpr unsigned both = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx stx = {};
    if (statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) == 0 &&
        (stx.stx_attributes_mask & both) == both) {
        if (stx.stx_attributes & STATX_ATTR_IMMUTABLE)
            return TLockFlag::Immutable;
        return stx.stx_attributes & STATX_ATTR_APPEND ? TLockFlag::AppendOnly : TLockFlag::None;
    }
    // A file system whose statx does not tell: the flags as chattr reads them. A link has none
    // of its own, and an entry that cannot be opened is left to the run.
    const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return TLockFlag::None;
    int flags = 0;
    const bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (!read)
        return TLockFlag::None;
    if (flags & FS_IMMUTABLE_FL)
        return TLockFlag::Immutable;
    return flags & FS_APPEND_FL ? TLockFlag::AppendOnly : TLockFlag::None;
}

QString LockFlagText(TLockFlag AFlag)
{
    return AFlag == TLockFlag::Immutable ? QStringLiteral("is immutable (chattr +i)")
                                         : QStringLiteral("is append-only (chattr +a)");
}

// AFolder itself when it exists, else its nearest existing ancestor: where the update makes the
// missing folders. Something that is not a folder may stand there.
QString ExistingFolderOf(const QString& AFolder)
{
    QString folder = WithoutTrailingSlash(QDir::cleanPath(AFolder));
    for (;;) {
        struct stat st = {};
        if (stat(QFile::encodeName(folder).constData(), &st) == 0 ||
            (errno != ENOENT && errno != ENOTDIR))
            return folder;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return folder;
        folder = parent;
    }
}

// Why no entry can be made, renamed or removed in AFolder by this process ("is ..." or "cannot
// ..."); empty when it can.
QString FolderWriteProblem(const QString& AFolder)
{
    const QByteArray name = QFile::encodeName(AFolder);
    struct stat st = {};
    if (stat(name.constData(), &st) != 0)
        return QStringLiteral("cannot be read: ") + SystemError(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    // Before the access check: an append-only folder passes it, and yet nothing in it can be
    // renamed or removed.
    if (const TLockFlag flag = LockFlagOf(AFolder); flag != TLockFlag::None)
        return LockFlagText(flag);
    if (faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return QString();
    const int error = errno;
    if (error == EROFS)
        return QStringLiteral("is on a read-only file system");
    return QStringLiteral("cannot be written: ") + SystemError(error);
}

// One file system the staged copies go to.
struct TSpaceTally
{
    QString Folder;
    qint64 Bytes = 0;
    bool Unknown = false;
    qint64 Free = 0;
    qint64 Block = 1;
    // Why statvfs failed; empty when it did not.
    QString Error;
};

qint64 RoundUp(qint64 ABytes, qint64 ABlock)
{
    return ABlock > 1 ? (ABytes + ABlock - 1) / ABlock * ABlock : ABytes;
}

class TPlanChecker
{
public:
    TPlanChecker(const QString& AProgramFolder, TDryRunFindings& AFindings)
        : FProgramFolder(AProgramFolder), FFindings(AFindings)
    {
        struct stat st = {};
        if (stat(QFile::encodeName(AProgramFolder).constData(), &st) == 0)
            FProgramDevice = st.st_dev;
    }

    void Problem(const QString& APath, const QString& AReason)
    {
        const TDryRunProblem problem{APath, AReason};
        if (!FFindings.Problems.contains(problem))
            FFindings.Problems.append(problem);
    }

    // AFolder, or the nearest existing folder for one the update would make, once per folder.
    void CheckFolder(const QString& AFolder)
    {
        const QString existing = ExistingFolderOf(AFolder);
        if (FCheckedFolders.contains(existing))
            return;
        FCheckedFolders.insert(existing);
        if (const QString problem = FolderWriteProblem(existing); !problem.isEmpty())
            Problem(existing, QStringLiteral("the folder ") + problem);
    }

    // What stands at the target of a file: a locked file cannot be moved aside, a folder cannot
    // be replaced by a file.
    void CheckTarget(const QString& ATarget, TPlanAction AAction)
    {
        struct stat st = {};
        if (lstat(QFile::encodeName(ATarget).constData(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            if (AAction != TPlanAction::Delete)
                Problem(ATarget, QStringLiteral("a folder stands where the file goes"));
            return;
        }
        if (const TLockFlag flag = LockFlagOf(ATarget); flag != TLockFlag::None)
            Problem(ATarget, QStringLiteral("the file ") + LockFlagText(flag) +
                                 QStringLiteral(": the update cannot move it aside"));
    }

    // Counts a staged copy of ASize bytes (-1: unknown) into the target folder AFolder.
    void AddCopy(const QString& AFolder, qint64 ASize)
    {
        const QString existing = ExistingFolderOf(AFolder);
        struct stat st = {};
        if (stat(QFile::encodeName(existing).constData(), &st) != 0)
            return; // Reported by CheckFolder.
        auto tally = FTallies.find(st.st_dev);
        if (tally == FTallies.end()) {
            TSpaceTally added;
            added.Folder = st.st_dev == FProgramDevice ? FProgramFolder : existing;
            struct statvfs fs = {};
            if (statvfs(QFile::encodeName(existing).constData(), &fs) != 0) {
                added.Error = SystemError(errno);
            } else {
                added.Free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
                added.Block = qint64(fs.f_bsize ? fs.f_bsize : fs.f_frsize);
            }
            tally = FTallies.insert(st.st_dev, added);
            FDeviceOrder.append(st.st_dev);
        }
        if (ASize < 0)
            tally->Unknown = true;
        else
            tally->Bytes += RoundUp(ASize, tally->Block);
    }

    void FinishSpace()
    {
        for (const dev_t device : std::as_const(FDeviceOrder)) {
            const TSpaceTally& tally = FTallies[device];
            if (!tally.Error.isEmpty()) {
                Problem(tally.Folder,
                        QStringLiteral("the free space cannot be read: ") + tally.Error);
                continue;
            }
            const qint64 needed = tally.Unknown ? -1 : tally.Bytes + DryRunSpaceMargin;
            FFindings.Space.append({tally.Folder, needed, tally.Free});
            if (needed > tally.Free)
                Problem(tally.Folder,
                        QStringLiteral("not enough free space for the staged copies: %1 bytes "
                                       "needed (with 1 MiB for the journal and new folders), "
                                       "%2 bytes free")
                            .arg(needed)
                            .arg(tally.Free));
        }
    }

private:
    QString FProgramFolder;
    dev_t FProgramDevice = dev_t(-1);
    TDryRunFindings& FFindings;
    QSet<QString> FCheckedFolders;
    QHash<dev_t, TSpaceTally> FTallies;
    QList<dev_t> FDeviceOrder;
};

} // namespace

TDryRunFindings CheckDryRunPlan(TUpdateEngine& AEngine, const TUpdatePlan& APlan)
{
    TDryRunFindings findings;
    if (APlan.isEmpty())
        return findings;
    const QString programFolder = WithoutTrailingSlash(AEngine.ExePath());
    TPlanChecker checker(programFolder, findings);
    // The journal goes there.
    checker.CheckFolder(programFolder);
    for (const TPlanItem& item : APlan) {
        QString target;
        try {
            target = AEngine.PlanTargetOf(item);
        } catch (const Exception& e) {
            checker.Problem(item.Name, e.Message());
            continue;
        }
        const QString folder = QFileInfo(target).path();
        checker.CheckFolder(folder);
        checker.CheckTarget(target, item.Action);
        if (item.Action == TPlanAction::Delete)
            continue;
        checker.AddCopy(folder, item.Size);
        const TUpdateEngine::TPlanSource source = AEngine.CheckPlanSource(item);
        if (!source.Problem.isEmpty())
            checker.Problem(source.Path, source.Problem);
    }
    checker.FinishSpace();

    // Without the cache the downloads go straight to the program folder: the update still runs,
    // but one that is cut short starts over.
    const QString downloads = AEngine.DownloadFolder();
    if (!downloads.isEmpty()) {
        const QString existing = ExistingFolderOf(downloads);
        const QString problem = FolderWriteProblem(existing);
        if (!problem.isEmpty())
            checker.Problem(downloads,
                            (existing == QDir::cleanPath(downloads)
                                 ? QStringLiteral("the download cache ")
                                 : QStringLiteral("the download cache cannot be made: ") +
                                       existing + QLatin1Char(' ')) +
                                problem +
                                QStringLiteral(" (the downloads would go straight to the program "
                                               "folder, and an update cut short would start "
                                               "over)"));
    }
    return findings;
}

QString FindingsText(const TDryRunFindings& AFindings)
{
    QString text;
    for (const TDryRunSpace& space : AFindings.Space) {
        if (space.Needed < 0)
            text += QStringLiteral("note  %1  the space the staged copies need is unknown (the "
                                   "source tells no sizes); %2 bytes free\n")
                        .arg(EscapeControlCharacters(space.Folder))
                        .arg(space.Free);
    }
    for (const TDryRunProblem& problem : AFindings.Problems)
        text += QStringLiteral("problem  %1  %2\n")
                    .arg(EscapeControlCharacters(problem.Path),
                         EscapeControlCharacters(problem.Reason));
    return text;
}
