#pragma once

// What a start of the updater does with an update interrupted in the program folder (killed, a
// power loss), by its journal (UpdateJournal.h): a run that was staging or rolling back is
// undone; a run that was committing is completed (or undone when a change can no longer be
// completed); then the journal is removed. Each step does only what is still to do, so a kill
// during recovery is recovered by the next start. Main thread; the folder's lock is held.

#include <QString>

enum class TRecoveryResult {
    rcNothing,       // no journal
    rcRolledBack,    // an interrupted run was undone
    rcRolledForward, // an interrupted commit was completed
    rcPostponed,     // another updater holds the folder, or the journal cannot be read or
                     // its clean-up could not be finished: left for a later start
    rcRefused        // the journal is never followed (EJournalRefused), or a link is on the way
                     // to a name it gives (ELinkOnPath): left where it is, nothing behind the
                     // link touched; no update may run in the folder
};

// Takes the folder's lock (waiting TFolderLock::DefaultWait()) and recovers. Never raises: what
// fails is written to the boot log and left for a later start; for rcRefused the boot log's line
// is also given in AReason.
TRecoveryResult RecoverInterruptedUpdate(const QString& AFolder,
                                         QString* AReason = nullptr) noexcept;

// The same for a caller that holds the folder's lock.
TRecoveryResult RecoverInterruptedUpdateLocked(const QString& AFolder,
                                               QString* AReason = nullptr) noexcept;
