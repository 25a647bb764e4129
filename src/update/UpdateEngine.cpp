#include "update/UpdateEngine.h"

#include "common/DelimitedText.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "platform/ProcessLauncher.h"
#include "runtime/BootLog.h"
#include "runtime/CommandLine.h"
#include "runtime/RunReport.h"
#include "runtime/UserInteraction.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/StartSet.h"
#include "update/UpdateRun.h"
#include "update/UpdaterParams.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <unistd.h>

namespace {

const QString UpdaterFileName = QStringLiteral("updater.exe");

// Set by SetExePath; empty means the running program's folder.
QString ExePathOverride;

QString WithTrailingSlash(const QString& AFolder)
{
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
}

} // namespace

TUpdateEngine::TUpdateEngine() : FExePath(GetExePath()), FServerLibraryNeeded(ServerLibraryNeeded())
{
    LoadedUpdaterParams().GetResData(FResData);
    FResDataElement = LoadXMLElement(FResData.XML(), true);
    FResNames = TUpdaterParams::GetResNames(FResData, true);
}

TUpdateEngine::~TUpdateEngine() = default;

void TUpdateEngine::GetResourceNames(QStringList& ANames)
{
    ANames = FResNames;
}

void TUpdateEngine::Prepare() {}

void TUpdateEngine::Finish() {}

void TUpdateEngine::GetEngineParams(QString& AParams)
{
    AParams.clear();
}

void TUpdateEngine::OpenProgress(qsizetype AMaximum)
{
    FProgForm = CreateUpdateProgress();
    if (!FProgForm)
        return;
    FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
    if (AMaximum >= 0)
        FProgForm->SetMaximum(static_cast<int>(AMaximum));
    FProgForm->SetText(QStringLiteral("Процесс обновления.."));
    FProgForm->Show();
}

void TUpdateEngine::Update(const QStringList& AResNames)
{
    FProgForm.reset();
    FStaging.Clear();
    // Closes the window and forgets the run's targets on every way out.
    const auto runEnd = qScopeGuard([this] {
        RunEnded();
        FProgForm.reset();
        FStaging.Clear();
    });

    // The window shows before the plan only where planning may take long; otherwise a run that
    // changes nothing shows none.
    const bool shownWhilePlanning = ShowsProgressWhilePlanning();
    if (shownWhilePlanning)
        OpenProgress(-1);
    const TUpdatePlan plan = MakePlan(AResNames);
    if (shownWhilePlanning) {
        if (FProgForm)
            FProgForm->SetMaximum(static_cast<int>(plan.size()));
    } else if (!plan.isEmpty()) {
        OpenProgress(plan.size());
    }

    // Nothing to change: no journal to write and flush, nothing to commit.
    if (plan.isEmpty()) {
        RunCommitted();
        return;
    }
    // Rolls back, removes what was staged and frees the journal unless the commit succeeds.
    TUpdateRun run(FExePath, FStaging);
    // Work still running beside this thread ends before the run is rolled back.
    const auto stagingEnd = qScopeGuard([this] { AbandonStaging(); });
    for (const TPlanItem& item : plan) {
        StopUpdateIfSessionEnds();
        const bool deletion = item.Action == TPlanAction::Delete;
        if (FProgForm)
            FProgForm->SetStatus((deletion ? QStringLiteral("Удаляется файл: ")
                                           : QStringLiteral("Копируется файл: ")) +
                                 item.Name);
        StageItem(item);
        if (deletion)
            NoteFileDeleted();
        else
            NoteFileCopied();
    }
    FinishStaging();
    run.Commit();
    RunCommitted();
}

TUpdatePlan TUpdateEngine::MakePlan(const QStringList& AResNames)
{
    TUpdatePlan plan = PlanUpdate(AResNames);
    GuardStartSet(plan, FServerLibraryNeeded);
    return plan;
}

TUpdateEngine::TPlanSource TUpdateEngine::CheckPlanSource(const TPlanItem& /*AItem*/)
{
    return {};
}

QString TUpdateEngine::DownloadFolder() const
{
    return QString();
}

QString TUpdateEngine::GetExePath()
{
    if (!ExePathOverride.isEmpty())
        return ExePathOverride;
    return WithTrailingSlash(QCoreApplication::applicationDirPath());
}

void TUpdateEngine::SetExePath(const QString& AValue)
{
    ExePathOverride = AValue.isEmpty() ? QString() : WithTrailingSlash(NativePath(AValue));
}

QString TUpdateEngine::LookupPath(const QString& Pathes, bool RaiseException)
{
    const TBusyScope busy;
    for (const QString& entry : SplitDelimitedText(Pathes)) {
        const QString path = entry.trimmed();
        if (!path.isEmpty() && DirectoryExists(NativePath(NormalizePath(path))))
            return path;
    }
    const QString message =
        QStringLiteral("Ни один путь из списка ") + Pathes + QStringLiteral(" не доступен. ");
    WriteBootLog(message);
    if (RaiseException)
        throw ENError(message, -1);
    return QString();
}

pid_t TUpdateEngine::StartUpdater(bool AInteractive, const QString& AEngineParams)
{
    QStringList arguments = GetSwitchList();
    arguments.append(QStringLiteral("/ROOTPROCESS:") + QString::number(getpid()));
    if (!AInteractive)
        arguments.append(QStringLiteral("/UPDATEMODE"));
    // The switch carries a folder that may hold blanks: it stays one argument.
    if (!AEngineParams.isEmpty())
        arguments.append(AEngineParams);
    const QString program = GetExePath() + UpdaterFileName;
    WriteBootLog(QStringLiteral("Start updater: ") + GetCommandLineText(arguments));
    try {
        return StartDetachedProcess(program, arguments, GetExePath());
    } catch (const std::exception& e) {
        LogError(e);
        throw;
    }
}

// The description: RESOURCELIST > RESOURCE > RESOURCE (NAME, CAPTION, REQUIRED) > ITEM > ITEM
// (PATH, a mask relative to the program folder).
QStringList TUpdateEngine::GetResPathes(const QStringList& AResNames) const
{
    QStringList result;
    const TXMLNode container = GetChildNode(FResData, QStringLiteral("RESOURCE"));
    for (const TXMLNode& resource : ChildElements(container)) {
        if (resource.NodeName() != QLatin1String("RESOURCE"))
            continue;
        QString name;
        if (!ReadAttrStr(resource, QStringLiteral("NAME"), name) ||
            !AResNames.contains(name, Qt::CaseInsensitive))
            continue;
        const TXMLNode items = GetChildNode(resource, QStringLiteral("ITEM"));
        for (const TXMLNode& item : ChildElements(items)) {
            QString path;
            if (ReadAttrNotEmpty(item, QStringLiteral("PATH"), path) &&
                !result.contains(path, Qt::CaseInsensitive))
                result.append(path);
        }
    }
    return result;
}

bool TUpdateEngine::MoveAside(const QString& AFileName)
{
    const QString fileName = NativePath(AFileName);
    // Files only: a folder stays where it is, and a copy onto it fails at the commit.
    if (FStaging.IsKnownAbsent(fileName) || !EntryExists(fileName) || IsFolderOrLinkToOne(fileName))
        return false;
    const QString deleted = fileName + StagedDelSuffix;
    // Left by an earlier run: the commit needs the name.
    if (!FStaging.IsKnownAbsent(deleted) && EntryExists(deleted))
        DeleteFileForced(deleted);
    TUpdaterTransaction::GlobalAddChange(deleted, actDelete);
    return true;
}
