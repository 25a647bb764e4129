#pragma once

// The scope of one update run's transaction: the constructor takes the program folder's lock,
// recovers an interrupted run and starts the process-wide transaction with its journal; without
// a successful Commit the scope's end rolls back and removes what the run staged. In every case
// the journal is ended, the transaction freed and the lock let go. One object per run, on the
// thread that runs the update.

#include <QString>
#include <memory>

class TFolderLock;
class TUpdateStaging;

// Raises the silent abort (EAbort, logged) when the session ends (SIGTERM, SIGHUP), so that the
// run rolls back. Called before each file and download part, never in the commit: a commit that
// has begun finishes.
void StopUpdateIfSessionEnds();

class TUpdateRun final
{
public:
    // Raises what TFolderLock raises (another updater keeps the folder), EJournalRefused when the
    // journal of an interrupted run is refused (left in place), ENError "Не удалось обновить
    // файл: " + the journal's path when recovery left a journal it could not settle, and EOSError
    // when the journal cannot be started; nothing is changed then.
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
