#include "update/UpdateFromShare.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "runtime/BootLog.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/ServerLibraryCheck.h"

#include <utility>

namespace {

const QString ShareMarkerFile = QStringLiteral("servintf.dll");

[[noreturn]] void RaiseLogged(const QString& AMessage)
{
    WriteBootLog(AMessage);
    throw ENError(AMessage, -1);
}

} // namespace

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare)
    : FUpdatePath(NativePath(NormalizePath(AUpdatePath))), FExShare(AExShare)
{}

TUpdateFromShare::~TUpdateFromShare() = default;

bool TUpdateFromShare::IsUpdateNeeded()
{
    FIsUpdate = !SyncFiles(GetResPathes(FResNames)).isEmpty();
    return FIsUpdate;
}

void TUpdateFromShare::GetEngineParams(QString& AParams)
{
    AParams = QStringLiteral("/UPDATESHAREPATH:") + FUpdatePath;
}

TUpdatePlan TUpdateFromShare::PlanUpdate(const QStringList& AResNames)
{
    return SyncFiles(GetResPathes(AResNames));
}

TUpdatePlan TUpdateFromShare::SyncFiles(const QStringList& AMasks)
{
    TUpdatePlan plan;
    if (FUpdatePath.isEmpty())
        return plan;
    FIsUpdate = false;
    if (!DirectoryExists(FUpdatePath))
        RaiseLogged(QStringLiteral("Указанный путь: ") + FUpdatePath +
                    QStringLiteral(" не доступен. "));
    const QString notDistribution = QStringLiteral("Папка: ") + FUpdatePath +
                                    QStringLiteral(" не содержит необходимых файлов.");
    // The marker may be spelled in any letter case, as on the file systems the shares come from.
    if (!FileExists(ResolveKeyPath(FUpdatePath, ShareMarkerFile))) {
        WriteBootLog(QStringLiteral("Share check failed: no ") + ShareMarkerFile +
                     QStringLiteral(" in ") + FUpdatePath);
        RaiseLogged(notDistribution);
    }

    TFilesList share;
    if (!share.BuildFileList(AMasks, FUpdatePath)) {
        WriteBootLog(QStringLiteral("Share check failed: no file matches the masks ") +
                     AMasks.join(QStringLiteral("; ")) + QStringLiteral(" in ") + FUpdatePath);
        RaiseLogged(notDistribution);
    }
    TFilesList local;
    local.BuildFileList(AMasks, FExePath, TUnreadableFolders::Skip);

    // The transaction's own staging files are left out: a copy of one from the share, or its
    // deletion from the program folder, would tangle with the staging of its target.
    for (const auto& entry : share) {
        if (IsStagingName(entry.Key))
            continue;
        TPlanItem item{entry.Key, TPlanAction::Add, entry.Data->Size(), TPlanReason::NotPresent};
        const int index = local.IndexOf(entry.Key);
        if (index >= 0) {
            const TFileInfo* installed = local.GetData(index);
            const bool equal = entry.Data->Equals(installed);
            item.Action = TPlanAction::Replace;
            if (installed->Size() != entry.Data->Size())
                item.Reason = TPlanReason::DifferentSize;
            else if (installed->FileTime() != entry.Data->FileTime())
                item.Reason = TPlanReason::Newer;
            else
                item.Reason = TPlanReason::DifferentCRC;
            local.Delete(index);
            if (equal)
                continue;
        }
        plan.append(item);
    }
    for (const auto& entry : local) {
        if (!IsStagingName(entry.Key))
            plan.append(
                {entry.Key, TPlanAction::Delete, entry.Data->Size(), TPlanReason::NotInSource});
    }
    return plan;
}

void TUpdateFromShare::StageItem(const TPlanItem& AItem)
{
    if (AItem.Action == TPlanAction::Delete) {
        WriteBootLog(QStringLiteral("Удаляется файл: ") + AItem.Name);
        MoveAside(FStaging.TargetOf(AItem.Name));
    } else {
        WriteBootLog(QStringLiteral("Копируется файл: ") + AItem.Name);
        UpdateFile(AItem.Name);
    }
}

void TUpdateFromShare::UpdateFile(const QString& AName)
{
    const QString source = FUpdatePath + QLatin1Char('/') + NativePath(AName);
    const QString target = FStaging.TargetOf(AName);
    FStaging.ForceFolderOf(target, AName);
    MoveAside(target);

    const QString staged = target + StagedNewSuffix;
    if (LeadsOutsideFolder(source, FUpdatePath))
        RaiseUpdateFailed(AName, QStringLiteral("The file on the share leads outside the share."));
    if (IsSymbolicLink(staged))
        RaiseUpdateFailed(AName, QStringLiteral("A symbolic link stands at the staged name."));
    try {
        // A staged copy left by an earlier, rolled back run, or made for the same key a moment
        // ago, need not be copied again; it is recorded all the same so that it gets installed.
        if (TFileInfo::CompareFilesEquals(staged, source, false)) {
            SetStagedFileMode(staged, target);
        } else {
            FStaging.AddWrittenFile(staged);
            CopyFileToStaged(source, staged, target);
        }
    } catch (const Exception& e) {
        RaiseUpdateFailed(AName, e.Message());
    }
    if (IsServerLibraryKey(AName))
        CheckStagedServerLibrary(AName, staged);
    TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}
