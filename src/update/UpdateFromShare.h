#pragma once

// TUpdateFromShare: the update engine whose source is a folder holding a copy of the client
// installation (update kinds 1 and 4). It builds the inventories of that folder and of the
// program folder for the same masks, takes every share file that is new or differs by size or
// modification time as a copy and every local file without a counterpart as a deletion, stages
// all of them (".~new" beside the target, the old file left in place until the commit moves it
// to ".~del") and commits them in one transaction (UpdateRun.h: the folder's lock, the journal,
// the recovery of an interrupted run, the rollback unless committed).
//
// The update itself is TUpdateEngine::Update's sequence over the plan SyncFiles makes.
//
// Keys are paths relative to the two roots ("sub\name.ext") and compare ignoring letter case. A
// key becomes a path in the program folder through ResolveKeyPath's rules (one TKeyPathResolver
// per run, so each folder is listed at most once): an existing file or folder of that name in
// another letter case is the target, so a file is replaced, never doubled.
// Staged copies keep the source's modification time; their mode is the replaced file's (or the
// source's for a new file). Names ending in ".~new" or ".~del" are the transaction's own files
// and are left out of both inventories.
//
// When an update fails, the transaction is rolled back, and the staged copies this run wrote and
// the folders it created are removed, so that the program folder holds its old files again.
//
// Main thread only (the progress window and the waits of MoveAside process window messages).

#include "update/UpdateEngine.h"

#include <QString>
#include <QStringList>

class TUpdateFromShare final : public TUpdateEngine
{
public:
    // TUpdateEngine's constructor, then the share folder (NormalizePath's rules, as a native path
    // without a trailing separator) and AExShare (kind 4; the copy rules do not depend on it).
    TUpdateFromShare(const QString& AUpdatePath, bool AExShare);
    ~TUpdateFromShare() override;

    // SyncFiles over the masks of the required resources; changes nothing on disk. Raises as
    // SyncFiles does.
    bool IsUpdateNeeded() override;
    // "/UPDATESHAREPATH:" + UpdatePath(), no quotes added.
    void GetEngineParams(QString& AParams) override;

    // Compares the inventories: each changed or new share key (add when the program folder has
    // no such file, else replace: "different size", or "newer" for another modification time) in
    // key order, then each local key without a share counterpart (delete, "not in the source").
    // Sizes are the share file's, or the local file's for a deletion. An empty plan for an empty
    // share path. Raises ENError (code -1), after writing the message to the boot log:
    //   "Указанный путь: " + folder + " не доступен. "   the share folder does not exist;
    //   "Папка: " + folder + " не содержит необходимых файлов."   no "servintf.dll" in it, or
    //                                                              the masks find nothing there.
    TUpdatePlan SyncFiles(const QStringList& AMasks);
    // Stages the share file AName: creates the target's folders, plans the target's move aside
    // (MoveAside), copies the source to target + ".~new" and records it with actCopy. A ".~new"
    // already there that equals the source by size and time is kept instead of copied again. A
    // failed copy raises ENError (code -1) "Не удалось обновить файл: " + AName (logged; the
    // system's reason is the error's Info); a failed move aside raises as MoveAside does.
    void UpdateFile(const QString& AName);
    // The share's folder as realpath gives it, made once; empty when it cannot be made.
    const QString& CanonicalShare();

    const QString& UpdatePath() const noexcept { return FUpdatePath; }
    bool ExShare() const noexcept { return FExShare; }
    bool IsUpdate() const noexcept { return FIsUpdate; }

    // SyncFiles over the masks of AResNames.
    TUpdatePlan PlanUpdate(const QStringList& AResNames) override;

protected:
    // Writes "Копируется файл: " or "Удаляется файл: " + the name to the boot log, then
    // UpdateFile, or MoveAside of the local file.
    void StageItem(const TPlanItem& AItem) override;
    // The share is scanned with the window up: a share on the network may take a while.
    bool ShowsProgressWhilePlanning() const override { return true; }

private:
    QString FUpdatePath;
    QString FCanonicalShare;
    bool FExShare;
    bool FIsUpdate = false;
};
