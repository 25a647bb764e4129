#pragma once

// What one update run stages in the program folder, shared by the update engines: the disk
// targets the run's keys resolve to, the folders the run creates for them and the staged files it
// writes, and the removal of those files and folders after a rollback. Also the test for the
// transaction's own staging names and the engines' failure "Не удалось обновить файл: ".
//
// Paths are native disk paths ("/" between levels); keys are inventory keys ("\" or "/" between
// levels). TUpdateStaging is the sole owner of its records and listings; main thread only (the
// thread that runs the update).

#include "update/FileOperations.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

// Whether AKey ends in ".~new", ".~del" or ".~jnl" (in any letter case): one of the
// transaction's own staging files or its journal, which an update never lists, copies or deletes.
bool IsStagingName(const QString& AKey);

// Writes "Не удалось обновить файл: " + AName to the boot log and raises it as ENError (code
// -1), with AInfo as the error's alternative message when AInfo is not empty.
[[noreturn]] void RaiseUpdateFailed(const QString& AName, const QString& AInfo);

class TUpdateStaging final
{
public:
    // Records nothing yet; the keys resolve in AFolder (TKeyPathResolver's AFolder).
    explicit TUpdateStaging(const QString& AFolder);
    ~TUpdateStaging();
    TUpdateStaging(const TUpdateStaging&) = delete;
    TUpdateStaging& operator=(const TUpdateStaging&) = delete;

    // The disk path AKey names in the folder (TKeyPathResolver's rules, one resolver per run),
    // resolved once per run: keys equal after NativePath and case folding get the first answer
    // again, also once that target has been moved aside and its own name no longer exists.
    // Raises as TKeyPathResolver::Resolve does.
    QString TargetOf(const QString& AKey);

    // Creates the folder that holds ATarget and its missing parents, outermost first, and records
    // each folder it creates (noted in the transaction's journal before it is made). A folder that
    // cannot be created raises RaiseUpdateFailed(AName, "Cannot create the folder \"<folder>\"");
    // the folders created before it stay recorded.
    void ForceFolderOf(const QString& ATarget, const QString& AName);

    // Records a staged file this run writes, and notes it in the transaction's journal; called
    // before the file is created, so that a partial file is removed too.
    void AddWrittenFile(const QString& AStaged);

    // After a rollback: removes each recorded file that still exists (DeleteFileForced, so a
    // read-only one too), then each recorded folder, innermost first and only when it is empty,
    // and forgets both records. Failures are ignored: what cannot be removed stays, and a later
    // run writes it anew.
    void RemoveStagedFiles() noexcept;

    // Forgets the run: its targets, the resolver's listings and the records of files and folders.
    // Nothing on disk is touched.
    void Clear() noexcept;

private:
    QString FFolder;
    // Resolved targets by case-folded native key.
    QHash<QString, QString> FTargets;
    // Made on first use, dropped by Clear.
    std::unique_ptr<TKeyPathResolver> FResolver;
    QStringList FWrittenFiles;
    QStringList FCreatedFolders;
    // Folders ForceFolderOf found or made in this run.
    QSet<QString> FKnownFolders;
};
