#pragma once

// RefServerFixture with the client on top: sessions (TNServer) initialised from the client's
// connection settings, the program's dialogs as the user interaction, the standard error
// handlers registered, and the waits between status polls recorded instead of slept.

#include "RefServerFixture.h"

#include "common/NError.h"
#include "runtime/UserInteraction.h"
#include "server/NServer.h"
#include "server/NServerTask.h"

#include <QList>
#include <memory>
#include <mutex>

// The Msg of the ENError that AAction raises (an error from the server: its message, not the
// error document); a test failure and "<no exception>" when it raises none.
template <typename TAction>
QString ErrorMsgOf(TAction AAction)
{
    try {
        AAction();
    } catch (const ENError& E) {
        return E.Msg();
    }
    ADD_FAILURE() << "no exception";
    return QStringLiteral("<no exception>");
}

// The lost-connection message with the back-end's AMessage as it arrives after a trip through
// an "exception:" error document: XML parsing turns every carriage return into a line feed.
QString NoConnectionAfterTheDocument(const QString& AMessage);

class ClientSessionFixture : public RefServerFixture
{
protected:
    ClientSessionFixture();
    ~ClientSessionFixture() override;

    // A new session over the back-end under test, initialised, not open.
    std::unique_ptr<TNServer> NewSession(bool ACompression = true) const;

    // A task element of provider AProvider (kind 1) with AAction over AServer.
    static INServerTaskPtr NewTask(TNServer& AServer, const QString& AProvider,
                                   const QString& AAction);

    // The intervals the job workers asked to sleep, in order.
    QList<int> Sleeps() const;
    // Runs on the worker thread in place of each sleep, after it is recorded.
    void OnSleep(std::function<void(int AMilliseconds)> AAction);

private:
    TScopedUserInteraction FDialogs;
    mutable std::mutex FLock;
    QList<int> FSleeps;
    std::function<void(int)> FOnSleep;
};
