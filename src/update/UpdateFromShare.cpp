#include "update/UpdateFromShare.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/SafeText.h"
#include "common/Sha256.h"
#include "platform/FileDescriptor.h"
#include "runtime/BootLog.h"
#include "update/FileInventory.h"
#include "update/FileOperations.h"
#include "update/ServerLibraryCheck.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <utility>

namespace {

const QString ShareMarkerFile = QStringLiteral("servintf.dll");

[[noreturn]] void RaiseLogged(const QString& AMessage)
{
    WriteBootLog(AMessage);
    throw ENError(AMessage, -1);
}

// The copies of small files are system calls, bound by the processor: the writers and this
// thread share the cores. More writers than cores less one only wait on the folders' locks. A
// hashed copy (a signed release) is processor work of its own, SHA-256 over every byte: there
// each core gets a writer, and this thread's planning fits between them.
int StagingThreads(bool AHashing = false)
{
    const int cores = int(std::clamp(std::thread::hardware_concurrency(), 2U, 4U));
    return AHashing ? cores : cores - 1;
}

// A share file whose size is not the one the release gives is refused before it is copied.
void CheckReleasedSize(const QString& AName, int AFd, qint64 ASize)
{
    struct stat st = {};
    if (ASize >= 0 && fstat(AFd, &st) == 0 && st.st_size != ASize)
        RaiseFileNotInRelease(AName, QStringLiteral("The share's file has %1 bytes, the signed "
                                                    "release's %2.")
                                         .arg(qint64(st.st_size))
                                         .arg(ASize));
}

} // namespace

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare)
    : FUpdatePath(NativePath(NormalizePath(AUpdatePath))), FExShare(AExShare),
      FWorkers(StagingThreads())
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
    const QStringList masks = GetResPathes(AResNames);
    return FTrust ? PlanSignedUpdate(masks) : SyncFiles(masks);
}

TUpdatePlan TUpdateFromShare::PlanSignedUpdate(const QStringList& AMasks)
{
    TUpdatePlan plan;
    if (FUpdatePath.isEmpty())
        return plan;
    if (!DirectoryExists(FUpdatePath))
        RaiseLogged(QStringLiteral("Указанный путь: ") + FUpdatePath +
                    QStringLiteral(" не доступен. "));
    // The manifest and its signature are all of the share a signed plan reads: the share is
    // never listed, and an up-to-date desktop opens nothing else there.
    QByteArray manifest;
    QByteArray signature;
    for (const auto& [name, bound, text] :
         {std::tuple{&ReleaseManifestName, MaxManifestSize, &manifest},
          std::tuple{&ReleaseSignatureName, MaxMinisignTextSize, &signature}}) {
        if (!ReadSmallFile(FUpdatePath + QLatin1Char('/') + *name, bound, *text))
            RaiseReleaseUnsigned(FUpdatePath, ReleaseFileReadFailure(*name, errno, bound));
    }
    AcceptSourceRelease(manifest, signature);
    FWorkers.SetThreadCount(StagingThreads(true));

    TFilesList local;
    local.BuildFileList(AMasks, FExePath, TUnreadableFolders::Skip);
    const TMaskSet masks(AMasks);
    // The release's files under the masks: each installed one must have the release's content,
    // any other is copied from the share and checked against the manifest as it is copied.
    QSet<QString> released;
    for (const TManifestEntry& entry : FRelease->Manifest.Entries()) {
        const QString key = QString(entry.Path).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (IsReleaseFileKey(key) || !masks.Matches(key))
            continue;
        if (IsStagingName(key))
            RaiseFileNotInRelease(key,
                                  QStringLiteral("The name is one of the update's own names."));
        released.insert(key.toCaseFolded());
        TPlanItem item{key, TPlanAction::Add, entry.Size, TPlanReason::NotPresent, 0, entry.Sha256};
        const int index = local.IndexOf(key);
        if (index >= 0) {
            if (InstalledFileMatches(key, local.GetData(index)->FullPath(), entry.Sha256))
                continue;
            item.Action = TPlanAction::Replace;
            item.Reason = TPlanReason::DifferentSHA256;
        }
        plan.append(item);
    }
    PlanReleaseFiles(plan);
    // What the masks cover and the release does not hold goes, as a file the source lacks.
    QSet<QString> deleted;
    for (const auto& entry : local) {
        const QString folded = entry.Key.toCaseFolded();
        if (IsStagingName(entry.Key) || IsReleaseFileKey(entry.Key) || released.contains(folded) ||
            deleted.contains(folded))
            continue;
        deleted.insert(folded);
        plan.append({entry.Key, TPlanAction::Delete, entry.Data->Size(), TPlanReason::NotInSource});
    }
    return plan;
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

    // Both inventories are sorted by the same key order: one merging walk pairs each share entry
    // with the installed entry of its key (equal keys pair up in the order found), so the cost
    // grows with the number of files, not with its square. Deletions follow the copies.
    // The transaction's own staging files are left out: a copy of one from the share, or its
    // deletion from the program folder, would tangle with the staging of its target.
    TUpdatePlan deletions;
    auto installed = local.begin();
    // Plans the deletion of the installed entries that sort before AKey (all of them for null).
    const auto deleteBefore = [&](const QString* AKey) {
        for (;
             installed != local.end() && (!AKey || local.CompareStrings(installed->Key, *AKey) < 0);
             ++installed) {
            if (!IsStagingName(installed->Key))
                deletions.append({installed->Key, TPlanAction::Delete, installed->Data->Size(),
                                  TPlanReason::NotInSource});
        }
    };
    for (const auto& entry : share) {
        if (IsStagingName(entry.Key))
            continue;
        deleteBefore(&entry.Key);
        TPlanItem item{entry.Key, TPlanAction::Add, entry.Data->Size(), TPlanReason::NotPresent};
        item.SourceTime = entry.Data->FileTime();
        if (installed != local.end() && local.CompareStrings(installed->Key, entry.Key) == 0) {
            const TFileInfo* old = installed->Data.get();
            ++installed;
            if (entry.Data->Equals(old))
                continue;
            item.Action = TPlanAction::Replace;
            if (old->Size() != entry.Data->Size())
                item.Reason = TPlanReason::DifferentSize;
            else if (old->FileTime() != entry.Data->FileTime())
                item.Reason = TPlanReason::Newer;
            else
                item.Reason = TPlanReason::DifferentCRC;
        }
        plan.append(item);
    }
    deleteBefore(nullptr);
    plan.append(deletions);
    return plan;
}

QString TUpdateFromShare::PlanTargetOf(const TPlanItem& AItem)
{
    return FStaging.TargetOf(AItem.Name);
}

TUpdateEngine::TPlanSource TUpdateFromShare::CheckPlanSource(const TPlanItem& AItem)
{
    if (AItem.Action == TPlanAction::Delete)
        return {};
    // The name as UpdateFile makes it of the key.
    TPlanSource result{FUpdatePath + QLatin1Char('/') + NativePath(AItem.Name), QString()};
    try {
        const TFileDescriptor file(OpenShareFile(AItem.Name, result.Path));
        struct stat st = {};
        if (file.Get() < 0)
            result.Problem = QStringLiteral("the file cannot be opened for reading: ") +
                             QString::fromLocal8Bit(strerror(errno));
        else if (fstat(file.Get(), &st) != 0)
            result.Problem = QStringLiteral("the file cannot be read: ") +
                             QString::fromLocal8Bit(strerror(errno));
        else if (!S_ISREG(st.st_mode))
            result.Problem = QStringLiteral("the file is not a regular file");
    } catch (const ENError& e) {
        result.Problem = e.Info().isEmpty() ? e.Message() : e.Info();
    }
    return result;
}

void TUpdateFromShare::StageItem(const TPlanItem& AItem)
{
    if (AItem.Action == TPlanAction::Delete) {
        WriteBootLog(QStringLiteral("Удаляется файл: ") + EscapeControlCharacters(AItem.Name));
        MoveAside(FStaging.TargetOf(AItem.Name));
    } else {
        WriteBootLog(QStringLiteral("Копируется файл: ") + EscapeControlCharacters(AItem.Name));
        UpdateFile(AItem.Name, AItem.Sha256.isEmpty() ? nullptr : &AItem);
    }
}

const QString& TUpdateFromShare::CanonicalShare()
{
    if (FCanonicalShare.isEmpty())
        FCanonicalShare = CanonicalPath(NativePath(FUpdatePath));
    return FCanonicalShare;
}

int TUpdateFromShare::OpenShareFile(const QString& AName, const QString& ASource)
{
    if (!FShareRoot)
        FShareRoot =
            std::make_unique<TFileDescriptor>(open(QFile::encodeName(CanonicalShare()).constData(),
                                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The kernel keeps the walk below the share: the common case costs one call.
    if (FShareRoot->Get() >= 0) {
        const int fd = OpenCopySourceBelow(FShareRoot->Get(), NativePath(AName));
        if (fd >= 0)
            return fd;
    }
    // Judged on the file as opened, so that a link swapped in on the share after the check
    // cannot lead the copy outside; a name that cannot be opened is judged by its path.
    TFileDescriptor file(OpenCopySource(ASource));
    const int openError = errno;
    if (file.Get() >= 0 ? OpenFileLeadsOutsideFolder(file.Get(), CanonicalShare())
                        : LeadsOutsideFolder(ASource, FUpdatePath))
        RaiseUpdateFailed(AName, QStringLiteral("The file on the share leads outside the share."));
    const int fd = file.Release();
    errno = openError;
    return fd;
}

void TUpdateFromShare::UpdateFile(const QString& AName, const TPlanItem* AExpected)
{
    const QString source = FUpdatePath + QLatin1Char('/') + NativePath(AName);
    const QString target = FStaging.TargetOf(AName);
    FStaging.ForceFolderOf(target, AName);
    // A new file takes the source's mode; a replacement keeps the installed file's.
    const QString replaced = MoveAside(target) ? target : QString();

    const TUpdateStaging::TStagedName stagedName = FStaging.StagedNameOf(target);
    const QString& staged = stagedName.Path;
    auto file = std::make_shared<TFileDescriptor>(OpenShareFile(AName, source));
    const int openError = errno;
    // Two keys of one target (names that differ in letter case only) are staged in plan order:
    // the later one waits for the copy of the earlier one.
    if (FSubmitted.contains(staged))
        FinishStaging();
    struct stat stagedStat = {};
    const bool stagedExists = !FStaging.IsKnownAbsent(staged) &&
                              lstat(QFile::encodeName(staged).constData(), &stagedStat) == 0;
    if (stagedExists && S_ISLNK(stagedStat.st_mode))
        RaiseUpdateFailed(AName, QStringLiteral("A symbolic link stands at the staged name."));
    const QByteArray expected = AExpected ? AExpected->Sha256 : QByteArray();
    if (AExpected && file->Get() >= 0)
        CheckReleasedSize(AName, file->Get(), AExpected->Size);
    const auto copy = [file, source, staged, replaced, expected] {
        if (expected.isEmpty()) {
            CopyOpenFileToStaged(file->Get(), source, staged, replaced);
            return;
        }
        TSha256 digest;
        CopyOpenFileToStaged(file->Get(), source, staged, replaced, 0, &digest);
        if (digest.Final() != expected)
            throw Exception(QStringLiteral("The SHA-256 of the share's file differs from the "
                                           "signed release's."));
    };
    const bool checkedNow = IsServerLibraryKey(AName);
    bool inBackground = false;
    try {
        // A staged copy left by an earlier, rolled back run, or made for the same key a moment
        // ago, need not be copied again; it is recorded all the same so that it gets installed.
        if (stagedExists && expected.isEmpty() &&
            TFileInfo::CompareFilesEquals(staged, source, false)) {
            SetStagedFileMode(staged, replaced);
        } else {
            FStaging.AddWrittenFile(staged);
            if (file->Get() < 0)
                RaiseCopyError(source, staged, openError);
            // The library the updater checks is copied here and now; any other file is written
            // by a worker while the next ones are planned.
            if (checkedNow)
                copy();
            else
                inBackground = true;
        }
    } catch (const Exception& e) {
        RaiseUpdateFailed(AName, e.Message());
    }
    if (inBackground) {
        FWorkers.Submit(AName, copy);
        FSubmitted.insert(staged);
    }
    if (checkedNow)
        CheckStagedServerLibrary(AName, staged);
    if (stagedName.OwnChange)
        TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}

void TUpdateFromShare::FinishStaging()
{
    FSubmitted.clear();
    FWorkers.Finish();
}

void TUpdateFromShare::AbandonStaging() noexcept
{
    FSubmitted.clear();
    FWorkers.Abandon();
}
