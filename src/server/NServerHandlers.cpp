/*
 * Runs on the main thread for a server error and decides two things: whether the job is sent again
 * (Redo) and whether the error counts as handled, which turns a later raise into the silent abort.
 * The ignore handler asks the user about ignorable errors only. The close and reconnect handlers
 * first take the server's interactive lock; without it they leave the error unhandled.
 * RegisterStandardHandlers fills only the empty slots.
 */
#include "server/NServerHandlers.h"

#include "common/HResult.h"
#include "runtime/UserInteraction.h"
#include "server/NServer.h"
#include "server/NServerJob.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The server's code for "the application must end".
constexpr qint64 CloseAppCode = 8;

// Empty until SetCloseMainWindowProc sets it; while empty, CloseMainWindow falls back to the user
// interaction.
TCloseMainWindowProc CloseMainWindowProc;

// Gives the interactive lock back on every way out of a handler that took it.
class TInteractiveLock
{
public:
    explicit TInteractiveLock(TNServer* AServer) : FServer(AServer) {}
    ~TInteractiveLock() { FServer->EnableInteractive(); }
    TInteractiveLock(const TInteractiveLock&) = delete;
    TInteractiveLock& operator=(const TInteractiveLock&) = delete;

private:
    TNServer* FServer;
};

// A null job, or a job without a server, falls back to the global server.
TNServer* ServerOf(const INServerJobPtr& AJob)
{
    TNServer* server = AJob ? AJob->GetServer() : nullptr;
    return server ? server : GlobalServer();
}

void CloseMainWindow()
{
    if (CloseMainWindowProc) {
        CloseMainWindowProc();
        return;
    }
    UserInteraction().CloseMainWindow();
}

} // namespace

void AskIgnoreHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // A non-ignorable error stays unhandled, so a raising caller raises it instead of aborting
    // silently.
    if (!AError->GetIgnorable())
        return;
    const TIgnoreAnswer answer = UserInteraction().AskIgnore(
        TUserBox::IgnoreServerError,
        TServerErrorView{AError->GetErrorData(), AError->GetMessage(), AError->GetExInfo(),
                         AError->GetIgnorable(), AError->HasIgnoreParams()});
    // Ignore marks with ACodeOnly false and IgnoreAll with true; any other answer leaves Redo
    // false but still marks the error handled, ending in the silent abort.
    if (answer == TIgnoreAnswer::Ignore) {
        AError->AssignIgnoreParams(AJob, false);
        Redo = true;
    } else if (answer == TIgnoreAnswer::IgnoreAll) {
        AError->AssignIgnoreParams(AJob, true);
        Redo = true;
    }
    AError->SetHandled(true);
}

void CloseAppHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    Q_UNUSED(Redo);
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    TNServer* server = ServerOf(AJob);
    // When the lock is already taken the error stays unhandled, so it is raised.
    if (!server->AcquireInteractive())
        return;
    // Built only after the lock was taken, so its destructor gives back only a lock this call
    // holds, even when CloseMainWindow raises.
    const TInteractiveLock lock(server);
    CloseMainWindow();
    AError->SetHandled(true);
}

void ReconnectHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    TNServer* server = ServerOf(AJob);
    // An inactive server skips the question and leaves the error unhandled.
    if (!server->Active() || !server->AcquireInteractive())
        return;
    const TInteractiveLock lock(server);
    if (UserInteraction().Confirm(TUserBox::Reconnect,
                                  QStringLiteral("Нет соединения с сервером приложений.\r\r"
                                                 "Попробовать восстановить?")))
        Redo = true;
    AError->SetHandled(true);
}

void RegisterStandardHandlers()
{
    // What is already there stays: a second call, or a program that put its own handler in
    // place first, changes nothing.
    if (!TNServerErrorHandlers::DefaultErrorHandler)
        TNServerErrorHandlers::DefaultErrorHandler = AskIgnoreHandler;
    if (!TNServerErrorHandlers::HasHandler(CloseAppCode))
        TNServerErrorHandlers::RegisterHandler(CloseAppCode, CloseAppHandler);
    if (!TNServerErrorHandlers::HasHandler(static_cast<qint64>(E_ABORT)))
        TNServerErrorHandlers::RegisterHandler(static_cast<qint64>(E_ABORT), ReconnectHandler);
}

void SetCloseMainWindowProc(const TCloseMainWindowProc& AProc)
{
    CloseMainWindowProc = AProc;
}
