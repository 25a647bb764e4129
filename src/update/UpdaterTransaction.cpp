#include "update/UpdaterTransaction.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/SafeText.h"
#include "runtime/BootLog.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/FolderSteps.h"
#include "update/TwoPartRun.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <future>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process-wide journal; freed at program end when an update left it behind.
std::unique_ptr<TUpdaterTransaction> GlobalTransaction;

void SetUpChanges(TUpdaterTransaction::TChanges& AList)
{
    AList.SetCaseSensitive(false);
    AList.SetDuplicates(TDuplicates::dupIgnore);
    AList.SetSorted(true);
}

bool IsStagedName(const QString& AFileName)
{
    return AFileName.size() > StagedSuffixLength &&
           (AFileName.endsWith(StagedNewSuffix, Qt::CaseInsensitive) ||
            AFileName.endsWith(StagedDelSuffix, Qt::CaseInsensitive));
}

QString TargetOf(const QString& AStagedName)
{
    return AStagedName.chopped(StagedSuffixLength);
}

using TPlannedChange = TUpdaterTransaction::TPlannedChange;

// AReason is the system's reason (SystemReason), the error's alternative message.
[[noreturn]] void RaiseCopyFailed(const QString& ATarget, const QString& AReason)
{
    const ENError error(QStringLiteral("Не удалось скопировать файл: ") + ATarget, AReason);
    LogError(error);
    throw error;
}

// The failed rename of AFrom, for the error of ATarget's copy (both as a person reads them);
// errno is the rename's.
[[noreturn]] void RaiseRenameFailed(const QString& ATarget, const QString& AFrom)
{
    const int error = errno;
    RaiseCopyFailed(ATarget, SystemReason("rename", AFrom, error));
}

[[noreturn]] void RaiseMoveAsideFailed(const QString& ATarget)
{
    const int error = errno;
    const QString message = QStringLiteral("Не удалось обновить файл: ") + ATarget;
    const QString reason = SystemReason("rename", ATarget, error);
    WriteBootLog(message);
    throw ENError(message, reason);
}

QString FolderOf(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : APath.left(slash);
}

// A ".~del" name that holds something else than the old file (left by someone or something
// earlier) makes room for it.
void RemoveStale(const TFolderSteps& ADisk, const QString& ADeleted, quint64 AOldInode)
{
    const quint64 inode = ADisk.InodeOf(ADeleted);
    if (inode != 0 && inode != AOldInode)
        ADisk.RemoveFile(ADeleted);
}

// Whether a staged copy can be renamed to ATarget: nothing stands there, or (AReplace) what does
// is no folder nor a link to one.
bool CanBeInstalledAt(const QString& ATarget, bool AReplace)
{
    struct stat st = {};
    if (lstat(DiskName(ATarget).constData(), &st) != 0)
        return errno == ENOENT;
    return AReplace && !S_ISDIR(st.st_mode) &&
           !(S_ISLNK(st.st_mode) && IsFolderOrLinkToOne(ATarget));
}

// How InstallChange finds the disk: right after the commit's own checks, or as a killed run
// left it, any part of the plan done already.
enum class TInstallFrom { CheckedPlan, UnknownState };

// Installs one planned copy; nothing when its target holds the new content already. A failure
// raises "Не удалось скопировать файл: " with the target as it was before.
void InstallChange(const TFolderSteps& ADisk, const TPlannedChange& AChange, TInstallFrom AFrom)
{
    const QString& target = AChange.Target;
    const QString staged = target + StagedNewSuffix;
    // Checked a moment ago: the staged file is the planned one and nothing stands at the name
    // (the rename refuses to replace what may have come since).
    if (AFrom == TInstallFrom::CheckedPlan && !AChange.Replace) {
        if (!ADisk.Rename(staged, target))
            RaiseRenameFailed(ADisk.Display(target), ADisk.Display(staged));
        return;
    }
    const QString deleted = target + StagedDelSuffix;
    if (AChange.NewInode != 0 && ADisk.InodeOf(target) == AChange.NewInode) {
        // Swapped already; the old file waits under the staged name for its ".~del" name.
        if (AChange.OldInode != 0 && ADisk.InodeOf(staged) == AChange.OldInode) {
            RemoveStale(ADisk, deleted, AChange.OldInode);
            if (!ADisk.Rename(staged, deleted))
                RaiseRenameFailed(ADisk.Display(target), ADisk.Display(staged));
        }
        return;
    }
    if (AChange.NewInode == 0 || ADisk.InodeOf(staged) != AChange.NewInode)
        RaiseCopyFailed(ADisk.Display(target),
                        QStringLiteral("The staged file \"%1\" is not the one the update wrote.")
                            .arg(ADisk.Display(staged)));
    const bool oldInPlace =
        AChange.Replace && AChange.OldInode != 0 && ADisk.InodeOf(target) == AChange.OldInode;
    if (!oldInPlace) {
        if (!ADisk.Rename(staged, target))
            RaiseRenameFailed(ADisk.Display(target), ADisk.Display(staged));
        return;
    }
    RemoveStale(ADisk, deleted, AChange.OldInode);
    if (ADisk.Exchange(staged, target)) {
        if (!ADisk.Rename(staged, deleted)) {
            const int error = errno;
            ADisk.Exchange(staged, target);
            RaiseCopyFailed(ADisk.Display(target),
                            SystemReason("rename", ADisk.Display(staged), error));
        }
        return;
    }
    // Where the file system cannot swap: the target is missing between the two renames.
    if (!ExchangeUnsupported(errno) || !ADisk.Rename(target, deleted))
        RaiseRenameFailed(ADisk.Display(target), ADisk.Display(target));
    if (!ADisk.Rename(staged, target)) {
        const int error = errno;
        ADisk.Rename(deleted, target);
        RaiseCopyFailed(ADisk.Display(target),
                        SystemReason("rename", ADisk.Display(staged), error));
    }
}

// Moves a file to delete aside; nothing when it is no longer in place.
void MoveAsideChange(const TFolderSteps& ADisk, const TPlannedChange& AChange)
{
    if (AChange.OldInode == 0 || ADisk.InodeOf(AChange.Target) != AChange.OldInode)
        return;
    const QString deleted = AChange.Target + StagedDelSuffix;
    RemoveStale(ADisk, deleted, AChange.OldInode);
    if (!ADisk.Rename(AChange.Target, deleted))
        RaiseMoveAsideFailed(ADisk.Display(AChange.Target));
}

bool InSameFolder(const QString& AFirst, const QString& ASecond)
{
    const qsizetype slash = AFirst.lastIndexOf(QLatin1Char('/'));
    return slash == ASecond.lastIndexOf(QLatin1Char('/')) &&
           QStringView(AFirst).left(slash) == QStringView(ASecond).left(slash);
}

// Where the commit's loops split the first ACount changes of APlan between two threads: at the
// first change of a folder from the middle on, else at the last before it, so that a folder's
// names (which take the folder's lock in turn) stay with one thread. A plan of one change is not
// split.
qsizetype SplitPointOf(const QList<TPlannedChange>& APlan, qsizetype ACount)
{
    if (ACount < 2)
        return 0;
    const auto beginsFolder = [&APlan](qsizetype AIndex) {
        return !InSameFolder(APlan[AIndex - 1].Target, APlan[AIndex].Target);
    };
    const qsizetype middle = ACount / 2;
    for (qsizetype i = middle; i < ACount; ++i) {
        if (beginsFolder(i))
            return i;
    }
    for (qsizetype i = middle - 1; i > 0; --i) {
        if (beginsFolder(i))
            return i;
    }
    return middle;
}

// Runs AStep on each of the first ACount changes of APlan, in two parts (RunInTwoParts); a part
// stops once the other failed.
void ForEachInTwoParts(const QList<TPlannedChange>& APlan, qsizetype ACount,
                       const std::function<void(qsizetype AIndex)>& AStep)
{
    RunInTwoParts(SplitPointOf(APlan, ACount), ACount,
                  [&AStep](qsizetype ABegin, qsizetype AEnd, const TStopFlag& AStop) {
                      for (qsizetype i = ABegin; i < AEnd && !AStop; ++i)
                          AStep(i);
                  });
}

// The inodes of a planned change as the disk shows them now; AFolder for a staged folder.
void ReadInodes(TPlannedChange& AChange, bool AFolder)
{
    const QString& target = AChange.Target;
    // 0 for anything but what was staged: a link or another kind of entry is not installed.
    if (AChange.Copy) {
        const QString staged = target + StagedNewSuffix;
        AChange.NewInode = AFolder ? FolderInode(staged) : RegularFileInode(staged);
    }
    if (!AChange.Copy || AChange.Replace) {
        // The old file in place, or already aside where an earlier step put it.
        AChange.OldInode = EntryExists(target) && !IsFolderOrLinkToOne(target)
                               ? InodeOf(target)
                               : InodeOf(target + StagedDelSuffix);
    }
}

// The folders of the paths APathOf gives for the items of ARange, each once, in the order met.
template <typename TRange, typename TPathOf>
QStringList DistinctFoldersOf(const TRange& ARange, TPathOf APathOf)
{
    QStringList folders;
    QSet<QString> seen;
    for (const auto& item : ARange) {
        const QString folder = FolderOf(APathOf(item));
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    return folders;
}

QStringList TargetFolders(const QList<TPlannedChange>& APlan)
{
    return DistinctFoldersOf(APlan, [](const TPlannedChange& AChange) { return AChange.Target; });
}

qsizetype CopiesIn(const QList<TPlannedChange>& APlan)
{
    return std::count_if(APlan.cbegin(), APlan.cend(),
                         [](const TPlannedChange& AChange) { return AChange.Copy; });
}

// What would fail at a copy's rename fails now, before anything installed is touched.
void CheckCopies(const QList<TPlannedChange>& APlan)
{
    const TPlannedChange* plan = APlan.constData();
    ForEachInTwoParts(APlan, CopiesIn(APlan), [plan](qsizetype AIndex) {
        const TPlannedChange& change = plan[AIndex];
        if (change.NewInode == 0)
            RaiseCopyFailed(change.Target, QStringLiteral("The staged file \"%1\" is missing.")
                                               .arg(change.Target + StagedNewSuffix));
        if (!CanBeInstalledAt(change.Target, change.Replace))
            RaiseCopyFailed(
                change.Target,
                QStringLiteral("A folder or another entry stands at \"%1\".").arg(change.Target));
    });
}

// The commit's plan, checked, and the text of its journal record.
struct TPreparedCommit
{
    QList<TPlannedChange> Plan;
    QByteArray Record;
};

// The names the commit (or its undoing) gave are durable: one folder is flushed itself; several
// are flushed by one flush of each file system that holds them, which costs one journal commit
// of the file system instead of one per folder.
void FlushTargetFolders(const TFolderSteps& ADisk, const QList<TPlannedChange>& APlan)
{
    ADisk.FlushFolders(TargetFolders(APlan));
}

void FlushTargetFoldersQuietly(const TFolderSteps& ADisk, const QList<TPlannedChange>& APlan)
{
    try {
        FlushTargetFolders(ADisk, APlan);
    } catch (const ELinkOnPath&) {
        throw;
    } catch (const std::exception& e) {
        LogError(e);
    }
}

// Removes the old files the commit moved aside; false when one of them stays (written to the
// boot log).
bool RemoveOldFiles(const TFolderSteps& ADisk, const QList<TPlannedChange>& APlan)
{
    std::atomic<bool> removed = true;
    ForEachInTwoParts(APlan, APlan.size(), [&ADisk, &APlan, &removed](qsizetype AIndex) {
        const TPlannedChange& change = APlan[AIndex];
        const QString deleted = change.Target + StagedDelSuffix;
        if (change.OldInode == 0 || ADisk.InodeOf(deleted) != change.OldInode)
            return;
        try {
            ADisk.RemoveFile(deleted);
        } catch (const ELinkOnPath&) {
            throw;
        } catch (const std::exception& e) {
            LogError(e);
            removed = false;
            return;
        }
        if (ADisk.Exists(deleted)) {
            WriteBootLog(QStringLiteral("Cannot remove \"%1\"")
                             .arg(EscapeControlCharacters(ADisk.Display(deleted))));
            removed = false;
        }
    });
    return removed;
}

// Puts the old file of one planned change back where the disk shows it elsewhere; never replaces
// a file and never raises for a file-system failure.
void UndoChange(const TFolderSteps& ADisk, const TPlannedChange& AChange)
{
    const QString& target = AChange.Target;
    const QString staged = target + StagedNewSuffix;
    const QString deleted = target + StagedDelSuffix;
    const bool hasOld = AChange.OldInode != 0 && (AChange.Replace || !AChange.Copy);
    if (AChange.Copy && AChange.NewInode != 0 && ADisk.InodeOf(target) == AChange.NewInode) {
        if (!hasOld) {
            if (!ADisk.Exists(staged))
                ADisk.Rename(target, staged);
            return;
        }
        if (ADisk.InodeOf(staged) == AChange.OldInode) {
            ADisk.Exchange(staged, target);
            return;
        }
        // The old file is gone for good: the new one is all the target has left.
        if (ADisk.InodeOf(deleted) != AChange.OldInode || ADisk.Exists(staged))
            return;
        if (ADisk.Exchange(deleted, target)) {
            ADisk.Rename(deleted, staged);
        } else if (ExchangeUnsupported(errno)) {
            if (ADisk.Rename(target, staged))
                ADisk.Rename(deleted, target);
        }
        return;
    }
    if (hasOld && !ADisk.Exists(target) && ADisk.InodeOf(deleted) == AChange.OldInode)
        ADisk.Rename(deleted, target);
}

// The temporary files a killed copy to AStaged of an earlier version may have left beside it
// ("." + the name cut to 200 characters + "." + six characters); copies are now written under
// the staged name itself. AListings keeps each folder's hidden names.
QStringList CopyLeftoversOf(const TFolderSteps& ADisk, const QString& AStaged,
                            QHash<QString, QStringList>& AListings)
{
    const qsizetype slash = AStaged.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : AStaged.left(slash);
    auto listing = AListings.find(folder);
    if (listing == AListings.end())
        listing = AListings.insert(folder, ADisk.HiddenFileNames(folder));
    const QString prefix = QLatin1Char('.') +
                           AStaged.mid(AStaged.lastIndexOf(QLatin1Char('/')) + 1).left(200) +
                           QLatin1Char('.');
    QStringList leftovers;
    for (const QString& name : std::as_const(*listing)) {
        if (name.size() == prefix.size() + 6 && name.startsWith(prefix))
            leftovers.append(folder.isEmpty() ? name : folder + QLatin1Char('/') + name);
    }
    return leftovers;
}

// Every name the record leads recovery to, looked at once before anything is done: a link on
// the way to one of them raises ELinkOnPath while nothing is touched yet.
void CheckPathsOf(const TFolderSteps& ADisk, const TJournalRecord& ARecord)
{
    for (const TPlannedChange& change : ARecord.Changes) {
        ADisk.InodeOf(change.Target);
        ADisk.InodeOf(change.Target + StagedNewSuffix);
        ADisk.InodeOf(change.Target + StagedDelSuffix);
    }
    for (const QString& staged : ARecord.StagedFiles)
        ADisk.InodeOf(staged);
    for (const QString& folder : ARecord.CreatedFolders)
        ADisk.InodeOf(folder);
}

} // namespace

void DeleteFileForced(const QString& AFileName)
{
    TFolderSteps().RemoveFile(AFileName);
}

TUpdaterTransaction::TUpdaterTransaction()
{
    SetUpChanges(FChangesList);
    SetUpChanges(FCommitedChanges);
}

TUpdaterTransaction::~TUpdaterTransaction() = default;

void TUpdaterTransaction::AddChange(const QString& AFileName, TActionUpdate AAction)
{
    const QString name = NativePath(AFileName);
    if (!IsStagedName(name))
        throw Exception(QStringLiteral("Not a staged file name: \"%1\"").arg(AFileName));
    FChangesList.AddData(name, std::make_unique<TActionUpdate>(AAction));
}

QList<TUpdaterTransaction::TPlannedChange> TUpdaterTransaction::BuildPlan() const
{
    QList<TPlannedChange> copies;
    QList<TPlannedChange> deletions;
    // By index of the plan, whose copies come first.
    std::vector<char> folders;
    for (const auto& change : FChangesList) {
        TPlannedChange planned;
        planned.Target = TargetOf(change.Key);
        if (*change.Data != actDelete) {
            planned.Copy = true;
            planned.Replace = IsRecordedDelete(planned.Target + StagedDelSuffix);
            folders.push_back(*change.Data == actCopyFolder);
        } else if (FChangesList.IndexOf(planned.Target + StagedNewSuffix) >= 0) {
            continue; // the old file of a replacement: planned with its copy
        }
        (planned.Copy ? copies : deletions).append(planned);
    }
    QList<TPlannedChange> plan = copies + deletions;
    TPlannedChange* changes = plan.data();
    ForEachInTwoParts(plan, plan.size(), [changes, &folders](qsizetype AIndex) {
        ReadInodes(changes[AIndex], size_t(AIndex) < folders.size() && folders[size_t(AIndex)]);
    });
    return plan;
}

TJournalRecord TUpdaterTransaction::RecordOf(const QList<TPlannedChange>& APlan,
                                             TJournalPhase APhase) const
{
    TJournalRecord record;
    record.Phase = APhase;
    for (TPlannedChange change : APlan) {
        change.Target = FJournal->Relative(change.Target);
        record.Changes.append(change);
    }
    record.StagedFiles = FJournal->StagedFiles();
    record.CreatedFolders = FJournal->CreatedFolders();
    return record;
}

// The order: plan and check (beside the flush of the staged contents), make the plan durable
// (phase "commit"), rename, flush the folders that received a name, and only then remove the old
// files. Once the folders are
// flushed the update is done and a later start finishes it; before, a later start undoes it.
// The journal is left as it is: a failed commit is followed by RollbackChanges.
void TUpdaterTransaction::CommitChanges()
{
    // The plan, its checks and the journal's record are lookups and formatting: they run beside
    // the flush, which mostly waits for the disk. Nothing is written before the flush has ended.
    // (Where no thread can be started, std::async runs them at get(), after the flush.)
    auto preparing = std::async(std::launch::async | std::launch::deferred, [this] {
        TPreparedCommit prepared;
        prepared.Plan = BuildPlan();
        CheckCopies(prepared.Plan);
        if (FJournal)
            prepared.Record =
                TUpdateJournal::Format(RecordOf(prepared.Plan, TJournalPhase::Commit));
        return prepared;
    });
    if (FJournal) {
        // Every staged content and the journal's plan are durable before the first rename: one
        // flush per file system is far cheaper than one per file, and a folder of the program
        // folder may be another file system mounted there.
        QStringList folders{FJournal->Folder()};
        for (const QString& folder : DistinctFoldersOf(
                 FChangesList, [](const auto& AChange) -> const QString& { return AChange.Key; })) {
            if (!folders.contains(folder))
                folders.append(folder);
        }
        FlushFileSystemsOf(folders);
    }
    TPreparedCommit prepared = preparing.get();
    FPlan = std::move(prepared.Plan);
    if (FJournal)
        FJournal->WriteText(prepared.Record);
    const TPlannedChange* plan = FPlan.constData();
    const qsizetype copies = CopiesIn(FPlan);
    const TFolderSteps disk;
    FCommitBegun = true;
    // The copies come first in the plan. Both parts stop once one failed; what was installed
    // by then is recorded for the rollback either way.
    std::vector<char> installed(size_t(copies), 0);
    std::exception_ptr failure;
    try {
        ForEachInTwoParts(FPlan, copies, [plan, &installed, &disk](qsizetype AIndex) {
            InstallChange(disk, plan[AIndex], TInstallFrom::CheckedPlan);
            installed[size_t(AIndex)] = 1;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    for (qsizetype i = 0; i < copies; ++i) {
        if (installed[size_t(i)])
            FCommitedChanges.AddData(plan[i].Target, std::make_unique<TActionUpdate>(actCopy));
    }
    if (failure)
        std::rethrow_exception(failure);
    for (qsizetype i = copies; i < FPlan.size(); ++i)
        MoveAsideChange(disk, plan[i]);
    if (FJournal)
        FlushTargetFolders(disk, FPlan);
    FKeepJournal = FKeptFolder.isEmpty() ? !RemoveOldFiles(disk, FPlan) : !KeepOldFiles(disk);
}

void TUpdaterTransaction::KeepOldFilesIn(const QString& AKeptFolder)
{
    FKeptFolder = NativePath(AKeptFolder);
}

// One old file after the other: a rename each, cheap beside the flush that follows. A file that
// cannot be moved (a folder of the program folder on another file system, say) is removed as
// without keeping, and the kept folder is then incomplete.
bool TUpdaterTransaction::KeepOldFiles(const TFolderSteps& ADisk)
{
    FKeptChanges.clear();
    FKeptEveryOldFile = FJournal != nullptr;
    QStringList keptFolders;
    QSet<QString> madeFolders;
    for (const TPlannedChange& change : std::as_const(FPlan)) {
        const bool hasOld = change.OldInode != 0 && (change.Replace || !change.Copy);
        TKeptChange kept{FJournal ? FJournal->Relative(change.Target) : change.Target, false};
        const QString deleted = change.Target + StagedDelSuffix;
        if (hasOld && ADisk.InodeOf(deleted) == change.OldInode && FKeptEveryOldFile) {
            const QString destination = FKeptFolder + QLatin1Char('/') + kept.Target;
            const QString folder = FolderOf(destination);
            const bool made = madeFolders.contains(folder) || QDir().mkpath(folder);
            if (made && ADisk.Rename(deleted, destination)) {
                kept.Kept = true;
                if (!madeFolders.contains(folder)) {
                    madeFolders.insert(folder);
                    keptFolders.append(folder);
                }
            } else {
                WriteBootLog(QStringLiteral("The previous release is not kept: ") +
                             SystemReason("rename", deleted, errno));
                FKeptEveryOldFile = false;
            }
        } else if (hasOld) {
            FKeptEveryOldFile = false;
        }
        FKeptChanges.append(kept);
    }
    if (FKeptEveryOldFile && !keptFolders.isEmpty()) {
        try {
            ADisk.FlushFolders(keptFolders);
        } catch (const std::exception& e) {
            LogError(e);
            FKeptEveryOldFile = false;
        }
    }
    // What could not be kept goes as it would without keeping.
    return FKeptEveryOldFile || RemoveOldFiles(ADisk, FPlan);
}

// The phase turns to "rollback" before anything is undone, so that a kill during the undoing is
// undone too, never rolled forward.
void TUpdaterTransaction::RollbackChanges()
{
    if (FJournal && FCommitBegun) {
        try {
            FJournal->Write(RecordOf(FPlan, TJournalPhase::Rollback));
        } catch (const std::exception& e) {
            LogError(e);
        }
    }
    for (const auto& committed : FCommitedChanges) {
        const QString& target = committed.Key;
        const QString deleted = target + StagedDelSuffix;
        const QString staged = target + StagedNewSuffix;
        const bool hasOldFile = IsRecordedDelete(deleted);
        // The old content is gone for good: the installed file is all the target has left.
        if (hasOldFile && !EntryExists(deleted))
            continue;
        if (!hasOldFile) {
            if (EntryExists(target))
                RenameFile(target, staged);
            continue;
        }
        // The old file comes back in one step where it can; the new one goes to its staged name
        // unless that name is taken meanwhile.
        if (EntryExists(staged))
            continue;
        if (ExchangeFiles(deleted, target)) {
            RenameFile(deleted, staged);
        } else if (ExchangeUnsupported(errno) || !EntryExists(target)) {
            if (EntryExists(target))
                RenameFile(target, staged);
            RenameFile(deleted, target);
        }
    }
    // The ".~del" files of targets that were not installed: staged replacements whose install
    // never came, and plain deletions. Those restored above fail here, being gone.
    for (const auto& change : FChangesList) {
        if (*change.Data == actDelete && EntryExists(change.Key))
            RenameFile(change.Key, TargetOf(change.Key));
    }
    if (FJournal && FCommitBegun)
        FlushTargetFoldersQuietly(TFolderSteps(), FPlan);
}

void TUpdaterTransaction::UseJournal(const QString& AFolder)
{
    FJournal = std::make_unique<TUpdateJournal>(AFolder);
    FJournal->BeginStaging();
}

void TUpdaterTransaction::NoteStagedFile(const QString& APath)
{
    if (FJournal)
        FJournal->NoteStagedFile(APath);
}

void TUpdaterTransaction::NoteCreatedFolder(const QString& APath)
{
    if (FJournal)
        FJournal->NoteCreatedFolder(APath);
}

void TUpdaterTransaction::EndJournal() noexcept
{
    if (!FJournal)
        return;
    // A ".~del" file the commit could not remove: the next start finishes the clean-up.
    if (FKeepJournal) {
        FJournal.reset();
        return;
    }
    try {
        FJournal->Remove();
    } catch (const std::exception& e) {
        LogError(e);
    }
    FJournal.reset();
}

void TUpdaterTransaction::CheckJournalPaths(const TUpdateJournal& AJournal,
                                            const TJournalRecord& ARecord)
{
    CheckPathsOf(TFolderSteps::Beneath(AJournal.Folder()), ARecord);
}

void TUpdaterTransaction::RollForward(const TUpdateJournal& AJournal, const TJournalRecord& ARecord)
{
    const TFolderSteps disk = TFolderSteps::Beneath(AJournal.Folder());
    CheckPathsOf(disk, ARecord);
    for (const TPlannedChange& change : ARecord.Changes) {
        if (change.Copy)
            InstallChange(disk, change, TInstallFrom::UnknownState);
        else
            MoveAsideChange(disk, change);
    }
    FlushTargetFolders(disk, ARecord.Changes);
}

bool TUpdaterTransaction::RemoveOldFilesOf(const TUpdateJournal& AJournal,
                                           const TJournalRecord& ARecord)
{
    const TFolderSteps disk = TFolderSteps::Beneath(AJournal.Folder());
    CheckPathsOf(disk, ARecord);
    return RemoveOldFiles(disk, ARecord.Changes);
}

void TUpdaterTransaction::RollBack(const TUpdateJournal& AJournal, const TJournalRecord& ARecord)
{
    const TFolderSteps disk = TFolderSteps::Beneath(AJournal.Folder());
    CheckPathsOf(disk, ARecord);
    QList<TPlannedChange> plan = ARecord.Changes;
    std::reverse(plan.begin(), plan.end());
    for (const TPlannedChange& change : std::as_const(plan))
        UndoChange(disk, change);
    FlushTargetFoldersQuietly(disk, plan);
    QHash<QString, QStringList> listings;
    for (const QString& staged : ARecord.StagedFiles) {
        QStringList leftovers = CopyLeftoversOf(disk, staged, listings);
        leftovers.prepend(staged);
        for (const QString& file : std::as_const(leftovers)) {
            try {
                if (disk.Exists(file) && !disk.IsFolder(file))
                    disk.RemoveFile(file);
            } catch (const ELinkOnPath&) {
                throw;
            } catch (...) {
                // What cannot be removed stays as an unused staged name.
            }
        }
    }
    for (auto it = ARecord.CreatedFolders.crbegin(); it != ARecord.CreatedFolders.crend(); ++it)
        disk.RemoveEmptyFolder(*it);
}

bool TUpdaterTransaction::IsRecordedDelete(const QString& AFileName) const
{
    const int index = FChangesList.IndexOf(AFileName);
    return index >= 0 && *FChangesList.GetData(index) == actDelete;
}

void TUpdaterTransaction::GlobalInitInstance()
{
    GlobalTransaction.reset();
    GlobalTransaction = std::make_unique<TUpdaterTransaction>();
}

void TUpdaterTransaction::GlobalFreeInstance()
{
    GlobalTransaction.reset();
}

void TUpdaterTransaction::GlobalAddChange(const QString& AFileName, TActionUpdate AAction)
{
    if (GlobalTransaction)
        GlobalTransaction->AddChange(AFileName, AAction);
}

void TUpdaterTransaction::GlobalCommitChanges()
{
    GlobalInstance().CommitChanges();
}

void TUpdaterTransaction::GlobalRollbackChanges()
{
    GlobalInstance().RollbackChanges();
}

TUpdaterTransaction& TUpdaterTransaction::GlobalInstance()
{
    if (!GlobalTransaction)
        GlobalTransaction = std::make_unique<TUpdaterTransaction>();
    return *GlobalTransaction;
}

bool TUpdaterTransaction::HasGlobalInstance()
{
    return GlobalTransaction != nullptr;
}

void TUpdaterTransaction::GlobalNoteStagedFile(const QString& APath)
{
    if (GlobalTransaction)
        GlobalTransaction->NoteStagedFile(APath);
}

void TUpdaterTransaction::GlobalNoteCreatedFolder(const QString& APath)
{
    if (GlobalTransaction)
        GlobalTransaction->NoteCreatedFolder(APath);
}
