#include "app/RunUpdate.h"

#include "app/HealthCheck.h"
#include "app/ProgForm.h"
#include "common/Exceptions.h"
#include "common/IntegerConversion.h"
#include "common/NError.h"
#include "common/SessionEndRequest.h"
#include "runtime/AppGlobals.h"
#include "runtime/ApplicationClose.h"
#include "runtime/BootLog.h"
#include "runtime/CommandLine.h"
#include "runtime/InstanceGuard.h"
#include "runtime/RunReport.h"
#include "runtime/SessionEndHandler.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "server/ServerSource.h"
#include "ui/MessageBox.h"
#include "update/UpdateEngine.h"
#include "update/UpdateEngineFactory.h"
#include "update/UpdaterParams.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <memory>
#include <utility>

namespace {

const int RootProcessWaits = 100;
const int RootProcessWaitMs = 1000;
const int InstanceWaits = 10;
const int InstanceWaitMs = 1000;
const int MessageRounds = 101;

const QString UpdaterResource = QStringLiteral("UPDATER");
const QString WaitingText = QStringLiteral("Ожидание завершения клиента");

TRootProcessWaitProc RootProcessWaitProc;
TRestartSleepProc RestartSleepProc;
bool StartSuppressed = false;

void AssertMainThread()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
}

TProcessWaitResult WaitOnce(TProcessWaiter& AWaiter, int AMilliseconds)
{
    if (RootProcessWaitProc)
        return RootProcessWaitProc(AWaiter, AMilliseconds);
    return AWaiter.Wait(AMilliseconds);
}

void RestartSleep(int AMilliseconds)
{
    if (RestartSleepProc)
        RestartSleepProc(AMilliseconds);
    else
        QThread::msleep(static_cast<unsigned long>(AMilliseconds));
}

void ProcessMessages(int ARounds)
{
    for (int i = 0; i < ARounds; ++i)
        QCoreApplication::processEvents();
}

int ParseProcessId(const QString& AText)
{
    return StrToInt(AText);
}

void RunEngine(IUpdateEngine& AEngine)
{
    AEngine.Prepare();
    // Finish undoes Prepare whatever the update does; an error of Finish itself wins, as the
    // later failure.
    try {
        QStringList names;
        AEngine.GetResourceNames(names);
        // The updater never replaces itself while it runs.
        RemoveName(names, UpdaterResource);
        AEngine.Update(names);
    } catch (...) {
        AEngine.Finish();
        throw;
    }
    AEngine.Finish();
}

// An ENError's alternative message, when it adds something to its Msg.
QString ErrorDetails(const Exception& AError)
{
    const auto* error = dynamic_cast<const ENError*>(&AError);
    if (!error || error->Info().isEmpty() || error->Info() == error->Msg())
        return QString();
    return error->Info();
}

} // namespace

QString ChooseUpdatePath(TUpdateKind AUpdateKind)
{
    const TUpdaterParams& params = LoadedUpdaterParams();
    switch (AUpdateKind) {
    case TUpdateKind::Share:
        return params.Path();
    case TUpdateKind::ExPathes: {
        QString path = GetSwitchValue(QStringLiteral("/UPDATESHAREPATH"));
        // An unattended run takes the folder the client named, or the server: looking through
        // the list is for a user who waits at the settings window.
        if (path.isEmpty() && !HasSwitch(QStringLiteral("/UPDATEMODE")))
            path = TUpdateEngine::LookupPath(params.ExPathes(), false);
        return path;
    }
    default:
        return QString();
    }
}

void RunUpdate(bool AInteractive)
{
    AssertMainThread();
    try {
        WriteBootLog(QStringLiteral("Controller stopping..."));
        WaitForRootProcess();
        // The session ended while the client was awaited: the update waits for the next run.
        if (IsProgramEnding())
            return;
        const TUpdateKind kind = LoadedUpdaterParams().UpdateKind();
        const QString path = ChooseUpdatePath(kind);
        WriteBootLog(QStringLiteral("Update kind: ") + QString::number(UpdateKindNumber(kind)));
        if (path.isEmpty()) {
            const TServerSource server =
                ServerSourceOf(GlobalServer() ? GlobalServer()->Address() : QString());
            NoteUpdateStarted(UpdateKindNumber(kind),
                              server.Location.isEmpty() ? QStringLiteral("server")
                                                        : server.Location,
                              server.Transport);
        } else {
            NoteUpdateStarted(UpdateKindNumber(kind), path, QStringLiteral("share"));
        }
        const int healthCheckSeconds = HealthCheckSeconds();
        // The release to check once the client runs; empty when the run kept none.
        QString keptRelease;
        {
            const std::shared_ptr<TUpdateEngine> engine = CreateUpdateEngine(kind, path);
            engine->SetKeepPreviousRelease(healthCheckSeconds > 0);
            RunEngine(*engine);
            if (engine->KeptPreviousRelease())
                keptRelease = engine->ReleaseIdentity();
        }
        NoteUpdateDone();
        if (AInteractive)
            ShowMessageBox(QStringLiteral("Процесс обновления завершен"), MB_ICONINFORMATION);
        if (HasSwitch(QStringLiteral("/UPDATEMODE"))) {
            if (keptRelease.isEmpty())
                RestartClient();
            else
                RestartClientWithHealthCheck(healthCheckSeconds, keptRelease);
        }
    } catch (const ESessionEnd&) {
        // A transfer or wait ended by the end of the session: the engine has rolled back, and
        // nothing is shown or started. The handler of the signal logs the end.
        QCoreApplication::processEvents();
    } catch (const Exception& e) {
        const QString text =
            QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: ") + GetErrorMessage(e);
        WriteBootLog(text);
        // The detail the box leaves out (a file error's system reason) is for the administrator.
        const QString details = ErrorDetails(e);
        if (!details.isEmpty())
            WriteBootLog(QStringLiteral("Error details: ") + details);
        NoteRunOutcome(TRunOutcome::UpdateFailed,
                       details.isEmpty() ? GetErrorMessage(e)
                                         : GetErrorMessage(e) + QStringLiteral("\n") + details);
        ShowMessageBox(text, MB_ICONERROR);
        if (!HasSwitch(QStringLiteral("/UPDATEMODE")))
            throw;
        // The client comes back whatever happened: the user has seen the error.
        RestartClient();
    }
}

void WaitForRootProcess()
{
    AssertMainThread();
    const int pid =
        ParseProcessId(GetSwitchValue(QStringLiteral("/ROOTPROCESS"), QStringLiteral("0")));
    if (pid == 0)
        return;
    TProcessWaiter waiter(pid);
    if (!waiter.IsOpen())
        return;

    TProgForm form;
    form.setWindowTitle(QStringLiteral("Обновление файлов программы"));
    form.StatusLabel()->setText(WaitingText);
    form.show();
    TProcessWaitResult result = TProcessWaitResult::Failed;
    // The bar counts the waits.
    do {
        result = WaitOnce(waiter, RootProcessWaitMs);
        form.SetStatus(WaitingText);
    } while (result == TProcessWaitResult::TimedOut &&
             form.ProgressBar()->value() < RootProcessWaits && !IsProgramEnding());
    if (result != TProcessWaitResult::Ended && !IsProgramEnding())
        throw Exception(QStringLiteral("Не дождались завершения родительского процесса"));
}

pid_t RestartClient(TChildReaping AReaping)
{
    AssertMainThread();
    for (int i = 0; i < InstanceWaits && !IsProgramEnding(); ++i) {
        QCoreApplication::processEvents();
        if (!IsInstanceRunning())
            break;
        RestartSleep(InstanceWaitMs);
        ProcessMessages(MessageRounds);
    }
    // Nothing new starts in a session that ends, nor after the server closed the application.
    if (IsSessionEnding()) {
        WriteBootLog(QStringLiteral("Start client: skipped, the session ends"));
        return 0;
    }
    if (IsApplicationClosed()) {
        WriteBootLog(QStringLiteral("Start client: skipped, the application was closed"));
        return 0;
    }
    if (StartSuppressed) {
        WriteBootLog(QStringLiteral("Start client: skipped, --no-start"));
        return 0;
    }
    // The client must not come back in update mode, also when it was given a valued switch.
    RemoveSwitchOrValue(QStringLiteral("/UPDATEMODE"));
    QStringList arguments = GetSwitchList();
    arguments.append(QStringLiteral("/AFTERUPDATE"));
    const QString folder = TUpdateEngine::GetExePath();
    WriteBootLog(QStringLiteral("Start client: ") + GetCommandLineText(arguments));
    try {
        return StartDetachedProcess(folder + ClientExeName, arguments, folder, AReaping);
    } catch (const Exception& e) {
        // Nothing is left to do about it here: the update itself is over either way.
        LogError(e);
        return 0;
    }
}

void RestartClientWithoutUpdate()
{
    AssertMainThread();
    WriteBootLog(QStringLiteral("No connection and nobody to answer: the client is started again "
                                "without an update"));
    try {
        WaitForRootProcess();
    } catch (const Exception& e) {
        // The client comes back all the same, as after a failed update.
        LogError(e);
    }
    if (!IsProgramEnding())
        RestartClient();
}

void SetClientStartSuppressed(bool AValue)
{
    StartSuppressed = AValue;
}

bool ClientStartSuppressed()
{
    return StartSuppressed;
}

bool RemoveName(QStringList& ANames, const QString& AName)
{
    const qsizetype index = ANames.indexOf(AName);
    if (index < 0)
        return false;
    ANames.removeAt(index);
    return true;
}

void SetRootProcessWaitProc(TRootProcessWaitProc AProc)
{
    RootProcessWaitProc = std::move(AProc);
}

void SetRestartSleepProc(TRestartSleepProc AProc)
{
    RestartSleepProc = std::move(AProc);
}
