#include "update/UpdateFromShare.h"

#include "app/BootLog.h"
#include "common/Exceptions.h"
#include "ui/NError.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"

#include <QDir>

#include <utility>

namespace {

const QString ShareMarkerFile = QStringLiteral("servintf.dll");
const QString UpdateFailed = QStringLiteral("Не удалось обновить файл: ");

// The transaction's own staging files: a copy of one from the share, or its deletion from the
// program folder, would tangle with the staging of its target.
bool IsStagingName(const QString& AKey)
{
    return AKey.endsWith(StagedNewSuffix, Qt::CaseInsensitive) ||
           AKey.endsWith(StagedDelSuffix, Qt::CaseInsensitive);
}

[[noreturn]] void RaiseLogged(const QString& AMessage, const QString& AInfo = QString())
{
    WriteBootLog(AMessage);
    if (AInfo.isEmpty())
        throw ENError(AMessage, -1);
    throw ENError(AMessage, AInfo);
}

QString ParentFolder(const QString& APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? APath.left(slash + 1) : APath.left(slash);
}

} // namespace

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare)
    : FUpdatePath(NativePath(NormalizePath(AUpdatePath))), FExShare(AExShare)
{}

TUpdateFromShare::~TUpdateFromShare() = default;

bool TUpdateFromShare::IsUpdateNeeded()
{
    SyncFiles(GetResPathes(FResNames),
              [this](const QString& AName, TActionUpdate AAction) { MarkUpdate(AName, AAction); });
    return FIsUpdate;
}

void TUpdateFromShare::Update(const QStringList& AResNames)
{
    FProgForm.reset();
    const QStringList masks = GetResPathes(AResNames);
    FProgForm = CreateUpdateProgress();
    if (FProgForm) {
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    FTargets.clear();
    FResolver.reset();
    FWrittenFiles.clear();
    FCreatedFolders.clear();

    // Frees the journal and closes the window on every way out.
    struct TRunEnd
    {
        TUpdateFromShare* FEngine;
        ~TRunEnd()
        {
            TUpdaterTransaction::GlobalFreeInstance();
            FEngine->FProgForm.reset();
            FEngine->FTargets.clear();
            FEngine->FResolver.reset();
        }
    } runEnd{this};

    TUpdaterTransaction::GlobalInitInstance();
    try {
        SyncFiles(masks, [this](const QString& AName, TActionUpdate AAction) {
            ApplyChange(AName, AAction);
        });
        TUpdaterTransaction::GlobalCommitChanges();
    } catch (...) {
        TUpdaterTransaction::GlobalRollbackChanges();
        RemoveStagedFiles();
        throw;
    }
}

void TUpdateFromShare::GetEngineParams(QString& AParams)
{
    AParams = QStringLiteral("/UPDATESHAREPATH:") + FUpdatePath;
}

void TUpdateFromShare::SyncFiles(const QStringList& AMasks, const TSyncProc& AProc)
{
    if (FUpdatePath.isEmpty())
        return;
    FIsUpdate = false;
    if (!DirectoryExists(FUpdatePath))
        RaiseLogged(QStringLiteral("Указанный путь: ") + FUpdatePath +
                    QStringLiteral(" не доступен. "));
    const QString notDistribution = QStringLiteral("Папка: ") + FUpdatePath +
                                    QStringLiteral(" не содержит необходимых файлов.");
    // The marker may be spelled in any letter case, as on the file systems the shares come from.
    if (!FileExists(ResolveKeyPath(FUpdatePath, ShareMarkerFile)))
        RaiseLogged(notDistribution);

    TFilesList share;
    if (!share.BuildFileList(AMasks, FUpdatePath))
        RaiseLogged(notDistribution);
    TFilesList local;
    local.BuildFileList(AMasks, FExePath);

    QStringList changes;
    for (const auto& entry : share) {
        if (IsStagingName(entry.Key))
            continue;
        const int index = local.IndexOf(entry.Key);
        if (index < 0) {
            changes.append(entry.Key);
            continue;
        }
        if (!entry.Data->Equals(local.GetData(index)))
            changes.append(entry.Key);
        local.Delete(index);
    }
    QStringList deletions;
    for (const auto& entry : local) {
        if (!IsStagingName(entry.Key))
            deletions.append(entry.Key);
    }

    if (FProgForm)
        FProgForm->SetMaximum(static_cast<int>(changes.size() + deletions.size()));
    for (const QString& name : std::as_const(changes))
        AProc(name, actCopy);
    for (const QString& name : std::as_const(deletions))
        AProc(name, actDelete);
}

void TUpdateFromShare::MarkUpdate(const QString& /*AName*/, TActionUpdate /*AAction*/)
{
    FIsUpdate = true;
}

void TUpdateFromShare::ApplyChange(const QString& AName, TActionUpdate AAction)
{
    const QString status = (AAction == actCopy ? QStringLiteral("Копируется файл: ")
                                               : QStringLiteral("Удаляется файл: ")) +
                           AName;
    if (FProgForm)
        FProgForm->SetStatus(status);
    WriteBootLog(status);
    if (AAction == actCopy)
        UpdateFile(AName);
    else
        MoveAside(TargetOf(AName));
}

void TUpdateFromShare::UpdateFile(const QString& AName)
{
    const QString source = FUpdatePath + QLatin1Char('/') + NativePath(AName);
    const QString target = TargetOf(AName);
    ForceFolder(ParentFolder(target), AName);
    MoveAside(target);

    const QString staged = target + StagedNewSuffix;
    const QString replaced = target + StagedDelSuffix;
    try {
        // A staged copy left by an earlier, rolled back run, or made for the same key a moment
        // ago, need not be copied again; it is recorded all the same so that it gets installed.
        if (TFileInfo::CompareFilesEquals(staged, source, false)) {
            SetStagedFileMode(staged, replaced);
        } else {
            CopyFileToStaged(source, staged, replaced);
            FWrittenFiles.append(staged);
        }
    } catch (const Exception& e) {
        RaiseLogged(UpdateFailed + AName, e.Message());
    }
    TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}

QString TUpdateFromShare::TargetOf(const QString& AName)
{
    // Once the target is moved aside its name no longer exists, and a second resolution of the
    // same key would fall back to the key's own spelling.
    const QString folded = NativePath(AName).toCaseFolded();
    const auto found = FTargets.constFind(folded);
    if (found != FTargets.constEnd())
        return *found;
    // The run creates the folders of new keys as it goes; the resolver counts them as there
    // from the moment it hands them out, so keys spelling a new folder differently share it.
    if (!FResolver)
        FResolver = std::make_unique<TKeyPathResolver>(FExePath);
    const QString target = FResolver->Resolve(AName);
    FTargets.insert(folded, target);
    return target;
}

void TUpdateFromShare::ForceFolder(const QString& AFolder, const QString& AName)
{
    QStringList missing;
    for (QString folder = AFolder; !folder.isEmpty() && !EntryExists(folder);
         folder = ParentFolder(folder))
        missing.prepend(folder);
    for (const QString& folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder))
            RaiseLogged(UpdateFailed + AName,
                        QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
        FCreatedFolders.append(folder);
    }
}

void TUpdateFromShare::RemoveStagedFiles() noexcept
{
    for (const QString& staged : std::as_const(FWrittenFiles)) {
        try {
            if (EntryExists(staged))
                DeleteFileForced(staged);
        } catch (...) {
            // A copy that cannot be removed stays; the next run replaces it.
        }
    }
    for (auto it = FCreatedFolders.crbegin(); it != FCreatedFolders.crend(); ++it)
        QDir().rmdir(*it);
    FWrittenFiles.clear();
    FCreatedFolders.clear();
}
