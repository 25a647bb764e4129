#pragma once

// The changes an update stages in the client's folder, and their commit and rollback.
//
// No installed file is touched before the commit. A target X gets its new content as
// X + ".~new" (actCopy); a folder the run creates is staged whole as X + ".~new" (actCopyFolder)
// with what it holds under their own names; a file to replace or delete is recorded as
// X + ".~del" (actDelete) and stays in place until the commit renames it there. With UseJournal the
// run is durable: once CommitChanges has flushed the target folders, a killed run is finished by a
// later start, before that it is undone (UpdateRecovery.h).
//
// Use: GlobalInitInstance, GlobalAddChange per staged file, GlobalCommitChanges,
// GlobalRollbackChanges when staging or the commit raised, GlobalFreeInstance in every case.
// Paths are native; "\" is taken as a separator. Used from one thread; the commit spreads its
// lookups, renames and removals over two (TwoPartRun.h), each folder's on one of them.

#include "common/StringList.h"
#include "update/KeptRelease.h"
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
    actCopy = 0,      // the entry names a ".~new" file that is to become its target
    actDelete = 1,    // the entry names a ".~del" file that is to disappear
    actCopyFolder = 2 // the entry names a ".~new" folder, made by the run, to become its target
};

// Removes a file even when it is read-only (a regular file first gets owner read/write); a link
// is removed itself, a folder is left alone. Raises EOSError when the file is missing or its mode
// cannot be set; whether the removal itself succeeded is not checked.
void DeleteFileForced(const QString& AFileName);

class TFolderSteps;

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

    // Records a staged name with its action; a name already recorded (in any letter case) keeps
    // its first action. Raises Exception unless the name is a target name plus ".~new" or ".~del".
    void AddChange(const QString& AFileName, TActionUpdate AAction);

    // Installs every actCopy entry over its target (the old file to ".~del") and every
    // actCopyFolder entry where nothing stands, moves the targets
    // to delete aside, then removes the ".~del" files. Everything that would fail at its rename
    // is checked first: a missing ".~new" file, a target that exists without a recorded ".~del"
    // name, or a folder target raises ENError (code -1) "Не удалось скопировать файл: " + target
    // (also logged) before anything installed is touched. A failed rename raises the same, or
    // "Не удалось обновить файл: " + target for a deletion; the copies of other folders may have
    // been installed meanwhile by the second thread, which stops at its next file. The caller
    // then calls RollbackChanges, which undoes whatever was installed. A ".~del" file that
    // cannot be removed is logged and left to the next start.
    void CommitChanges();

    // Undoes the commit and the moves aside as far as the disk allows: installed files and
    // folders go back to ".~new", old files back to their names. A target whose old file is
    // already gone keeps its new one; no rename replaces an existing file; staged files stay on
    // disk. Never raises for a file-system failure.
    void RollbackChanges();

    // Makes the commit move the old files it replaced or deleted into AKeptFolder (KeptRelease.h),
    // under their paths relative to the journal's folder, instead of removing them. Needs
    // UseJournal; AKeptFolder must not exist yet.
    void KeepOldFilesIn(const QString& AKeptFolder);
    // After a commit with KeepOldFilesIn: every change of the commit with its relative target,
    // and whether the old file of each replaced or deleted target reached the kept folder. False
    // when one could not be moved there (that one was removed as without keeping): then the kept
    // folder is incomplete.
    const QList<TKeptChange>& KeptChanges() const noexcept { return FKeptChanges; }
    bool KeptEveryOldFile() const noexcept { return FKeptEveryOldFile; }

    // Starts the durable journal in AFolder (staging phase). Raises EOSError.
    void UseJournal(const QString& AFolder);
    // The journal, null without UseJournal.
    TUpdateJournal* Journal() const noexcept { return FJournal.get(); }
    // Notes a staged file or a folder the run is about to create (nothing without a journal).
    void NoteStagedFile(const QString& APath);
    void NoteCreatedFolder(const QString& APath);
    // Removes the journal once the run is over (committed, or rolled back and cleaned). Never
    // raises (a failure is logged).
    void EndJournal() noexcept;

    const TChanges& ChangesList() const { return FChangesList; }
    const TChanges& CommitedChanges() const { return FCommitedChanges; }

    // The process-wide instance. Init replaces it with an empty one, Free drops it (nothing on
    // disk is touched); GlobalInstance creates one when there is none. AddChange and the Note
    // calls do nothing without an instance.
    static void GlobalInitInstance();
    static void GlobalFreeInstance();
    static void GlobalAddChange(const QString& AFileName, TActionUpdate AAction);
    static void GlobalCommitChanges();
    static void GlobalRollbackChanges();
    static TUpdaterTransaction& GlobalInstance();
    static bool HasGlobalInstance();
    static void GlobalNoteStagedFile(const QString& APath);
    static void GlobalNoteCreatedFolder(const QString& APath);

    // A change of the commit with its target's full path (TJournalChange's other fields).
    using TPlannedChange = TJournalChange;
    // The commit's plan as the disk shows it now: the copies in order, then the deletions.
    QList<TPlannedChange> BuildPlan() const;

    // Completion and undoing of the interrupted commit recorded in ARecord (targets relative to
    // AJournal's folder). Both look at which name holds which content (by inode), so either may
    // be repeated after a kill. Every name is reached beneath the folder without following a link
    // (TFolderSteps::Beneath): a link on the way to any name the record gives raises ELinkOnPath
    // before anything is done, and a link planted meanwhile raises it at the step that meets it.
    // RollForward also raises ENError (code -1) "Не удалось скопировать файл: " + target when a
    // change cannot be completed; RollBack raises nothing else and also removes the staged files
    // and empty folders the record names.
    static void RollForward(const TUpdateJournal& AJournal, const TJournalRecord& ARecord);
    static void RollBack(const TUpdateJournal& AJournal, const TJournalRecord& ARecord);
    // After RollForward: removes the old files moved aside; false (logged) when one stays.
    static bool RemoveOldFilesOf(const TUpdateJournal& AJournal, const TJournalRecord& ARecord);
    // Raises ELinkOnPath when a link is on the way to a name ARecord gives; touches nothing.
    static void CheckJournalPaths(const TUpdateJournal& AJournal, const TJournalRecord& ARecord);

private:
    // Whether the journal records AFileName with actDelete.
    bool IsRecordedDelete(const QString& AFileName) const;
    // The commit's last step with KeepOldFilesIn: the old files to the kept folder, flushed
    // there. False when one stays behind (removed, or logged when it cannot be).
    bool KeepOldFiles(const TFolderSteps& ADisk);

    // The durable record of the run's plan in phase APhase.
    TJournalRecord RecordOf(const QList<TPlannedChange>& APlan, TJournalPhase APhase) const;

    TChanges FChangesList;
    TChanges FCommitedChanges;
    QList<TPlannedChange> FPlan;
    bool FCommitBegun = false;
    // The commit left an old file it could not remove: the journal stays for the next start.
    bool FKeepJournal = false;
    std::unique_ptr<TUpdateJournal> FJournal;
    QString FKeptFolder;
    QList<TKeptChange> FKeptChanges;
    bool FKeptEveryOldFile = false;
};
