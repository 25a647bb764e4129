#include "update/ReleaseRevert.h"

#include "common/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "runtime/BootLog.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/FolderLock.h"
#include "update/KeptRelease.h"
#include "update/UpdateEngine.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterTransaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entry ARelative of the kept folder open as AKeptFd, itself (a link is not followed), when
// every level of the way is a real folder below it; -1 with errno otherwise.
int OpenKeptEntry(int AKeptFd, const QString& ARelative)
{
    return OpenBeneath(AKeptFd, ARelative, O_PATH | O_NOFOLLOW | O_CLOEXEC,
                       RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

// The update run that puts the kept release back: its plan comes from the list, its staging
// links the kept files, and it neither checks releases nor keeps what it replaces.
class TKeptReleaseEngine final : public TUpdateEngine
{
public:
    TKeptReleaseEngine(const QString& AFolder, const TKeptRelease& AKept)
        : TUpdateEngine(TWithoutResources{}, AFolder), FKept(AKept)
    {}

    bool IsUpdateNeeded() override { return !MakePlan({}).isEmpty(); }
    TUpdatePlan PlanUpdate(const QStringList& AResNames) override;
    QString PlanTargetOf(const TPlanItem& AItem) override { return FStaging.TargetOf(AItem.Name); }

    // The folders the release added, emptied by the revert: removed where nothing else came.
    void RemoveAddedFolders() const noexcept;

protected:
    bool InstallsRelease() const override { return false; }
    void StageItem(const TPlanItem& AItem) override;

private:
    int KeptFolderFd();
    // The inode of the kept file ARelative; raises when it is missing or no regular file.
    quint64 KeptFileInode(const QString& ARelative);

    const TKeptRelease FKept;
    TFileDescriptor FKeptFd{-1};
    QStringList FAddedFolders;
};

int TKeptReleaseEngine::KeptFolderFd()
{
    if (FKeptFd.Get() < 0) {
        FKeptFd.Reset(open(DiskName(KeptFolderOf(FExePath)).constData(),
                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (FKeptFd.Get() < 0)
            RaiseUpdateFailed(KeptFolderName, SystemReason("open", KeptFolderOf(FExePath), errno));
    }
    return FKeptFd.Get();
}

quint64 TKeptReleaseEngine::KeptFileInode(const QString& ARelative)
{
    const TFileDescriptor entry(OpenKeptEntry(KeptFolderFd(), ARelative));
    struct stat st = {};
    if (entry.Get() < 0 || fstat(entry.Get(), &st) != 0)
        RaiseUpdateFailed(ARelative,
                          SystemReason("open", KeptFolderOf(FExePath) + u'/' + ARelative, errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        RaiseUpdateFailed(ARelative, QStringLiteral("The kept previous file is no file."));
    return st.st_ino;
}

TUpdatePlan TKeptReleaseEngine::PlanUpdate(const QStringList& /*AResNames*/)
{
    TUpdatePlan copies;
    TUpdatePlan deletions;
    FAddedFolders.clear();
    for (const TKeptChange& change : FKept.Changes) {
        const QString target = FStaging.TargetOf(change.Target);
        if (change.Kept) {
            // Back already (a revert that a kill cut short after its commit).
            if (InodeOf(target) == KeptFileInode(change.Target))
                continue;
            const bool present = EntryExists(target);
            copies.append({change.Target, present ? TPlanAction::Replace : TPlanAction::Add, -1,
                           present ? TPlanReason::NotInSource : TPlanReason::NotPresent});
            continue;
        }
        struct stat st = {};
        if (lstat(DiskName(target).constData(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            deletions.append(
                {change.Target, TPlanAction::Delete, st.st_size, TPlanReason::NotInSource});
            continue;
        }
        // A folder the release added goes with what it holds; links in it are removed, never
        // followed.
        FAddedFolders.append(target);
        QDirIterator files(target, QDir::Files | QDir::System | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            deletions.append({change.Target + file.mid(target.size()), TPlanAction::Delete,
                              files.fileInfo().size(), TPlanReason::NotInSource});
        }
    }
    return copies + deletions;
}

void TKeptReleaseEngine::StageItem(const TPlanItem& AItem)
{
    const QString target = FStaging.TargetOf(AItem.Name);
    if (AItem.Action == TPlanAction::Delete) {
        WriteBootLog(QStringLiteral("Удаляется файл: ") + AItem.Name);
        MoveAside(target);
        return;
    }
    WriteBootLog(QStringLiteral("Putting back: ") + AItem.Name);
    FStaging.ForceFolderOf(target, AItem.Name);
    MoveAside(target);
    const TUpdateStaging::TStagedName staged = FStaging.StagedNameOf(target);
    const TFileDescriptor kept(OpenKeptEntry(KeptFolderFd(), AItem.Name));
    if (kept.Get() < 0)
        RaiseUpdateFailed(AItem.Name,
                          SystemReason("open", KeptFolderOf(FExePath) + u'/' + AItem.Name, errno));
    FStaging.AddWrittenFile(staged.Path);
    // Left by an earlier revert that was rolled back: the staged name is the update's own.
    if (!FStaging.IsKnownAbsent(staged.Path) && EntryExists(staged.Path) &&
        !IsFolderOrLinkToOne(staged.Path))
        unlink(DiskName(staged.Path).constData());
    // The same file, not a copy: the kept name goes once the revert is committed.
    const QByteArray keptName = "/proc/self/fd/" + QByteArray::number(kept.Get());
    if (linkat(AT_FDCWD, keptName.constData(), AT_FDCWD, DiskName(staged.Path).constData(),
               AT_SYMLINK_FOLLOW) != 0)
        RaiseUpdateFailed(AItem.Name, SystemReason("link", staged.Path, errno));
    if (staged.OwnChange)
        TUpdaterTransaction::GlobalAddChange(staged.Path, actCopy);
}

// Removes AFolder's empty folders, deepest first, and AFolder itself when it ends up empty.
void RemoveEmptyFolders(const QString& AFolder) noexcept
{
    const QStringList children = QDir(AFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot |
                                                         QDir::Hidden | QDir::NoSymLinks);
    for (const QString& child : children)
        RemoveEmptyFolders(AFolder + QLatin1Char('/') + child);
    rmdir(DiskName(AFolder).constData());
}

void TKeptReleaseEngine::RemoveAddedFolders() const noexcept
{
    for (const QString& folder : FAddedFolders)
        RemoveEmptyFolders(folder);
}

} // namespace

bool RequestRevert(const QString& AFolder, const QString& AReason, const QString& AExpectedRelease)
{
    const TFolderLock lock(AFolder, TFolderLock::DefaultWait());
    std::optional<TKeptRelease> kept = ReadKeptRelease(AFolder);
    if (!kept || kept->State == TKeptState::Reverted) {
        WriteBootLog(QStringLiteral("No previous release is kept in %1").arg(AFolder));
        return false;
    }
    if (!AExpectedRelease.isEmpty() && kept->Release != AExpectedRelease) {
        WriteBootLog(QStringLiteral("The kept previous release belongs to another update (%1)")
                         .arg(kept->Release));
        return false;
    }
    if (kept->State == TKeptState::Watching) {
        kept->State = TKeptState::Reverting;
        kept->Reason = AReason;
        WriteKeptRelease(AFolder, *kept);
    }
    return true;
}

bool CompletePendingRevert(const QString& AFolder)
{
    std::optional<TKeptRelease> kept = ReadKeptRelease(AFolder);
    if (!kept || kept->State != TKeptState::Reverting)
        return false;
    WriteBootLog(QStringLiteral("Putting back the previous release (%1): %2")
                     .arg(kept->Release, kept->Reason));
    {
        TKeptReleaseEngine engine(AFolder, *kept);
        engine.Update({});
        engine.RemoveAddedFolders();
    }
    const TFolderLock lock(AFolder, TFolderLock::DefaultWait());
    kept->State = TKeptState::Reverted;
    kept->Changes.clear();
    WriteKeptRelease(AFolder, *kept);
    DiscardIncompleteKeptFolder(AFolder);
    WriteBootLog(QStringLiteral("The previous release was put back"));
    return true;
}

void SettleKeptRelease(const QString& AFolder) noexcept
{
    try {
        if (!EntryExists(KeptFolderOf(AFolder)) && !EntryExists(KeptListOf(AFolder)))
            return;
        std::optional<TKeptRelease> kept;
        {
            const TFolderLock lock(AFolder, TFolderLock::DefaultWait());
            kept = ReadKeptRelease(AFolder);
            if (!kept || kept->State == TKeptState::Reverted) {
                DiscardIncompleteKeptFolder(AFolder);
                return;
            }
        }
        if (kept->State == TKeptState::Reverting)
            CompletePendingRevert(AFolder);
    } catch (const std::exception& e) {
        WriteBootLog(QStringLiteral("The previous release could not be put back: ") +
                     QString::fromUtf8(e.what()));
    }
}
