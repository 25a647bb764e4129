#include "update/UpdateRecovery.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "update/FileOperations.h"
#include "update/FolderLock.h"
#include "update/FolderSteps.h"
#include "update/UpdateJournal.h"
#include "update/UpdaterTransaction.h"

#include <optional>

namespace {

TRecoveryResult RollBackAndLog(const TUpdateJournal& AJournal, const TJournalRecord& ARecord)
{
    TUpdaterTransaction::RollBack(AJournal, ARecord);
    WriteBootLog(QStringLiteral("Recovery: the interrupted update was rolled back (%1 staged "
                                "files removed)")
                     .arg(ARecord.StagedFiles.size()));
    return TRecoveryResult::rcRolledBack;
}

// A journal that is never followed stays where it is for an administrator; the reason goes to
// the boot log and to AReason.
TRecoveryResult Refuse(const QString& AFolder, const Exception& AError, QString* AReason)
{
    const QString reason =
        QStringLiteral("Recovery refused: %1. The update journal is left in \"%2\" for an "
                       "administrator; nothing behind it was touched.")
            .arg(AError.Message(), AFolder);
    WriteBootLog(reason);
    if (AReason)
        *AReason = reason;
    return TRecoveryResult::rcRefused;
}

} // namespace

TRecoveryResult RecoverInterruptedUpdateLocked(const QString& AFolder, QString* AReason) noexcept
{
    try {
        TUpdateJournal journal(AFolder);
        TJournalRecord record;
        if (!journal.Read(record)) {
            // A durable write that never reached its rename leaves only the temporary name.
            if (EntryExists(journal.Folder() + JournalTemporaryName))
                journal.Remove();
            return TRecoveryResult::rcNothing;
        }
        TUpdaterTransaction::CheckJournalPaths(journal, record);
        TRecoveryResult result = TRecoveryResult::rcRolledForward;
        if (record.Phase == TJournalPhase::Commit) {
            WriteBootLog(QStringLiteral("Recovery: completing the interrupted update (%1 changes)")
                             .arg(record.Changes.size()));
            try {
                TUpdaterTransaction::RollForward(journal, record);
            } catch (const ELinkOnPath&) {
                throw;
            } catch (const Exception& e) {
                LogError(e);
                // What can no longer be completed is undone; the record says so first, so that a
                // kill now is undone too.
                record.Phase = TJournalPhase::Rollback;
                journal.Write(record);
                result = RollBackAndLog(journal, record);
            }
            if (result == TRecoveryResult::rcRolledForward) {
                if (!TUpdaterTransaction::RemoveOldFilesOf(journal, record))
                    return TRecoveryResult::rcPostponed;
                WriteBootLog(QStringLiteral("Recovery: the interrupted update was completed"));
            }
        } else {
            WriteBootLog(QStringLiteral("Recovery: rolling back the interrupted update"));
            result = RollBackAndLog(journal, record);
        }
        journal.Remove();
        return result;
    } catch (const EJournalRefused& e) {
        return Refuse(AFolder, e, AReason);
    } catch (const ELinkOnPath& e) {
        return Refuse(AFolder, e, AReason);
    } catch (const std::exception& e) {
        WriteBootLog(QStringLiteral("Recovery postponed: ") + QString::fromUtf8(e.what()));
        return TRecoveryResult::rcPostponed;
    }
}

TRecoveryResult RecoverInterruptedUpdate(const QString& AFolder, QString* AReason) noexcept
{
    try {
        const TUpdateJournal journal(AFolder);
        // A lock file a killed run left is removed by the lock's next holder.
        if (!journal.Exists() && !EntryExists(journal.Folder() + JournalTemporaryName) &&
            !EntryExists(journal.Folder() + FolderLockFileName))
            return TRecoveryResult::rcNothing;
        const TFolderLock lock(AFolder, TFolderLock::DefaultWait());
        return RecoverInterruptedUpdateLocked(AFolder, AReason);
    } catch (const std::exception& e) {
        // Another updater works in the folder: the journal is its own.
        WriteBootLog(QStringLiteral("Recovery postponed: ") + QString::fromUtf8(e.what()));
        return TRecoveryResult::rcPostponed;
    }
}
