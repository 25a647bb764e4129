#include "update/UpdaterTransaction.h"

#include "app/BootLog.h"
#include "common/Exceptions.h"
#include "ui/NError.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"

#include <QFile>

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

} // namespace

void DeleteFileForced(const QString& AFileName)
{
    const QByteArray name = QFile::encodeName(NativePath(AFileName));
    struct stat st = {};
    if (lstat(name.constData(), &st) != 0)
        RaiseLastOSError();
    // Only a regular file has attributes to clear: a link has no mode of its own, and a folder
    // given the mode of a file would lose its search permission.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 && !MakeFileWritable(AFileName))
        RaiseLastOSError();
    unlink(name.constData());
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

void TUpdaterTransaction::CommitChanges()
{
    for (const auto& change : FChangesList) {
        if (*change.Data != actCopy)
            continue;
        const QString target = TargetOf(change.Key);
        if (!RenameFile(change.Key, target)) {
            const ENError error(QStringLiteral("Не удалось скопировать файл: ") + target, -1);
            LogError(error);
            throw error;
        }
        FCommitedChanges.AddData(target, std::make_unique<TActionUpdate>(actCopy));
    }
    for (const auto& change : FChangesList) {
        if (*change.Data == actDelete)
            DeleteFileForced(change.Key);
    }
}

void TUpdaterTransaction::RollbackChanges()
{
    for (const auto& committed : FCommitedChanges) {
        const QString& target = committed.Key;
        const QString deleted = target + StagedDelSuffix;
        const bool hasOldFile = IsRecordedDelete(deleted);
        // The old content is gone for good: the installed file is all the target has left.
        if (hasOldFile && !EntryExists(deleted))
            continue;
        if (EntryExists(target))
            RenameFile(target, target + StagedNewSuffix);
        if (hasOldFile)
            RenameFile(deleted, target);
    }
    // The ".~del" files of targets that were not installed: staged replacements whose install
    // never came, and plain deletions. Those restored above fail here, being gone.
    for (const auto& change : FChangesList) {
        if (*change.Data == actDelete && EntryExists(change.Key))
            RenameFile(change.Key, TargetOf(change.Key));
    }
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
