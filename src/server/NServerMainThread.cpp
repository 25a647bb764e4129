#include "server/NServerMainThread.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "runtime/BootLog.h"
#include "runtime/UserInteraction.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace {

bool OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void RunInMainThread(const std::function<void()>& AProc)
{
    // A blocking call to one's own thread could never be served.
    if (OnMainThread()) {
        AProc();
        return;
    }
    std::exception_ptr failure;
    // The call runs as a slot of the application object: nothing may leave it, so its failure
    // is carried back to this thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&AProc, &failure] {
            try {
                AProc();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void PostToMainThread(std::function<void()> AProc)
{
    auto call = [AProc = std::move(AProc)] {
        try {
            AProc();
        } catch (...) {
            HandleMainThreadException(std::current_exception());
        }
    };
    if (!QCoreApplication::instance()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void HandleMainThreadException(std::exception_ptr AFailure) noexcept
{
    if (!AFailure)
        return;
    try {
        try {
            std::rethrow_exception(AFailure);
        } catch (const EAbort&) {
        } catch (const ENError& e) {
            // The log keeps the whole text (a server's error document); the user reads the
            // message meant for him.
            LogError(e);
            UserInteraction().ShowError(TUserBox::BackgroundFailure, e.Msg());
        } catch (const std::exception& e) {
            LogError(e);
            UserInteraction().ShowError(TUserBox::BackgroundFailure, ExceptionMessage(e));
        } catch (...) {
            WriteBootLog(QStringLiteral("Unknown exception"));
            UserInteraction().ShowError(TUserBox::BackgroundFailure,
                                        QStringLiteral("Unknown exception"));
        }
    } catch (...) {
        // Showing the failure failed as well; there is nobody left to tell.
    }
}
