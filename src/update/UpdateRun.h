#pragma once

// The scope of one update run's transaction, shared by the update engines.
//
// The constructor takes the program folder's lock (FolderLock.h), finishes or undoes what an
// interrupted run left there (UpdateRecovery.h), and starts the process-wide transaction
// (TUpdaterTransaction::GlobalInitInstance) with its durable journal in the folder. The engine
// then stages its changes (noting its files and folders through AStaging) and calls Commit. When
// the scope ends without a successful Commit (an error on its way out), the transaction is
// rolled back and what the run staged is removed. In every case the journal is ended, the
// instance freed and the lock let go.
//
// One object per run, on the thread that runs the update.

#include <QString>
#include <memory>

class TFolderLock;
class TUpdateStaging;

// The end of the session (SIGTERM, SIGHUP; IsSessionEnding) stops a run at the next file or
// download part: "Update stopped: the session ends" goes to the boot log and the silent abort
// (EAbort) is raised, so that the run's scope rolls back what was staged. The engines call it
// before each file and each part; the commit never does, so a commit that has begun finishes.
void StopUpdateIfSessionEnds();

class TUpdateRun final
{
public:
    // Raises what TFolderLock raises (another updater keeps the folder) and EOSError when the
    // journal cannot be started; nothing is changed then.
    TUpdateRun(const QString& AFolder, TUpdateStaging& AStaging);
    ~TUpdateRun();
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    // GlobalCommitChanges. When it raises, the scope's end rolls back.
    void Commit();

private:
    TUpdateStaging& FStaging;
    std::unique_ptr<TFolderLock> FLock;
    bool FCommitted = false;
};
