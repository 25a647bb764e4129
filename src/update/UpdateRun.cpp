#include "update/UpdateRun.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "runtime/SessionEndHandler.h"
#include "update/FolderLock.h"
#include "update/UpdateJournal.h"
#include "update/UpdateRecovery.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterTransaction.h"

TUpdateRun::TUpdateRun(const QString& AFolder, TUpdateStaging& AStaging) : FStaging(AStaging)
{
    FLock = std::make_unique<TFolderLock>(AFolder, TFolderLock::DefaultWait());
    QString refusal;
    const TRecoveryResult recovered = RecoverInterruptedUpdateLocked(AFolder, &refusal);
    // A refused journal stays for an administrator: a new run would replace it.
    if (recovered == TRecoveryResult::rcRefused)
        throw EJournalRefused(refusal);
    // A journal that recovery could not settle still describes the folder: a new journal would
    // throw that record away and leave the folder half old, half new for good.
    if (recovered == TRecoveryResult::rcPostponed) {
        const TUpdateJournal journal(AFolder);
        RaiseUpdateFailed(journal.FilePath(),
                          QStringLiteral("The journal of an interrupted update could not be "
                                         "settled (the boot log says why); it is left as it is "
                                         "for an administrator."));
    }
    TUpdaterTransaction::GlobalInitInstance();
    try {
        TUpdaterTransaction::GlobalInstance().UseJournal(AFolder);
    } catch (...) {
        TUpdaterTransaction::GlobalFreeInstance();
        throw;
    }
}

TUpdateRun::~TUpdateRun()
{
    if (TUpdaterTransaction::HasGlobalInstance()) {
        TUpdaterTransaction& transaction = TUpdaterTransaction::GlobalInstance();
        if (!FCommitted) {
            transaction.RollbackChanges();
            FStaging.RemoveStagedFiles();
        }
        transaction.EndJournal();
    }
    TUpdaterTransaction::GlobalFreeInstance();
}

void TUpdateRun::Commit()
{
    TUpdaterTransaction::GlobalCommitChanges();
    FCommitted = true;
}

void StopUpdateIfSessionEnds()
{
    if (!IsSessionEnding())
        return;
    WriteBootLog(QStringLiteral("Update stopped: the session ends"));
    Abort();
}
