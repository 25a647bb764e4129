#pragma once

// What a start of the updater does with an update that was interrupted (killed, a power loss)
// in the program folder: it reads the run's journal (UpdateJournal.h) and
//   - undoes a run that was staging or rolling back: the installed files that changed go back,
//     the staged files and the folders made for them are removed, nothing else is touched;
//   - completes a run that was committing (all new content was durable by then): the remaining
//     renames, the folders flushed, the old ".~del" files removed; a change that can no longer
//     be completed turns it into an undo.
// Then the journal is removed. Each step does only what is still to do, so a kill during the
// recovery is recovered by the next start. Boot log lines say what was done.
//
// Main thread; the program folder's lock (FolderLock.h) is held meanwhile.

#include <QString>

enum class TRecoveryResult {
    rcNothing,       // no journal
    rcRolledBack,    // an interrupted run was undone
    rcRolledForward, // an interrupted commit was completed
    rcPostponed      // another updater holds the folder, or the journal cannot be read or
                     // its clean-up could not be finished: left for a later start
};

// Takes the folder's lock (waiting TFolderLock::DefaultWait()) and recovers. Never raises: what
// fails is written to the boot log and left for a later start.
TRecoveryResult RecoverInterruptedUpdate(const QString& AFolder) noexcept;

// The same for a caller that holds the folder's lock.
TRecoveryResult RecoverInterruptedUpdateLocked(const QString& AFolder) noexcept;
