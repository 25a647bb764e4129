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

// Whether AKey ends in ".~new", ".~del" or ".~jnl", lies in a folder ending in ".~new", or is
// the kept previous release's folder or lies in it (in any letter case): one of the update's own
// staging files, staged folders, records or kept files, which an update never lists, copies or
// deletes.
bool IsStagingName(const QString& AKey);

// Writes "Не удалось обновить файл: " + AName to the boot log and raises it as ENError (code
// -1), with AInfo as the error's alternative message when AInfo is not empty.
[[noreturn]] void RaiseUpdateFailed(const QString& AName, const QString& AInfo);

// An update refused before anything is staged (a plan that cannot be carried out safely):
// writes AMessage to the boot log and raises it as ENError (code -1) with AReason as its
// alternative message.
[[noreturn]] void RaiseUpdateRefused(const QString& AMessage, const QString& AReason);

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
    // made). The outermost missing folder is made under its name + ".~new" and recorded with the
    // transaction as one change: the folders and files staged in it are installed by its rename.
    // Where that name is taken, the folder is made under its own name. Raises
    // RaiseUpdateFailed(AName, ...) when one cannot be created.
    void ForceFolderOf(const QString& ATarget, const QString& AName);

    struct TStagedName
    {
        QString Path;
        // The staged file is a change of its own; false inside a staged folder.
        bool OwnChange = true;
    };
    // Where ATarget's new content is written (after ForceFolderOf): ATarget + ".~new", or inside
    // a staged folder the target's own name there.
    TStagedName StagedNameOf(const QString& ATarget) const;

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
    // The name the resolver keeps for a staged file: inside a staged folder, the target's name
    // plus ".~new", as for a file staged beside its target.
    QString ResolverNameOf(const QString& AStaged) const;
    // Makes AFolder + ".~new", a folder staged whole: one rename at the commit installs it with
    // all it holds. False when that name is taken (left by an earlier run, or a file of the
    // update's own): the folder is then made where it belongs. Raises as ForceFolderOf.
    bool MakeStagedFolder(const QString& AFolder, const QString& AName);
    // Notes and makes AFolder; false with errno when mkdir fails.
    bool MakeFolder(const QString& AFolder);

    QString FFolder;
    // Resolved targets by case-folded native key.
    QHash<QString, QString> FTargets;
    // Made on first use, dropped by Clear.
    std::unique_ptr<TKeyPathResolver> FResolver;
    QStringList FWrittenFiles;
    QStringList FCreatedFolders;
    // Folders ForceFolderOf found or made in this run.
    QSet<QString> FKnownFolders;
    // The folders made in a staged folder, that one too: their disk path by the path the commit
    // gives them, and the reverse.
    QHash<QString, QString> FStagedFolders;
    QHash<QString, QString> FFinalFolders;
};
