#include "update/UpdateStaging.h"

#include "common/NError.h"
#include "runtime/BootLog.h"
#include "update/FileInventory.h"
#include "update/UpdateJournal.h"
#include "update/UpdaterTransaction.h"

#include <QDir>

#include <utility>

namespace {

QString ParentFolder(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? APath.left(slash + 1) : APath.left(slash);
}

} // namespace

bool IsStagingName(const QString& AKey)
{
    return AKey.endsWith(StagedNewSuffix, Qt::CaseInsensitive) ||
           AKey.endsWith(StagedDelSuffix, Qt::CaseInsensitive) ||
           AKey.endsWith(JournalSuffix, Qt::CaseInsensitive);
}

void RaiseUpdateFailed(const QString& AName, const QString& AInfo)
{
    const QString message = QStringLiteral("Не удалось обновить файл: ") + AName;
    WriteBootLog(message);
    if (AInfo.isEmpty())
        throw ENError(message, -1);
    throw ENError(message, AInfo);
}

TUpdateStaging::TUpdateStaging(const QString& AFolder) : FFolder(AFolder) {}

TUpdateStaging::~TUpdateStaging() = default;

QString TUpdateStaging::TargetOf(const QString& AKey)
{
    // Once the target is moved aside its name no longer exists, and a second resolution of the
    // same key would fall back to the key's own spelling.
    const QString folded = NativePath(AKey).toCaseFolded();
    const auto found = FTargets.constFind(folded);
    if (found != FTargets.constEnd())
        return *found;
    // The run creates the folders of new keys as it goes; the resolver counts them as there
    // from the moment it hands them out, so keys spelling a new folder differently share it.
    if (!FResolver)
        FResolver = std::make_unique<TKeyPathResolver>(FFolder);
    const QString target = FResolver->Resolve(AKey);
    FTargets.insert(folded, target);
    return target;
}

void TUpdateStaging::ForceFolderOf(const QString& ATarget, const QString& AName)
{
    const QString parent = ParentFolder(ATarget);
    // Most targets share their folder with the one before: a folder seen or made once is there.
    if (FKnownFolders.contains(parent))
        return;
    QStringList missing;
    for (QString folder = parent; !folder.isEmpty() && !EntryExists(folder);
         folder = ParentFolder(folder))
        missing.prepend(folder);
    for (const QString& folder : std::as_const(missing)) {
        // Noted first: a run killed right after the folder was made still has it removed.
        TUpdaterTransaction::GlobalNoteCreatedFolder(folder);
        if (!QDir().mkdir(folder))
            RaiseUpdateFailed(AName, QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
        FCreatedFolders.append(folder);
    }
    FKnownFolders.insert(parent);
}

void TUpdateStaging::AddWrittenFile(const QString& AStaged)
{
    TUpdaterTransaction::GlobalNoteStagedFile(AStaged);
    FWrittenFiles.append(AStaged);
    if (FResolver)
        FResolver->NoteCreated(AStaged);
}

bool TUpdateStaging::IsKnownAbsent(const QString& APath) const
{
    return FResolver && FResolver->IsKnownAbsent(APath);
}

void TUpdateStaging::RemoveStagedFiles() noexcept
{
    for (const QString& staged : std::as_const(FWrittenFiles)) {
        try {
            if (EntryExists(staged))
                DeleteFileForced(staged);
        } catch (...) {
            // A file that cannot be removed stays; the next run writes it anew.
        }
    }
    // Innermost first: a folder is removed only once it is empty.
    for (auto it = FCreatedFolders.crbegin(); it != FCreatedFolders.crend(); ++it)
        QDir().rmdir(*it);
    FWrittenFiles.clear();
    FCreatedFolders.clear();
    FKnownFolders.clear();
}

void TUpdateStaging::Clear() noexcept
{
    FTargets.clear();
    FResolver.reset();
    FWrittenFiles.clear();
    FCreatedFolders.clear();
    FKnownFolders.clear();
}
