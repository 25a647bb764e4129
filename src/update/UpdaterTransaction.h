#pragma once

// The journal of the changes an update stages in the client's folder, and its commit and
// rollback.
//
// No file is overwritten or deleted in place while an update runs. For a target file X the
// update renames the old file to X + ".~del" and writes the new content to X + ".~new", and
// records each staged name here. The commit installs every ".~new" file under its target's name
// and then deletes every ".~del" file; the rollback moves installed files back to their ".~new"
// names and puts the ".~del" files back under their own names. Both staging suffixes are five
// characters long, and a target is its staged name less the last five characters.
//
// One process-wide instance serves the update engines: GlobalInitInstance before staging,
// GlobalAddChange for each staged file, GlobalCommitChanges, GlobalRollbackChanges when staging
// or the commit raised (then the error is raised again), GlobalFreeInstance in every case.
//
// Paths are native disk paths; "\" is taken as a separator and turned into "/" when a name is
// recorded. Used on one thread only (the thread that runs the update); there is no lock.

#include "common/StringList.h"

#include <QLatin1String>
#include <QString>
#include <memory>

// Suffix of a target's staged new content.
inline constexpr QLatin1String StagedNewSuffix(".~new");
// Suffix of a target's previous content, renamed aside.
inline constexpr QLatin1String StagedDelSuffix(".~del");
inline constexpr int StagedSuffixLength = 5;

enum TActionUpdate : int {
    actCopy = 0,  // the entry names a ".~new" file that is to become its target
    actDelete = 1 // the entry names a ".~del" file that is to disappear
};

// Removes a file even when it is read-only: a regular file without the owner write bit first
// gets the mode owner read/write (the attributes "archive only"), then the name is removed. A
// link is removed itself; a folder keeps its mode and is not removed. Raises EOSError when the
// file cannot be found (also when it is missing) or its mode cannot be set; whether the removal
// itself succeeded is not checked.
void DeleteFileForced(const QString& AFileName);

class TUpdaterTransaction final
{
public:
    // Both lists are sorted, compare names case-insensitively and ignore a name already present.
    using TChanges = TStringList<TActionUpdate>;

    TUpdaterTransaction();
    // Frees the journal; nothing on disk is touched.
    ~TUpdaterTransaction();
    TUpdaterTransaction(const TUpdaterTransaction&) = delete;
    TUpdaterTransaction& operator=(const TUpdaterTransaction&) = delete;

    // Records a staged file name with its action. A name already recorded (in any letter case)
    // keeps its first action. Raises Exception when the name does not end with ".~new" or
    // ".~del" after at least one character of its own: the target is found by cutting the suffix
    // off, and anything else would name an unrelated file.
    void AddChange(const QString& AFileName, TActionUpdate AAction);

    // Installs, then deletes, in the journal's sorted order:
    // 1. each actCopy entry is renamed to its target, which must not exist; on the first failure
    //    raises ENError (code -1) "Не удалось скопировать файл: " + target, after writing it to
    //    the boot log, and stops; each installed target goes into CommitedChanges();
    // 2. each actDelete entry is removed with DeleteFileForced, whose EOSError stops the commit.
    // The journal stays as it is: a failed commit is followed by RollbackChanges.
    void CommitChanges();

    // Undoes what the commit and the staging did, as far as the disk allows:
    // 1. each installed target X goes back to X + ".~new", and X + ".~del", when recorded, back to
    //    X; but when X + ".~del" was recorded and no longer exists (a delete phase that failed
    //    part-way had already removed it), X keeps its installed file, so that no target is left
    //    without a file under its own name;
    // 2. each actDelete entry still on disk is renamed to its target.
    // No rename replaces an existing file. Failed renames are ignored; ".~new" files that were
    // never installed stay on disk. Never raises for a file-system failure.
    void RollbackChanges();

    const TChanges& ChangesList() const { return FChangesList; }
    const TChanges& CommitedChanges() const { return FCommitedChanges; }

    // Frees the current instance, if any, and creates a new, empty one.
    static void GlobalInitInstance();
    // Frees the instance and forgets it; nothing on disk is touched.
    static void GlobalFreeInstance();
    // AddChange on the instance; without an instance nothing is recorded (and nothing raised).
    static void GlobalAddChange(const QString& AFileName, TActionUpdate AAction);
    // CommitChanges / RollbackChanges on GlobalInstance().
    static void GlobalCommitChanges();
    static void GlobalRollbackChanges();
    // The instance, created empty when there is none.
    static TUpdaterTransaction& GlobalInstance();
    static bool HasGlobalInstance();

private:
    // Whether the journal records AFileName with actDelete.
    bool IsRecordedDelete(const QString& AFileName) const;

    TChanges FChangesList;
    TChanges FCommitedChanges;
};
