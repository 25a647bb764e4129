/*
 * Builds the client side over the reference server fixture. The constructor registers the standard
 * handlers and replaces the job workers' sleep with a hook. The hook records each requested
 * interval under FLock and then runs the action set through OnSleep, and the destructor removes
 * it. NewSession and NewTask create initialised sessions and task elements over them.
 */
#include "ClientSessionFixture.h"

#include "app/DialogUserInteraction.h"
#include "server/NServerHandlers.h"
#include "server/NServerJob.h"

QString NoConnectionAfterTheDocument(const QString& AMessage)
{
    QString text = QStringLiteral("Нет соединения с сервером приложений.\r\r") + AMessage;
    // Every carriage return, in the header and in AMessage alike, becomes a line feed; the result
    // is the header, a blank line and the message.
    return text.replace(u'\r', u'\n');
}

ClientSessionFixture::ClientSessionFixture() : FDialogs(std::make_shared<TDialogUserInteraction>())
{
    RegisterStandardHandlers();
    // This runs on worker threads. The action is copied under the lock and called outside it, so
    // an action that calls Sleeps or OnSleep does not deadlock on the non-recursive mutex.
    SetNServerJobSleeper([this](int AMilliseconds) {
        std::function<void(int)> action;
        {
            const std::lock_guard<std::mutex> guard(FLock);
            FSleeps << AMilliseconds;
            action = FOnSleep;
        }
        if (action)
            action(AMilliseconds);
    });
}

ClientSessionFixture::~ClientSessionFixture()
{
    // The hook is removed here, so that no worker calls a hook whose captured this is being
    // destroyed.
    SetNServerJobSleeper(nullptr);
}

std::unique_ptr<TNServer> ClientSessionFixture::NewSession(bool ACompression) const
{
    auto session = std::make_unique<TNServer>();
    const TMemIniFile ini = ClientSettings(ACompression);
    session->Init(&ini);
    return session;
}

INServerTaskPtr ClientSessionFixture::NewTask(TNServer& AServer, const QString& AProvider,
                                              const QString& AAction)
{
    INServerTaskPtr task;
    GetNServerTaskIntf(&AServer, 1, AProvider, AAction, task);
    return task;
}

QList<int> ClientSessionFixture::Sleeps() const
{
    const std::lock_guard<std::mutex> guard(FLock);
    return FSleeps;
}

void ClientSessionFixture::OnSleep(std::function<void(int)> AAction)
{
    const std::lock_guard<std::mutex> guard(FLock);
    FOnSleep = std::move(AAction);
}
