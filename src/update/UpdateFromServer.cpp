#include "update/UpdateFromServer.h"

#include "common/DateTime.h"
#include "common/Exceptions.h"
#include "common/HResult.h"
#include "common/InputLimits.h"
#include "common/NError.h"
#include "common/SafeText.h"
#include "common/Sha256.h"
#include "common/XmlHelpers.h"
#include "platform/FileDescriptor.h"
#include "runtime/BootLog.h"
#include "runtime/RunReport.h"
#include "runtime/UserInteraction.h"
#include "server/ConnectionSettings.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "update/DurableFiles.h"
#include "update/FileInventory.h"
#include "update/ServerFileAnswers.h"
#include "update/ServerLibraryCheck.h"
#include "update/StartSet.h"
#include "update/UpdateRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString FileElement = QStringLiteral("FILE");
const QString ServerInterfaceName = QStringLiteral("\\SERVINTF.DLL");
// "\_SERVINTF.DLL" as a bare key.
const QString ServerInterfaceLocalKey = QStringLiteral("_SERVINTF.DLL");

// The key of the local file a server name stands for: the server's "\SERVINTF.DLL" (in any
// letter case, as the server writes it) is kept aside as "\_SERVINTF.DLL", since the running
// updater holds the library.
QString LocalKeyOf(const QString& AName)
{
    return AName.toUpper() == ServerInterfaceName ? ServerInterfaceLocalKey : BareServerKey(AName);
}

[[noreturn]] void RaiseCRCDiffers(const QString& AName, quint32 ACRC)
{
    RaiseUpdateFailed(
        AName,
        QStringLiteral("The CRC-32 of the received file differs from the server's %1.").arg(ACRC));
}

// The bound of the download cache: "DownloadCacheMaxMB" of the settings file in megabytes (0:
// no cache); a missing key or a value that is not a number keeps the default.
qint64 ConfiguredCacheBytes()
{
    const std::optional<qint64> megabytes =
        ConnectionParamNumber(QStringLiteral("DownloadCacheMaxMB"));
    if (!megabytes || *megabytes < 0 || *megabytes > (qint64(1) << 40))
        return TDownloadCache::DefaultMaxBytes;
    return *megabytes * 1024 * 1024;
}

// A write to the download cache's entry failed (a full file system, a quota): the download can go
// on without the cache.
class ECacheWriteFailed final : public EOSError
{
public:
    using EOSError::EOSError;
};

// A file a download writes, open for writing, closed on every way out: the staged file itself,
// or the entry of the download cache that keeps what was received.
class TStagedFile final
{
public:
    // Creates AFileName anew: a file already there (from an earlier run) is removed first, then
    // the name is created exclusively, so that no link or other process's file is written.
    explicit TStagedFile(const QString& AFileName) : FName(QFile::encodeName(AFileName))
    {
        if (EntryExists(AFileName))
            DeleteFileForced(AFileName);
        FFd = open(FName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (FFd < 0)
            RaiseStepFailed("create", AFileName);
    }
    // Opens the cache entry AFileName to carry on at its end (created 0600 when missing). False
    // from Opened() when another process holds the entry (it is downloading the same file now)
    // or the name is not a regular file of ours (a link, a folder; a pipe is never waited on).
    TStagedFile(const QString& AFileName, bool /*AResume*/) : FName(QFile::encodeName(AFileName))
    {
        FFd =
            open(FName.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (FFd < 0)
            return;
        struct stat st = {};
        if (fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            flock(FFd, LOCK_EX | LOCK_NB) != 0 || lseek(FFd, 0, SEEK_END) < 0 ||
            fcntl(FFd, F_SETFL, 0) != 0) {
            close(FFd);
            FFd = -1;
            return;
        }
        FSize = st.st_size;
        FCacheEntry = true;
    }
    ~TStagedFile()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    bool Opened() const noexcept { return FFd >= 0; }
    // Every byte written from now on also passes through ADigest (not owned; null: none), and
    // copies go through a buffer for it.
    void SetDigest(TSha256* ADigest) noexcept { FDigest = ADigest; }
    // The bytes in the file when it was opened.
    qint64 SizeAtOpen() const noexcept { return FSize; }
    // Appends the first ABytes of the file ASource.
    void CopyFrom(const QString& ASource, qint64 ABytes)
    {
        if (ABytes <= 0)
            return;
        const TFileDescriptor source(
            open(QFile::encodeName(ASource).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (source.Get() < 0)
            RaiseStepFailed("open", ASource);
        loff_t from = 0;
        while (from < ABytes) {
            const ssize_t copied = FDigest ? -1
                                           : copy_file_range(source.Get(), &from, FFd, nullptr,
                                                             size_t(ABytes - from), 0);
            if (copied > 0)
                continue;
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied == 0)
                RaiseOSError(EIO);
            // No kernel copy between these two files: through a buffer.
            QByteArray buffer(qsizetype(std::min<qint64>(ABytes - from, 1 << 20)),
                              Qt::Uninitialized);
            const ssize_t count = pread(source.Get(), buffer.data(), size_t(buffer.size()), from);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                RaiseOSError(count < 0 ? errno : EIO);
            buffer.truncate(count);
            Append(buffer);
            from += count;
        }
    }
    // Starts again from nothing (a resumed entry whose content turned out wrong).
    void Restart()
    {
        if (ftruncate(FFd, 0) != 0 || lseek(FFd, 0, SEEK_SET) < 0)
            RaiseWriteFailed("truncate");
        FSize = 0;
        if (FDigest)
            *FDigest = TSha256();
    }

    void Append(const QByteArray& AData)
    {
        if (FDigest)
            FDigest->Add(AData);
        const char* data = AData.constData();
        qsizetype left = AData.size();
        while (left > 0) {
            const ssize_t written = write(FFd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                RaiseWriteFailed("write");
            }
            data += written;
            left -= written;
        }
    }
    void SetSize(qint64 ASize)
    {
        if (ftruncate(FFd, off_t(ASize)) != 0)
            RaiseWriteFailed("truncate");
    }
    // The modification time as a DOS file date keeps it: local time, even seconds. A time
    // outside the DOS range (1980 to 2107) cannot be kept and is left as the writes made it.
    void SetDosTime(TDateTime ATime)
    {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
        DecodeDate(ATime, year, month, day);
        if (year < 1980 || year > 2107)
            return;
        DecodeTime(ATime, hour, minute, second, msec);
        const QDateTime local(QDate(year, month, day), QTime(hour, minute, second - second % 2));
        timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(local.toSecsSinceEpoch());
        if (futimens(FFd, times) != 0)
            RaiseWriteFailed("set the time of");
    }
    // Closes now: a write error may only show at close.
    void Close()
    {
        const int fd = FFd;
        FFd = -1;
        if (close(fd) != 0)
            RaiseWriteFailed("write");
    }

private:
    // The failed step AStep (errno) on this file; for the cache's entry an ECacheWriteFailed.
    [[noreturn]] void RaiseWriteFailed(const char* AStep) const
    {
        const int error = errno;
        const QString reason = SystemReason(AStep, QFile::decodeName(FName), error);
        if (FCacheEntry)
            throw ECacheWriteFailed(reason, error);
        throw EOSError(reason, error);
    }

    QByteArray FName;
    bool FCacheEntry = false;
    int FFd = -1;
    qint64 FSize = 0;
    TSha256* FDigest = nullptr;
};

// The server's error answer to the first request of a resumed download (one that starts past
// offset 0): the server does not serve the file from there (the cache entry is longer than the
// file, or the offset is more than the server takes).
class EResumeRefused final : public ENError
{
public:
    explicit EResumeRefused(const ENError& AError) : ENError(AError) {}
};

// One "get_file" part of AName at AOffset, of a file of at most AMaxFileSize bytes. From an
// offset past 0, a server error in answer to the first request of a download (AFirst) raises
// EResumeRefused.
TServerFilePart RequestPart(const QString& AName, qint64 AOffset, qint64 AMaxFileSize, bool AFirst)
{
    const TXMLNode request = NewXMLNode(QStringLiteral("CLIENTUPDATE"));
    request.SetAttribute(QStringLiteral("action"), QStringLiteral("get_file"));
    request.SetAttribute(QStringLiteral("file_name"), AName);
    request.SetAttribute(QStringLiteral("max_size"),
                         QString::number(TUpdateFromServer::MaxPartSize));
    request.SetAttribute(QStringLiteral("offset"), QString::number(AOffset));
    TXMLNode document;
    try {
        ParseTaskResult(ExecTaskXML(request.XML()), document);
    } catch (const ENError& e) {
        // A lost connection is no answer about the offset.
        if (!AFirst || AOffset == 0 || e.Code() == int(E_ABORT))
            throw;
        throw EResumeRefused(e);
    }
    return ReadFilePart(document.DocumentElement(), AName, AOffset, TUpdateFromServer::MaxPartSize,
                        AMaxFileSize);
}

// A small file of the server (a release's manifest or signature) whole, in memory.
QByteArray FetchSmallFile(const QString& AName, qint64 AMaxSize)
{
    QByteArray content;
    qint64 requests = 0;
    for (bool finished = false; !finished;) {
        const TServerFilePart part = RequestPart(AName, content.size(), AMaxSize, false);
        content += part.Data;
        finished = part.Finished;
        ++requests;
        if (!finished) {
            CheckPartRequests(AName, requests, content.size(), TUpdateFromServer::MaxPartSize);
            StopUpdateIfSessionEnds();
        }
    }
    return content;
}

// Fetches AName part by part from AOffset on, appending each part to AFile and, when given, to
// ACopy too, as it arrives, so that memory does not grow with the file; ends both at the
// received size with the last answer's time (still open). AMaxSize bounds the file (a signed
// release's size where it gives one). From an AOffset past 0, a server error in answer to the
// first request raises EResumeRefused.
void FetchParts(const QString& AName, TStagedFile& AFile, qint64 AOffset, TStagedFile* ACopy,
                qint64 AMaxSize)
{
    TStagedFile& file = AFile;
    qint64 offset = AOffset;
    qint64 requests = 0;
    QString time;
    for (bool finished = false; !finished;) {
        const TServerFilePart part = RequestPart(AName, offset, AMaxSize, offset == AOffset);
        file.Append(part.Data);
        if (ACopy)
            ACopy->Append(part.Data);
        finished = part.Finished;
        time = part.Time;
        ++requests;
        UserInteraction().ProcessEvents();
        offset += part.Data.size();
        if (!finished) {
            CheckPartRequests(AName, requests, offset - AOffset, TUpdateFromServer::MaxPartSize);
            StopUpdateIfSessionEnds();
        }
    }
    for (TStagedFile* written : {&file, ACopy}) {
        if (!written)
            continue;
        written->SetSize(offset);
        written->SetDosTime(ISOToDateTime(time));
    }
}

// A download through ACache's entry AKey, open as AEntry, into the staged file AStagedPath, open
// as AStaged; false when the entry was not kept (larger than the cache's bound). A write to the
// entry that fails raises ECacheWriteFailed.
bool ReceiveIntoEntry(TDownloadCache& ACache, const QString& AName, quint32 ACRC,
                      const QString& AKey, TStagedFile& AEntry, const QString& AStagedPath,
                      TStagedFile& AStaged, qint64 AMaxSize)
{
    // What earlier runs received, then the rest from the offset they reached; each part goes to
    // the entry and to the staged file. An entry longer than any file may be is damaged.
    qint64 resumedAt = AEntry.SizeAtOpen();
    if (resumedAt > InputLimits().MaxFileSize) {
        WriteBootLog(QStringLiteral("Download cache: a damaged entry dropped"));
        AEntry.Restart();
        resumedAt = 0;
    }
    AStaged.CopyFrom(ACache.PartialPath(AKey), resumedAt);
    try {
        FetchParts(AName, AEntry, resumedAt, &AStaged, AMaxSize);
    } catch (const EResumeRefused& e) {
        // The server's file is not what the entry was received from, or the entry is damaged
        // (longer than the file): the file is fetched whole, and that is not resumed again.
        WriteBootLog(QStringLiteral("Download cache: the server refused to resume at %1 (%2); "
                                    "the entry dropped")
                         .arg(resumedAt)
                         .arg(e.Msg()));
        AEntry.Restart();
        AStaged.Restart();
        resumedAt = 0;
        FetchParts(AName, AEntry, 0, &AStaged, AMaxSize);
    }
    if (CalcFileCRC32(AStagedPath) != ACRC) {
        if (resumedAt == 0) {
            ACache.Drop(AKey);
            RaiseCRCDiffers(AName, ACRC);
        }
        // What an earlier run left may be damaged (a power loss before it reached the disk):
        // the file is fetched whole once more.
        AEntry.Restart();
        AStaged.Restart();
        FetchParts(AName, AEntry, 0, &AStaged, AMaxSize);
        if (CalcFileCRC32(AStagedPath) != ACRC) {
            ACache.Drop(AKey);
            RaiseCRCDiffers(AName, ACRC);
        }
    }
    AStaged.Close();
    // An entry larger than the cache's whole bound is not kept: the run goes on without it.
    if (!ACache.Fits(QFileInfo(AStagedPath).size())) {
        WriteBootLog(QStringLiteral("Download cache: \"%1\" is larger than the cache's bound, "
                                    "not kept")
                         .arg(BareServerKey(AName)));
        ACache.Drop(AKey);
        AEntry.Close();
        return false;
    }
    // Whole from now on, renamed while the entry's lock is held, so that no other updater
    // carries on with it; should that fail, the entry is dropped and the staged file serves.
    ACache.MarkWhole(AKey);
    AEntry.Close();
    return true;
}

} // namespace

TUpdateFromServer::TUpdateFromServer() = default;

TUpdateFromServer::~TUpdateFromServer()
{
    Finish();
}

void TUpdateFromServer::Prepare()
{
    WriteBootLog(QStringLiteral("Update from server..."));
    std::unique_ptr<TNServer> server;
    if (!GetUpdateServerConnection(server) || !server)
        return;
    // A second Prepare without Finish keeps the main session saved by the first.
    Finish();
    FUpdateServer = std::move(server);
    FSaveServer = SetGlobalServer(FUpdateServer.get());
}

void TUpdateFromServer::Finish()
{
    if (!FUpdateServer)
        return;
    WriteBootLog(QStringLiteral("Switching back to main server.."));
    SetGlobalServer(FSaveServer);
    FSaveServer = nullptr;
    // The session's destructor logs out and swallows the server's failures.
    FUpdateServer.reset();
}

bool TUpdateFromServer::IsUpdateNeeded()
{
    TXMLNode answer;
    CompareFiles(FResNames, answer);
    return !ReadFileChanges(answer).isEmpty();
}

TUpdatePlan TUpdateFromServer::PlanUpdate(const QStringList& AResNames)
{
    WriteBootLog(QStringLiteral("Synchronize..."));
    if (FTrust)
        AcceptServerRelease();
    TXMLNode answer;
    CompareFiles(AResNames, answer);
    const QList<TServerFileChange> files = ReadFileChanges(answer);
    WriteBootLog(QStringLiteral("Changed files: ") + QString::number(files.size()));

    // Other actions are none of the update's business, but each is a step of the progress.
    FSkippedSteps.clear();
    TUpdatePlan plan;
    for (const TServerFileChange& file : files) {
        if (file.Action == TServerFileChange::TAction::Skip) {
            ++FSkippedSteps[plan.size()];
            continue;
        }
        const QString& name = file.Name;
        // Names the update cannot take are refused before anything is staged.
        CheckName(name);
        const auto local = FLocalSizes.constFind(NativePath(LocalKeyOf(name)).toCaseFolded());
        const bool present = local != FLocalSizes.constEnd();
        const TManifestEntry* released =
            FRelease ? FRelease->Manifest.Find(NativePath(BareServerKey(name))) : nullptr;
        if (file.Action == TServerFileChange::TAction::Delete) {
            if (released)
                RaiseFileNotInRelease(name, QStringLiteral("The server would delete a file of the "
                                                           "signed release."));
            plan.append(
                {name, TPlanAction::Delete, present ? *local : -1, TPlanReason::NotInSource});
        } else {
            if (FRelease && !released)
                RaiseFileNotInRelease(name, QStringLiteral("The signed release does not list "
                                                           "the file."));
            plan.append({name, present ? TPlanAction::Replace : TPlanAction::Add,
                         released ? released->Size : -1,
                         present ? TPlanReason::DifferentCRC : TPlanReason::NotPresent, file.CRC,
                         released ? released->Sha256 : QByteArray()});
        }
    }
    if (FRelease)
        PlanReleasedFiles(AResNames, plan);
    return plan;
}

QString TUpdateFromServer::PlanTargetOf(const TPlanItem& AItem)
{
    // As StageItem and DownloadFile resolve it.
    return FStaging.TargetOf(AItem.Action == TPlanAction::Delete ? BareServerKey(AItem.Name)
                                                                 : LocalKeyOf(AItem.Name));
}

QString TUpdateFromServer::DownloadFolder() const
{
    return ConfiguredCacheBytes() > 0 ? TDownloadCache::DefaultFolder() : QString();
}

void TUpdateFromServer::StageItem(const TPlanItem& AItem)
{
    if (AItem.Action == TPlanAction::Delete)
        MoveAside(FStaging.TargetOf(BareServerKey(AItem.Name)));
    else
        DownloadFile(AItem.Name, AItem.CRC, AItem.Sha256.isEmpty() ? nullptr : &AItem);
}

void TUpdateFromServer::AcceptServerRelease()
{
    QByteArray texts[2];
    const QString* names[2] = {&ReleaseManifestName, &ReleaseSignatureName};
    const qint64 bounds[2] = {MaxManifestSize, MaxMinisignTextSize};
    for (int i = 0; i < 2; ++i) {
        try {
            texts[i] = FetchSmallFile(QLatin1Char('\\') + *names[i], bounds[i]);
        } catch (const ENError& e) {
            // A lost connection is no answer about the release.
            if (e.Code() == int(E_ABORT))
                throw;
            // The reason (a file past its bound, say) rather than the bare "cannot update".
            RaiseReleaseUnsigned(QStringLiteral("сервера"),
                                 QStringLiteral("%1: %2").arg(*names[i], e.Info().isEmpty()
                                                                             ? GetErrorMessage(e)
                                                                             : e.Info()));
        }
    }
    AcceptSourceRelease(texts[0], texts[1]);
}

void TUpdateFromServer::PlanReleasedFiles(const QStringList& AResNames, TUpdatePlan& APlan)
{
    QSet<QString> planned;
    for (const TPlanItem& item : std::as_const(APlan))
        planned.insert(NativePath(BareServerKey(item.Name)).toCaseFolded());
    // The server judges by CRC-32, which proves nothing: every file of the release that it does
    // not hand out must be installed with the release's content already, or it is fetched too.
    const TMaskSet masks(GetResPathes(AResNames));
    for (const TManifestEntry& entry : FRelease->Manifest.Entries()) {
        const QString key = QString(entry.Path).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (IsReleaseFileKey(key) || !masks.Matches(key) ||
            planned.contains(entry.Path.toCaseFolded()))
            continue;
        const QString name = QLatin1Char('\\') + key;
        // The new server-interface library waits as "_SERVINTF.DLL" until the client installs it.
        const QString pending = LocalKeyOf(name);
        if (pending != key && InstalledFileMatches(pending, FExePath + pending, entry.Sha256))
            continue;
        const QString disk = ResolveKeyPath(FExePath, key);
        const bool present = FileExists(disk);
        if (present && InstalledFileMatches(key, disk, entry.Sha256))
            continue;
        APlan.append({name, present ? TPlanAction::Replace : TPlanAction::Add, entry.Size,
                      present ? TPlanReason::DifferentSHA256 : TPlanReason::NotPresent, 0,
                      entry.Sha256});
    }
    PlanReleaseFiles(APlan);
}

void TUpdateFromServer::RunCommitted()
{
    // The installed files are their own copies now.
    for (const QString& key : std::as_const(FCacheKeys))
        FCache->Drop(key);
}

void TUpdateFromServer::RunEnded() noexcept
{
    // A failed run keeps what it received for the next one, within the cache's bound.
    if (FCache)
        FCache->Trim(FCacheKeys);
    FCacheKeys.clear();
}

void TUpdateFromServer::CompareFiles(const QStringList& AResNames, TXMLNode& AAnswer)
{
    const TXMLNode request =
        LoadXMLElement(QStringLiteral("<CLIENTUPDATE action=\"compare_files\"/>"), true);
    AddFilesInfo(GetResPathes(AResNames), request.AddChild(FileElement));
    const TXMLNode resources = request.AddChild(QStringLiteral("RESOURCE"));
    for (const QString& name : AResNames)
        resources.AddChild(QStringLiteral("RESOURCE")).SetAttribute(QStringLiteral("NAME"), name);
    TXMLNode document;
    ParseTaskResult(ExecTaskXML(request.XML()), document);
    // An empty answer has no document element: nothing to change.
    AAnswer = document.DocumentElement();
}

void TUpdateFromServer::AddFilesInfo(const QStringList& AMasks, const TXMLNode& AContainer)
{
    if (!DirectoryExists(FExePath)) {
        const QString message =
            QStringLiteral("Указанный путь: ") + FExePath + QStringLiteral(" не доступен. ");
        const ENError error(message, -1);
        LogError(error);
        throw error;
    }
    FLocalSizes.clear();
    TFilesList local;
    if (!local.BuildFileList(AMasks, FExePath, TUnreadableFolders::Skip))
        return;
    QSet<QString> listed;
    for (const auto& entry : local) {
        // The transaction's own staging files never travel to the server: a "delete" of one would
        // tangle with the staging of its target. Two masks matching one file list its key twice;
        // keys that differ in letter case only ("a.dll", "A.DLL") are two files here and both go.
        if (IsStagingName(entry.Key) || listed.contains(entry.Key))
            continue;
        listed.insert(entry.Key);
        FLocalSizes.insert(NativePath(entry.Key).toCaseFolded(), entry.Data->Size());
        const TXMLNode file = AContainer.AddChild(FileElement);
        file.SetAttribute(QStringLiteral("NAME"), entry.Key);
        file.SetAttribute(QStringLiteral("SIZE"), QString::number(entry.Data->Size()));
        file.SetAttribute(QStringLiteral("TIME"), DateTimeToISO(entry.Data->FileTime()));
        file.SetAttribute(QStringLiteral("CRC"), QString::number(entry.Data->CRC32()));
    }
}

void TUpdateFromServer::DownloadFile(const QString& AName, quint32 ACRC, const TPlanItem* AExpected)
{
    CheckName(AName);
    const QString key = BareServerKey(AName);
    WriteBootLog(QStringLiteral("Копируется файл: ") +
                 EscapeControlCharacters(FExePath + NativePath(key)));
    // The running updater holds the server-interface library; its new version waits beside it.
    // The rule is for the name as the server writes it, "\SERVINTF.DLL" in any letter case, not
    // for other spellings that reach the same file.
    const QString localKey = LocalKeyOf(AName);
    const QString target = FStaging.TargetOf(localKey);
    FStaging.ForceFolderOf(target, AName);
    MoveAside(target);

    const TUpdateStaging::TStagedName stagedName = FStaging.StagedNameOf(target);
    const QString& staged = stagedName.Path;
    if (IsSymbolicLink(staged))
        RaiseUpdateFailed(AName, QStringLiteral("A symbolic link stands at the staged name."));
    // A signed release's file is hashed as it is written, whichever way it comes, and bounded
    // by the release's size.
    std::optional<TSha256> digest;
    if (AExpected)
        digest.emplace();
    const qint64 maxSize = AExpected && AExpected->Size >= 0
                               ? std::min(AExpected->Size, InputLimits().MaxFileSize)
                               : InputLimits().MaxFileSize;
    const qsizetype cacheKeys = FCacheKeys.size();
    try {
        if (!digest && ACRC != 0 && FileExists(staged) && CalcFileCRC32(staged) == ACRC) {
            // Downloaded by an earlier run that ended before its commit.
            SetStagedFileMode(staged, target);
        } else if (!(ACRC != 0 && ReceiveThroughCache(AName, ACRC, staged, target,
                                                      digest ? &*digest : nullptr, maxSize))) {
            FStaging.AddWrittenFile(staged);
            TStagedFile file(staged);
            file.SetDigest(digest ? &*digest : nullptr);
            FetchParts(AName, file, 0, nullptr, maxSize);
            file.Close();
            SetStagedFileMode(staged, target);
            if (ACRC != 0 && CalcFileCRC32(staged) != ACRC)
                RaiseCRCDiffers(AName, ACRC);
        }
    } catch (const EOSError& e) {
        // The server's errors and the answer's own faults pass as they are; a failure of the
        // disk is a file that cannot be updated.
        RaiseUpdateFailed(AName, e.Message());
    }
    if (digest && digest->Final() != AExpected->Sha256) {
        // What the cache holds of it is of no use either.
        if (FCacheKeys.size() > cacheKeys)
            FCache->Drop(FCacheKeys.takeLast());
        RaiseFileNotInRelease(AName, QStringLiteral("The SHA-256 of the downloaded file differs "
                                                    "from the signed release's."));
    }
    // The server tells no sizes: an empty start file shows only now.
    if (!StartFileOf(key, FServerLibraryNeeded).isEmpty())
        CheckStagedStartFile(key, QFileInfo(staged).size(), FServerLibraryNeeded);
    if (IsServerLibraryKey(key))
        CheckStagedServerLibrary(AName, staged);
    if (stagedName.OwnChange)
        TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}

bool TUpdateFromServer::ReceiveThroughCache(const QString& AName, quint32 ACRC,
                                            const QString& AStaged, const QString& ATarget,
                                            TSha256* ADigest, qint64 AMaxSize)
{
    if (!FCache)
        FCache = std::make_unique<TDownloadCache>(TDownloadCache::DefaultFolder(),
                                                  ConfiguredCacheBytes());
    TDownloadCache& cache = *FCache;
    if (!cache.Usable())
        return false;
    const TNServer* server = GlobalServer();
    const QString key = TDownloadCache::EntryKey(server ? server->Address() : QString(),
                                                 BareServerKey(AName), ACRC);
    cache.DropOtherVersions(key);
    if (cache.HasWhole(key, ACRC)) {
        FCacheKeys.append(key);
        FStaging.AddWrittenFile(AStaged);
        const TFileDescriptor whole(OpenCopySource(cache.WholePath(key)));
        if (whole.Get() < 0)
            RaiseStepFailed("open", cache.WholePath(key));
        CopyOpenFileToStaged(whole.Get(), cache.WholePath(key), AStaged, ATarget, CreatedFileMode(),
                             ADigest);
        return true;
    }
    cache.DropUnusablePartial(key);
    TStagedFile entry(cache.PartialPath(key), true);
    // Another updater of this user downloads the same file right now, or the entry's name cannot
    // be used: no cache this time.
    if (!entry.Opened())
        return false;
    FCacheKeys.append(key);
    FStaging.AddWrittenFile(AStaged);
    TStagedFile staged(AStaged);
    staged.SetDigest(ADigest);
    try {
        if (!ReceiveIntoEntry(cache, AName, ACRC, key, entry, AStaged, staged, AMaxSize))
            FCacheKeys.removeAll(key);
    } catch (const ECacheWriteFailed& e) {
        // The cache's file system is full: what the entry holds would only keep the home file
        // system full. The file comes again straight to its staged name. (The entry's
        // descriptor closes with it, quietly: a second failure would tell nothing new.)
        FCacheKeys.removeOne(key);
        const int error = e.ErrorCode();
        cache.GiveUpAfterWriteFailure(key, e.Message(),
                                      error == ENOSPC || error == EDQUOT || error == EFBIG);
        if (ADigest)
            *ADigest = TSha256();
        return false;
    }
    SetStagedFileMode(AStaged, ATarget);
    return true;
}

void TUpdateFromServer::CheckName(const QString& AName) const
{
    CheckServerFileName(AName);
}
