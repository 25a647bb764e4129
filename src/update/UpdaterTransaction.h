#pragma once

// The journal of the changes an update stages in the client's folder, and its commit and
// rollback.
//
// No installed file is touched before the commit. For a target file X the update writes the new
// content to X + ".~new" and records that name with actCopy; a file to be replaced or deleted is
// recorded under its ".~del" name with actDelete (MoveAside), while it stays where it is. The
// commit installs every ".~new" file under its target's name, moving the old file to ".~del" in
// the same step, then moves the files to delete aside, and then deletes every ".~del" file; the
// rollback moves installed files back to their ".~new" names and puts the ".~del" files back
// under their own names. Both staging suffixes are five characters long, and a target is its
// staged name less the last five characters.
//
// Durability (UseJournal): the run keeps a journal in the program folder (UpdateJournal.h). The
// staged files and folders are noted in it before they are made; before the first rename of the
// commit the staged contents are flushed and the planned changes written durably with the phase
// "commit"; after the renames every folder that received a name is flushed, and only then are the
// ".~del" files removed; the journal goes last. A failed commit turns the phase to "rollback"
// before it undoes anything. What a killed run leaves, a later start finishes or undoes
// (UpdateRecovery.h).
//
// One process-wide instance serves the update engines: GlobalInitInstance before staging,
// GlobalAddChange for each staged file, GlobalCommitChanges, GlobalRollbackChanges when staging
// or the commit raised (then the error is raised again), GlobalFreeInstance in every case.
//
// Paths are native disk paths; "\" is taken as a separator and turned into "/" when a name is
// recorded. Used on one thread only (the thread that runs the update); there is no lock.

#include "common/StringList.h"
#include "update/UpdateJournal.h"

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
    // 0. before anything is renamed, each actCopy entry is checked: its ".~new" file must be
    //    there, and its target must not exist unless the target's ".~del" name is recorded (a
    //    replacement), and then must not be a folder; the first that fails raises ENError (code
    //    -1) "Не удалось скопировать файл: " + target, after writing it to the boot log;
    // 1. each actCopy entry is renamed to its target: a replaced target swaps names with it in
    //    one step (renameat2 RENAME_EXCHANGE; two renames where the file system refuses that),
    //    and the old file then goes to the ".~del" name; a rename that fails raises the same
    //    ENError and stops; each installed target goes into CommitedChanges();
    // 2. each target recorded only with actDelete that is still in place is renamed to its
    //    ".~del" name; a failure raises ENError (code -1) "Не удалось обновить файл: " + target;
    // 3. with a journal, every folder that received a name is flushed (a single folder itself,
    //    several by one flush of each file system that holds them): from here on the update is
    //    done, and a later start finishes it;
    // 4. each ".~del" file of the commit is removed with DeleteFileForced. A removal that fails
    //    is written to the boot log and left to the next start (the journal stays); it does not
    //    undo the update.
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

    // Keeps the durable journal in AFolder (the program folder) from now on: the staging phase
    // begins. Raises EOSError when the journal cannot be written.
    void UseJournal(const QString& AFolder);
    // The journal, null without UseJournal.
    TUpdateJournal* Journal() const noexcept { return FJournal.get(); }
    // Notes a staged file or a folder the run is about to create (nothing without a journal).
    void NoteStagedFile(const QString& APath);
    void NoteCreatedFolder(const QString& APath);
    // Removes the journal: the run is over (committed, or rolled back with what it staged
    // removed). Nothing without a journal. Never raises (a failure is written to the boot log).
    void EndJournal() noexcept;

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
    // NoteStagedFile / NoteCreatedFolder on the instance, when there is one.
    static void GlobalNoteStagedFile(const QString& APath);
    static void GlobalNoteCreatedFolder(const QString& APath);

    // A change of the commit with its target's full path (TJournalChange's other fields).
    using TPlannedChange = TJournalChange;
    // The commit's plan as read from the disk now (targets as full paths): the actCopy entries in
    // order, then the targets recorded only with actDelete.
    QList<TPlannedChange> BuildPlan() const;

    // Undo and completion of a commit recorded in ARecord (targets relative to AJournal's
    // folder), for a start that finds the journal of an interrupted run. Each step looks at which
    // name holds which content (by inode) and does only what is still to do, so either may be
    // repeated after a kill. RollForward raises ENError (code -1) "Не удалось скопировать файл: "
    // + target when a change cannot be completed; RollBack never raises for a rename and also
    // removes the staged files and the empty folders the record names.
    static void RollForward(const TUpdateJournal& AJournal, const TJournalRecord& ARecord);
    static void RollBack(const TUpdateJournal& AJournal, const TJournalRecord& ARecord) noexcept;
    // After RollForward: removes the old files the record's commit moved aside; false when one
    // of them stays (written to the boot log).
    static bool RemoveOldFilesOf(const TUpdateJournal& AJournal, const TJournalRecord& ARecord);

private:
    // Whether the journal records AFileName with actDelete.
    bool IsRecordedDelete(const QString& AFileName) const;

    // The durable record of the run's plan in phase APhase.
    TJournalRecord RecordOf(const QList<TPlannedChange>& APlan, TJournalPhase APhase) const;

    TChanges FChangesList;
    TChanges FCommitedChanges;
    QList<TPlannedChange> FPlan;
    bool FCommitBegun = false;
    // The commit left an old file it could not remove: the journal stays for the next start.
    bool FKeepJournal = false;
    std::unique_ptr<TUpdateJournal> FJournal;
};
