#pragma once

// What one update run stages in the program folder: the targets its keys resolve to, the folders
// it creates and the staged files it writes, and their removal after a rollback. Native disk
// paths; keys are inventory keys. Sole owner of its records; main thread only.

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

    // The disk path AKey names, resolved once per run (keys equal ignoring case get the first
    // answer again, also after that target was moved aside). Raises as
    // TKeyPathResolver::Resolve does.
    QString TargetOf(const QString& AKey);

    // Creates and records ATarget's missing folders (each noted in the journal before it is
    // made). Raises RaiseUpdateFailed(AName, ...) when one cannot be created.
    void ForceFolderOf(const QString& ATarget, const QString& AName);

    // Records and journals a staged file; call before creating it, so a partial file is removed
    // too.
    void AddWrittenFile(const QString& AStaged);

    // Whether nothing stood at APath, a name in the folder of a target this run resolved, when
    // that folder was listed, and the run has not written it since (TKeyPathResolver's
    // IsKnownAbsent). Spares a lookup of a name that is not there; what appears later is met by
    // the exclusive create and the commit's checks.
    bool IsKnownAbsent(const QString& APath) const;

    // After a rollback: removes the recorded files (read-only ones too), then the recorded folders
    // that are empty, and forgets them. Failures are ignored; a later run writes anew.
    void RemoveStagedFiles() noexcept;

    // Forgets the run; nothing on disk is touched.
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
