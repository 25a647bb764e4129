#include "update/UpdateStaging.h"

#include "common/NError.h"
#include "runtime/BootLog.h"
#include "update/FileInventory.h"
#include "update/KeptRelease.h"
#include "update/UpdateJournal.h"
#include "update/UpdaterTransaction.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

#include <utility>

namespace {

QString ParentFolder(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? APath.left(slash + 1) : APath.left(slash);
}

[[noreturn]] void RaiseFolderFailed(const QString& AName, const QString& AFolder)
{
    RaiseUpdateFailed(AName, QStringLiteral("Cannot create the folder \"%1\"").arg(AFolder));
}

} // namespace

bool IsStagingName(const QString& AKey)
{
    if (AKey.endsWith(StagedNewSuffix, Qt::CaseInsensitive) ||
        AKey.endsWith(StagedDelSuffix, Qt::CaseInsensitive) ||
        AKey.endsWith(JournalSuffix, Qt::CaseInsensitive) || IsKeptFolderKey(AKey))
        return true;
    // A staged folder's level: rare ".~" first, which keeps the look cheap for every listed key.
    const QStringView key(AKey);
    for (qsizetype at = key.indexOf(u".~"); at >= 0; at = key.indexOf(u".~", at + 2)) {
        const qsizetype end = at + StagedSuffixLength;
        if (end < key.size() && (key[end] == u'/' || key[end] == u'\\') &&
            key.mid(at, StagedSuffixLength).compare(StagedNewSuffix, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void RaiseUpdateFailed(const QString& AName, const QString& AInfo)
{
    const QString message = QStringLiteral("Не удалось обновить файл: ") + AName;
    WriteBootLog(message);
    if (AInfo.isEmpty())
        throw ENError(message, -1);
    throw ENError(message, AInfo);
}

void RaiseUpdateRefused(const QString& AMessage, const QString& AReason)
{
    WriteBootLog(AMessage);
    throw ENError(AMessage, AReason);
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
    for (QString folder = parent;
         !folder.isEmpty() && !FStagedFolders.contains(folder) && !EntryExists(folder);
         folder = ParentFolder(folder))
        missing.prepend(folder);
    for (const QString& folder : std::as_const(missing)) {
        const auto stagedParent = FStagedFolders.constFind(ParentFolder(folder));
        QString made;
        if (stagedParent != FStagedFolders.constEnd()) {
            made = *stagedParent + folder.mid(stagedParent.key().size());
            if (!MakeFolder(made))
                RaiseFolderFailed(AName, folder);
        } else if (MakeStagedFolder(folder, AName)) {
            made = folder + StagedNewSuffix;
        } else {
            if (!MakeFolder(folder))
                RaiseFolderFailed(AName, folder);
            continue;
        }
        FStagedFolders.insert(folder, made);
        FFinalFolders.insert(made, folder);
    }
    FKnownFolders.insert(parent);
}

bool TUpdateStaging::MakeStagedFolder(const QString& AFolder, const QString& AName)
{
    const QString staged = AFolder + StagedNewSuffix;
    if (EntryExists(staged))
        return false;
    if (!MakeFolder(staged)) {
        if (errno == EEXIST)
            return false;
        RaiseFolderFailed(AName, AFolder);
    }
    if (FResolver)
        FResolver->NoteCreated(staged);
    TUpdaterTransaction::GlobalAddChange(staged, actCopyFolder);
    return true;
}

bool TUpdateStaging::MakeFolder(const QString& AFolder)
{
    // Noted first: a run killed right after the folder was made still has it removed.
    TUpdaterTransaction::GlobalNoteCreatedFolder(AFolder);
    if (mkdir(QFile::encodeName(AFolder).constData(), 0777) != 0)
        return false;
    FCreatedFolders.append(AFolder);
    return true;
}

TUpdateStaging::TStagedName TUpdateStaging::StagedNameOf(const QString& ATarget) const
{
    const qsizetype slash = ATarget.lastIndexOf(QLatin1Char('/'));
    const auto folder =
        slash > 0 ? FStagedFolders.constFind(ATarget.left(slash)) : FStagedFolders.constEnd();
    if (folder == FStagedFolders.constEnd())
        return {ATarget + StagedNewSuffix, true};
    return {*folder + ATarget.mid(slash), false};
}

QString TUpdateStaging::ResolverNameOf(const QString& AStaged) const
{
    const qsizetype slash = AStaged.lastIndexOf(QLatin1Char('/'));
    const auto folder =
        slash > 0 ? FFinalFolders.constFind(AStaged.left(slash)) : FFinalFolders.constEnd();
    if (folder == FFinalFolders.constEnd())
        return AStaged;
    return *folder + AStaged.mid(slash) + StagedNewSuffix;
}

void TUpdateStaging::AddWrittenFile(const QString& AStaged)
{
    TUpdaterTransaction::GlobalNoteStagedFile(AStaged);
    FWrittenFiles.append(AStaged);
    if (FResolver)
        FResolver->NoteCreated(ResolverNameOf(AStaged));
}

bool TUpdateStaging::IsKnownAbsent(const QString& APath) const
{
    return FResolver && FResolver->IsKnownAbsent(ResolverNameOf(APath));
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
    FStagedFolders.clear();
    FFinalFolders.clear();
}

void TUpdateStaging::Clear() noexcept
{
    FTargets.clear();
    FResolver.reset();
    FWrittenFiles.clear();
    FCreatedFolders.clear();
    FKnownFolders.clear();
    FStagedFolders.clear();
    FFinalFolders.clear();
}
