#pragma once

// TUpdateFromShare: the update engine whose source is a folder holding a copy of the client
// installation (update kinds 1 and 4). Every share file that is new or differs by size or
// modification time is copied, every local file without a counterpart deleted, all in one
// transaction (UpdateRun.h); a failed update leaves the program folder with its old files.
// Keys compare ignoring letter case and resolve through ResolveKeyPath. Staged copies keep the
// source's time; the mode is the replaced file's (the source's for a new file).
//
// Main thread only (the progress window and the waits of MoveAside process window messages);
// the copies themselves are written by worker threads (StagingWorkers.h), done before the commit
// or the rollback.

#include "platform/FileDescriptor.h"
#include "update/StagingWorkers.h"
#include "update/UpdateEngine.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

class TUpdateFromShare final : public TUpdateEngine
{
public:
    // AUpdatePath is the share folder; AExShare marks kind 4 (the copy rules do not depend on it).
    TUpdateFromShare(const QString& AUpdatePath, bool AExShare);
    ~TUpdateFromShare() override;

    // SyncFiles over the masks of the required resources; changes nothing on disk. Raises as
    // SyncFiles does.
    bool IsUpdateNeeded() override;
    // "/UPDATESHAREPATH:" + UpdatePath(), no quotes added.
    void GetEngineParams(QString& AParams) override;

    // The plan: new or changed share keys in key order, then local keys without a share
    // counterpart; empty for an empty share path. Raises ENError (code -1), also logged:
    //   "Указанный путь: " + folder + " не доступен. "   the share folder does not exist;
    //   "Папка: " + folder + " не содержит необходимых файлов."   no "servintf.dll" in it, or
    //                                                              the masks find nothing there.
    TUpdatePlan SyncFiles(const QStringList& AMasks);
    // Stages the share file AName as target + ".~new" (actCopy) and moves the target aside. A
    // failed copy raises ENError (code -1) "Не удалось обновить файл: " + AName (logged; the
    // system's reason in Info); a failed move aside raises as MoveAside does.
    // With AExpected (a signed run), the share's file must have the item's size and SHA-256,
    // which the copy computes as it writes; another one fails the update.
    void UpdateFile(const QString& AName, const TPlanItem* AExpected = nullptr);
    // The share's folder as realpath gives it, made once; empty when it cannot be made.
    const QString& CanonicalShare();

    const QString& UpdatePath() const noexcept { return FUpdatePath; }
    bool ExShare() const noexcept { return FExShare; }
    bool IsUpdate() const noexcept { return FIsUpdate; }

    // SyncFiles over the masks of AResNames; with a trust file, PlanSignedUpdate.
    TUpdatePlan PlanUpdate(const QStringList& AResNames) override;
    // The plan of a signed run: the share's release accepted (SignedRelease.h), then every file
    // of it under AMasks whose installed copy lacks its content to copy, the manifest and
    // signature where they differ, and every installed file under AMasks that the release does
    // not hold to delete. The share itself is not listed. Raises as SyncFiles for a missing
    // share, and the release's refusals.
    TUpdatePlan PlanSignedUpdate(const QStringList& AMasks);
    // The key's target in the program folder.
    QString PlanTargetOf(const TPlanItem& AItem) override;
    // The share's file of a copy, opened through OpenShareFile: a file that cannot be opened for
    // reading, is no regular file or leads outside the share is a problem.
    TPlanSource CheckPlanSource(const TPlanItem& AItem) override;

protected:
    // UpdateFile for a copy, MoveAside of the local file for a deletion.
    void StageItem(const TPlanItem& AItem) override;
    // The share is scanned with the window up: a share on the network may take a while.
    bool ShowsProgressWhilePlanning() const override { return true; }
    // Waits for the copies written in the background; raises the first that failed.
    void FinishStaging() override;
    void AbandonStaging() noexcept override;

private:
    // The share's file of AName (at ASource) opened for the copy; -1 with errno when it cannot be
    // opened. Raises RaiseUpdateFailed when it leads outside the share.
    int OpenShareFile(const QString& AName, const QString& ASource);

    QString FUpdatePath;
    QString FCanonicalShare;
    // The canonical share opened as a folder, made once (-1 inside when it cannot be opened).
    std::unique_ptr<TFileDescriptor> FShareRoot;
    bool FExShare;
    bool FIsUpdate = false;
    TStagingWorkers FWorkers;
    // Staged names whose copy went to the workers in this run.
    QSet<QString> FSubmitted;
};
