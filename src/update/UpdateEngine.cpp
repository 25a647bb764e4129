/*
 * Carries out an update run for every engine kind. Update asks MakePlan for a plan, then stages
 * each item through the subclass's StageItem, or from the accepted bytes for a signed release's
 * manifest and signature. It then commits the TUpdateRun and records what was installed. FStaging,
 * FProgForm and FSkippedSteps belong to one run, and scope guards clear them and roll back on any
 * way out. Signed runs read the trust file in MakePlan, accept the release in AcceptSourceRelease,
 * and can keep the files the commit replaces as the previous release. The static helpers resolve
 * the program folder, pick the first reachable folder of a list and start the detached updater.
 */
#include "update/UpdateEngine.h"

#include "common/DelimitedText.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/SafeText.h"
#include "common/XmlHelpers.h"
#include "platform/ProcessLauncher.h"
#include "runtime/BootLog.h"
#include "runtime/CommandLine.h"
#include "runtime/RunReport.h"
#include "runtime/UserInteraction.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/KeptRelease.h"
#include "update/ReleaseIdentity.h"
#include "update/ServerFileAnswers.h"
#include "update/ServerLibraryCheck.h"
#include "update/StartSet.h"
#include "update/UpdateRun.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterParams.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <unistd.h>

namespace {

const QString UpdaterFileName = QStringLiteral("updater.exe");

// Set by SetExePath; empty means the running program's folder.
QString ExePathOverride;

// Appends "/" only when it is missing, so "a/b" and "a/b/" both give "a/b/" and a file name can be
// joined directly.
QString WithTrailingSlash(const QString& AFolder)
{
    return AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
}

} // namespace

// FStaging's default initializer reads FExePath, which is declared before it and so is set first.
// The body then loads the description and the names of its required resources.
TUpdateEngine::TUpdateEngine() : FExePath(GetExePath()), FServerLibraryNeeded(ServerLibraryNeeded())
{
    LoadedUpdaterParams().GetResData(FResData);
    FResDataElement = LoadXMLElement(FResData.XML(), true);
    FResNames = TUpdaterParams::GetResNames(FResData, true);
}

// Leaves the description and resource names empty. The folder gets the same trailing slash as
// GetExePath's result.
TUpdateEngine::TUpdateEngine(TWithoutResources, const QString& AFolder)
    : FExePath(WithTrailingSlash(NativePath(AFolder))), FServerLibraryNeeded(ServerLibraryNeeded())
{}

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

// CreateUpdateProgress may give null; the run then shows no window, and every later use of
// FProgForm checks for that. A negative AMaximum leaves the maximum unset, as when Update opens
// the window before the step count is known.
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
    // Drops what an earlier run may have left before the guard below takes over the cleanup.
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
    // Bar steps are plan items plus skipped source entries: 3 items with FSkippedSteps {0: 2, 3:
    // 1} give 6 steps.
    qsizetype steps = plan.size();
    for (const qsizetype skipped : std::as_const(FSkippedSteps))
        steps += skipped;
    if (shownWhilePlanning) {
        if (FProgForm)
            FProgForm->SetMaximum(static_cast<int>(steps));
    } else if (steps > 0) {
        OpenProgress(steps);
    }
    // The status text shown last, which a skipped entry's step shows again.
    QString status;
    // Each skipped entry counted before item AIndex advances the bar once with the previous status
    // text. QHash::value gives 0 for an index that has none.
    const auto stepSkipped = [this, &status](qsizetype AIndex) {
        for (qsizetype i = FSkippedSteps.value(AIndex); i > 0 && FProgForm; --i)
            FProgForm->SetStatus(status);
    };

    // Nothing to change: no journal to write and flush, nothing to commit.
    if (plan.isEmpty()) {
        // With no items, plan.size() is 0, so index 0 holds every skipped entry.
        stepSkipped(0);
        RunCommitted();
        // A signed run that changes nothing still saves what it hashed and recorded while
        // planning.
        if (FRelease)
            SaveInstalledState(plan);
        return;
    }
    // Rolls back, removes what was staged and frees the journal unless the commit succeeds.
    TUpdateRun run(FExePath, FStaging);
    // Work still running beside this thread ends before the run is rolled back.
    const auto stagingEnd = qScopeGuard([this] { AbandonStaging(); });
    for (qsizetype index = 0; index < plan.size(); ++index) {
        const TPlanItem& item = plan[index];
        StopUpdateIfSessionEnds();
        // The skipped entries that stand before this item are shown before its own status.
        stepSkipped(index);
        const bool deletion = item.Action == TPlanAction::Delete;
        status =
            (deletion ? QStringLiteral("Удаляется файл: ") : QStringLiteral("Копируется файл: ")) +
            item.Name;
        if (FProgForm)
            FProgForm->SetStatus(status);
        // The manifest and signature are written from the verified bytes in FRelease, never by the
        // subclass's staging.
        if (FRelease && !deletion && IsReleaseFileKey(item.Name))
            StageReleaseFile(item);
        else
            StageItem(item);
        if (deletion)
            NoteFileDeleted();
        else
            NoteFileCopied();
    }
    // Entries after the last item are keyed by plan.size().
    stepSkipped(plan.size());
    // A failure raised here means Commit is never reached, and run rolls back on the way out.
    FinishStaging();
    // This must precede Commit, since the transaction moves old files into the kept folder only
    // when it is told to before committing.
    if (InstallsRelease())
        PrepareKeptRelease();
    run.Commit();
    // Reached only when Commit returned, so a failed commit records no kept release.
    if (InstallsRelease())
        RecordKeptRelease();
    RunCommitted();
    if (FRelease)
        SaveInstalledState(plan);
}

TUpdatePlan TUpdateEngine::MakePlan(const QStringList& AResNames)
{
    // Clears the previous plan's release state first, so Release() and ReleaseIdentity() never
    // describe an older run.
    FRelease.reset();
    FReleaseIdentity.clear();
    FKeptPreviousRelease = false;
    if (!InstallsRelease()) {
        TUpdatePlan plan = PlanUpdate(AResNames);
        GuardStartSet(plan, FServerLibraryNeeded);
        return plan;
    }
    // Without a trust file, FTrust stays empty and the plan is unsigned. AcceptSourceRelease
    // dereferences FTrust, so it belongs to the trust-file case only.
    FTrust = LoadTrustFile(FExePath);
    NoteReleaseChecked(FTrust.has_value());
    if (!FTrust)
        WriteBootLog(
            QStringLiteral("Release check: unsigned, no trust file %1").arg(TrustFilePath()));
    else if (FTrust->UserOwned)
        WriteBootLog(QStringLiteral("Release check: the trust file %1 belongs to a user, who can "
                                    "change it; a root-owned one is safer")
                         .arg(FTrust->Path));
    TUpdatePlan plan = PlanUpdate(AResNames);
    GuardStartSet(plan, FServerLibraryNeeded);
    // Taken from the guarded plan, so the identity matches what Update will actually install.
    FReleaseIdentity = ReleaseIdentityOf(plan, FRelease);
    // A release that was put back here yields an empty plan, so Update installs nothing. The kept
    // record is read only when the plan would change something.
    if (!plan.isEmpty() && WasPutBackHere()) {
        plan.clear();
        FReleaseIdentity.clear();
    }
    return plan;
}

bool TUpdateEngine::WasPutBackHere() const
{
    std::optional<TKeptRelease> kept;
    try {
        // A kept record that cannot be read is logged and counts as none, so the update goes
        // ahead. Only a Reverted record of the same identity blocks it.
        kept = ReadKeptRelease(FExePath);
    } catch (const Exception& e) {
        WriteBootLog(e.Message());
        return false;
    }
    if (!kept || kept->State != TKeptState::Reverted || kept->Release != FReleaseIdentity)
        return false;
    WriteBootLog(QStringLiteral("Update skipped: the release (%1) was put back here on %2 (%3); "
                                "it is not installed again until another one comes")
                     .arg(FReleaseIdentity, kept->Installed.toLocalTime().toString(Qt::ISODate),
                          kept->Reason));
    return true;
}

void TUpdateEngine::PrepareKeptRelease()
{
    // Any earlier kept release is dropped before the new commit replaces the files it described.
    DiscardKeptRelease(FExePath);
    if (FKeepPreviousRelease)
        TUpdaterTransaction::GlobalInstance().KeepOldFilesIn(KeptFolderOf(FExePath));
}

void TUpdateEngine::RecordKeptRelease()
{
    if (!FKeepPreviousRelease)
        return;
    const TUpdaterTransaction& transaction = TUpdaterTransaction::GlobalInstance();
    // A partial copy of the old files cannot restore the previous release, so the kept folder is
    // removed rather than recorded.
    if (!transaction.KeptEveryOldFile()) {
        DiscardIncompleteKeptFolder(FExePath);
        return;
    }
    TKeptRelease kept;
    kept.Release = FReleaseIdentity;
    // Stored in UTC; WasPutBackHere converts it to local time for the log.
    kept.Installed = QDateTime::currentDateTimeUtc();
    kept.Changes = transaction.KeptChanges();
    try {
        WriteKeptRelease(FExePath, kept);
        FKeptPreviousRelease = true;
        WriteBootLog(QStringLiteral("Previous release kept in %1 (%2 changes)")
                         .arg(KeptFolderOf(FExePath))
                         .arg(kept.Changes.size()));
    } catch (const Exception& e) {
        // The update itself is installed; only the way back is lost.
        LogError(e);
        DiscardIncompleteKeptFolder(FExePath);
    }
}

void TUpdateEngine::AcceptSourceRelease(const QByteArray& AManifestText,
                                        const QByteArray& ASignatureText)
{
    // Both dereferences of FTrust rely on MakePlan having found a trust file. The installed state
    // is loaded only here, so unsigned runs never read it.
    const std::optional<TSignedRelease> installed = LoadInstalledRelease(FExePath, *FTrust);
    FRelease = AcceptRelease(AManifestText, ASignatureText, *FTrust, installed);
    const TReleaseInfo& info = FRelease->Info;
    WriteBootLog(QStringLiteral("Release check: signed release %1 of channel %2, key %3, %4 files")
                     .arg(info.Sequence)
                     .arg(info.Channel, FRelease->KeyId)
                     .arg(FRelease->Manifest.Entries().size()));
    NoteReleaseAccepted(info.Sequence, info.Channel, FRelease->KeyId);
    FInstalledState = TInstalledState::Load(FExePath);
}

bool TUpdateEngine::InstalledFileMatches(const QString& AKey, const QString& ADiskPath,
                                         const QByteArray& ASha256)
{
    // A record in the installed state spares the hash. Otherwise the file is hashed, and only a
    // match is recorded, so a later run can skip the hash.
    if (FInstalledState.Vouches(AKey, ADiskPath, ASha256))
        return true;
    if (FileSha256(ADiskPath) != ASha256)
        return false;
    FInstalledState.Record(AKey, ADiskPath, ASha256);
    return true;
}

void TUpdateEngine::PlanReleaseFiles(TUpdatePlan& APlan)
{
    // Walks the two names by address, so the pointer comparison picks the matching bytes of
    // FRelease.
    for (const QString* name : {&ReleaseManifestName, &ReleaseSignatureName}) {
        const QByteArray& content =
            name == &ReleaseManifestName ? FRelease->ManifestText : FRelease->SignatureText;
        QByteArray installed;
        const bool present = ReadSmallFile(FExePath + *name, content.size(), installed);
        // A file that reads back equal to the accepted bytes needs no step.
        if (present && installed == content)
            continue;
        // A present file with other bytes becomes Replace with DifferentSHA256; a missing one
        // becomes Add with NotPresent.
        APlan.append({*name,
                      EntryExists(FExePath + *name) ? TPlanAction::Replace : TPlanAction::Add,
                      content.size(),
                      EntryExists(FExePath + *name) ? TPlanReason::DifferentSHA256
                                                    : TPlanReason::NotPresent});
    }
}

void TUpdateEngine::StageReleaseFile(const TPlanItem& AItem)
{
    WriteBootLog(QStringLiteral("Копируется файл: ") + EscapeControlCharacters(AItem.Name));
    const QString target = FStaging.TargetOf(AItem.Name);
    // The existing target is moved aside first, and its name is passed as the file being replaced,
    // or empty when there was none.
    const QString replaced = MoveAside(target) ? target : QString();
    const TUpdateStaging::TStagedName staged = FStaging.StagedNameOf(target);
    // The staged path is registered before the write, so the run removes it even when the write
    // fails part way.
    FStaging.AddWrittenFile(staged.Path);
    try {
        const bool manifest = AItem.Name.compare(ReleaseManifestName, Qt::CaseInsensitive) == 0;
        WriteStagedBytes(staged.Path, manifest ? FRelease->ManifestText : FRelease->SignatureText,
                         replaced);
    } catch (const Exception& e) {
        // A write error becomes the update-failed error for this item's name.
        RaiseUpdateFailed(AItem.Name, e.Message());
    }
    // Reached only after a successful write: the transaction then learns to copy the staged file
    // into place.
    TUpdaterTransaction::GlobalAddChange(staged.Path, actCopy);
}

void TUpdateEngine::SaveInstalledState(const TUpdatePlan& APlan)
{
    // What this run installed, as the disk has it now; the files the plan left alone are known
    // already (vouched for, or hashed and recorded while the plan was made).
    for (const TPlanItem& item : APlan) {
        // The new server-interface library waits under another name: hashed when next needed.
        if (item.Action == TPlanAction::Delete || item.Sha256.isEmpty() ||
            IsServerLibraryKey(item.Name))
            continue;
        // Deletions and items without a hash have no content to record. The rest are recorded
        // under the bare key at the target that the staging resolves for it.
        const QString key = BareServerKey(item.Name);
        FInstalledState.Record(key, FStaging.TargetOf(key), item.Sha256);
    }
    // A run that found nothing new writes nothing.
    if (FInstalledState.Changed() && !FInstalledState.Save(FExePath))
        WriteBootLog(QStringLiteral("The installed state could not be recorded"));
}

TUpdateEngine::TPlanSource TUpdateEngine::CheckPlanSource(const TPlanItem& /*AItem*/)
{
    // The default reports no source file and no problem: both fields empty.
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
    // Empty clears the override; any other value is turned into a native path with a trailing
    // slash, the same form GetExePath returns.
    ExePathOverride = AValue.isEmpty() ? QString() : WithTrailingSlash(NativePath(AValue));
}

QString TUpdateEngine::LookupPath(const QString& Pathes, bool RaiseException)
{
    const TBusyScope busy;
    // Blank entries are skipped. The existence check uses the normalized native form, but the
    // trimmed entry is returned as it was written.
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
    // Both the program and its working folder come from GetExePath, so SetExePath redirects the
    // updater as well.
    const QString program = GetExePath() + UpdaterFileName;
    WriteBootLog(QStringLiteral("Start updater: ") + GetCommandLineText(arguments));
    try {
        return StartDetachedProcess(program, arguments, GetExePath());
    } catch (const std::exception& e) {
        // The failure is logged, then raised again unchanged.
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
        // A RESOURCE without NAME, or with a name not in AResNames (ignoring case), adds nothing.
        if (!ReadAttrStr(resource, QStringLiteral("NAME"), name) ||
            !AResNames.contains(name, Qt::CaseInsensitive))
            continue;
        const TXMLNode items = GetChildNode(resource, QStringLiteral("ITEM"));
        for (const TXMLNode& item : ChildElements(items)) {
            QString path;
            // A mask already taken, ignoring case, is dropped, so the first spelling met is kept.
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
