#include "update/UpdateFromShare.h"

#include "app/BootLog.h"
#include "app/RunReport.h"
#include "common/Exceptions.h"
#include "ui/NError.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/ServerLibraryCheck.h"
#include "update/UpdateRun.h"

#include <QScopeGuard>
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
    FStaging.Clear();

    // Closes the window and forgets the run's targets on every way out.
    const auto runEnd = qScopeGuard([this] {
        FProgForm.reset();
        FStaging.Clear();
    });

    // Rolls back, removes what was staged and frees the journal unless the commit succeeds.
    TUpdateRun run(FExePath, FStaging);
    SyncFiles(masks,
              [this](const QString& AName, TActionUpdate AAction) { ApplyChange(AName, AAction); });
    run.Commit();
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
    StopUpdateIfSessionEnds();
    const QString status = (AAction == actCopy ? QStringLiteral("Копируется файл: ")
                                               : QStringLiteral("Удаляется файл: ")) +
                           AName;
    if (FProgForm)
        FProgForm->SetStatus(status);
    WriteBootLog(status);
    if (AAction == actCopy) {
        UpdateFile(AName);
        NoteFileCopied();
    } else {
        MoveAside(FStaging.TargetOf(AName));
        NoteFileDeleted();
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
