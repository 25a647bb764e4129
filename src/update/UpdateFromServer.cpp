#include "update/UpdateFromServer.h"

#include "app/BootLog.h"
#include "app/RunReport.h"
#include "common/DateTime.h"
#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/XmlHelpers.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "ui/NError.h"
#include "update/FileInventory.h"
#include "update/ServerFileAnswers.h"
#include "update/ServerLibraryCheck.h"
#include "update/UpdateRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString FileElement = QStringLiteral("FILE");
const QString ServerInterfaceName = QStringLiteral("\\SERVINTF.DLL");
// "\_SERVINTF.DLL" as a bare key.
const QString ServerInterfaceLocalKey = QStringLiteral("_SERVINTF.DLL");

// The staged file, open for writing, closed on every way out.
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
            RaiseLastOSError();
    }
    ~TStagedFile()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    void Append(const QByteArray& AData)
    {
        const char* data = AData.constData();
        qsizetype left = AData.size();
        while (left > 0) {
            const ssize_t written = write(FFd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                RaiseLastOSError();
            }
            data += written;
            left -= written;
        }
    }
    void SetSize(qint64 ASize)
    {
        if (ftruncate(FFd, off_t(ASize)) != 0)
            RaiseLastOSError();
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
            RaiseLastOSError();
    }
    // Closes now: a write error may only show at close.
    void Close()
    {
        const int fd = FFd;
        FFd = -1;
        if (close(fd) != 0)
            RaiseLastOSError();
    }

private:
    QByteArray FName;
    int FFd = -1;
};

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

void TUpdateFromServer::Update(const QStringList& AResNames)
{
    WriteBootLog(QStringLiteral("Synchronize..."));
    TXMLNode answer;
    CompareFiles(AResNames, answer);
    const QList<TServerFileChange> files = ReadFileChanges(answer);
    WriteBootLog(QStringLiteral("Changed files: ") + QString::number(files.size()));

    FProgForm.reset();
    if (!files.isEmpty()) {
        FProgForm = CreateUpdateProgress();
        if (FProgForm) {
            FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
            FProgForm->SetMaximum(static_cast<int>(files.size()));
            FProgForm->SetText(QStringLiteral("Процесс обновления.."));
            FProgForm->Show();
        }
    }
    FStaging.Clear();

    // Closes the window and forgets the run's targets on every way out.
    const auto runEnd = qScopeGuard([this] {
        FProgForm.reset();
        FStaging.Clear();
    });

    // Names the update cannot take are refused before anything is staged.
    for (const TServerFileChange& file : files)
        if (file.Action != TServerFileChange::TAction::Skip)
            CheckName(file.Name);

    // Rolls back, removes what was staged and frees the journal unless the commit succeeds.
    TUpdateRun run(FExePath, FStaging);
    QString status;
    for (const TServerFileChange& file : files) {
        StopUpdateIfSessionEnds();
        const QString& name = file.Name;
        if (file.Action == TServerFileChange::TAction::Delete) {
            MoveAside(FStaging.TargetOf(BareServerKey(name)));
            NoteFileDeleted();
            status = QStringLiteral("Удаляется файл: ") + name;
        } else if (file.Action == TServerFileChange::TAction::Copy) {
            DownloadFile(name, file.CRC);
            NoteFileCopied();
            status = QStringLiteral("Копируется файл: ") + name;
        }
        if (FProgForm)
            FProgForm->SetStatus(status);
    }
    run.Commit();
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
        const TXMLNode file = AContainer.AddChild(FileElement);
        file.SetAttribute(QStringLiteral("NAME"), entry.Key);
        file.SetAttribute(QStringLiteral("SIZE"), QString::number(entry.Data->Size()));
        file.SetAttribute(QStringLiteral("TIME"), DateTimeToISO(entry.Data->FileTime()));
        file.SetAttribute(QStringLiteral("CRC"), QString::number(entry.Data->CRC32()));
    }
}

void TUpdateFromServer::DownloadFile(const QString& AName, quint32 ACRC)
{
    CheckName(AName);
    const QString key = BareServerKey(AName);
    WriteBootLog(QStringLiteral("Копируется файл: ") + FExePath + NativePath(key));
    // The running updater holds the server-interface library; its new version waits beside it.
    // The rule is for the name as the server writes it, "\SERVINTF.DLL" in any letter case, not
    // for other spellings that reach the same file.
    const QString localKey = AName.toUpper() == ServerInterfaceName ? ServerInterfaceLocalKey : key;
    const QString target = FStaging.TargetOf(localKey);
    FStaging.ForceFolderOf(target, AName);
    MoveAside(target);

    const QString staged = target + StagedNewSuffix;
    if (IsSymbolicLink(staged))
        RaiseUpdateFailed(AName, QStringLiteral("A symbolic link stands at the staged name."));
    try {
        if (ACRC != 0 && FileExists(staged) && CalcFileCRC32(staged) == ACRC) {
            // Downloaded by an earlier run that ended before its commit.
            SetStagedFileMode(staged, target);
        } else {
            FStaging.AddWrittenFile(staged);
            FetchFile(AName, staged);
            SetStagedFileMode(staged, target);
            if (ACRC != 0 && CalcFileCRC32(staged) != ACRC)
                RaiseUpdateFailed(AName,
                                  QStringLiteral("The CRC-32 of the received file differs from the "
                                                 "server's %1.")
                                      .arg(ACRC));
        }
    } catch (const EOSError& e) {
        // The server's errors and the answer's own faults pass as they are; a failure of the
        // disk is a file that cannot be updated.
        RaiseUpdateFailed(AName, e.Message());
    }
    if (IsServerLibraryKey(key))
        CheckStagedServerLibrary(AName, staged);
    TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}

void TUpdateFromServer::FetchFile(const QString& AName, const QString& AStaged)
{
    TStagedFile file(AStaged);
    const qint64 maxFileSize = InputLimits().MaxFileSize;
    qint64 offset = 0;
    qint64 requests = 0;
    QString time;
    for (bool finished = false; !finished;) {
        const TXMLNode request = NewXMLNode(QStringLiteral("CLIENTUPDATE"));
        request.SetAttribute(QStringLiteral("action"), QStringLiteral("get_file"));
        request.SetAttribute(QStringLiteral("file_name"), AName);
        request.SetAttribute(QStringLiteral("max_size"), QString::number(MaxPartSize));
        request.SetAttribute(QStringLiteral("offset"), QString::number(offset));
        TXMLNode document;
        ParseTaskResult(ExecTaskXML(request.XML()), document);
        const TXMLNode answer = document.DocumentElement();

        const TServerFilePart part = ReadFilePart(answer, AName, offset, MaxPartSize, maxFileSize);
        file.Append(part.Data);
        finished = part.Finished;
        time = part.Time;
        ++requests;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        offset += part.Data.size();
        if (!finished) {
            CheckPartRequests(AName, requests, offset, MaxPartSize);
            StopUpdateIfSessionEnds();
        }
    }
    file.SetSize(offset);
    file.SetDosTime(ISOToDateTime(time));
    file.Close();
}

void TUpdateFromServer::CheckName(const QString& AName) const
{
    CheckServerFileName(AName);
}
