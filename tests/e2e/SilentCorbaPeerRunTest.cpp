// The built "updater.exe" without a display against a CORBA peer that takes the connection and
// never answers, already while the providers are bound: the end of the session ends the held
// program within seconds, and a stall time-out of the settings ends it by itself, the client
// started again.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"

#include <QFile>
#include <QProcess>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using E2e::TRun;
using E2e::WaitUntil;

// A loopback port whose connections the kernel completes and nobody ever reads or answers.
class TSilentPeer
{
public:
    TSilentPeer()
    {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FSocket >= 0 && bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(FSocket, 16) == 0 &&
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            FPort = ntohs(address.sin_port);
    }
    ~TSilentPeer()
    {
        if (FSocket >= 0)
            close(FSocket);
    }
    TSilentPeer(const TSilentPeer&) = delete;
    TSilentPeer& operator=(const TSilentPeer&) = delete;

    int Port() const { return FPort; }

private:
    int FSocket = -1;
    int FPort = 0;
};

class SilentCorbaPeerRunTest : public HeadlessRunFixture
{
protected:
    // The standard world whose settings name APeer as the CORBA server, with AExtraSettings.
    void LayOutAgainst(const TSilentPeer& APeer, const QByteArray& AExtraSettings)
    {
        ASSERT_GT(APeer.Port(), 0);
        LayOut(TDemoSetup::CorbaSettingsFor(APeer.Port()) + AExtraSettings);
        FSetup.InstallCorbaLibrary();
    }
};

TEST_F(SilentCorbaPeerRunTest, TheEndOfTheSessionEndsAProgramHeldWhileBinding)
{
    const TSilentPeer peer;
    LayOutAgainst(peer, {});
    if (HasFatalFailure())
        return;
    QProcess updater;
    StartUpdater(updater, {QStringLiteral("/UPDATEMODE")});
    // Held for good: still there long after any connect would have ended.
    std::this_thread::sleep_for(20s);
    ASSERT_EQ(updater.state(), QProcess::Running) << "the program ended by itself";
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid_t(updater.processId()), SIGTERM), 0);
    ASSERT_TRUE(updater.waitForFinished(5000)) << "the program did not end within 5 s of SIGTERM";
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_TRUE(FSetup.BootLogLines().contains(QStringLiteral("System shutdown signal received.")))
        << LogText().toStdString();
}

TEST_F(SilentCorbaPeerRunTest, AStallTimeOutEndsTheProgramByItselfAndTheClientIsStartedAgain)
{
    const TSilentPeer peer;
    LayOutAgainst(peer, "[COMMON]\nStallTimeout=3\n");
    if (HasFatalFailure())
        return;
    const TRun run = RunUpdater({QStringLiteral("/USER:demo"), QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the program was held; boot log:\n" << LogText().toStdString();
    // As for any server that cannot be reached: nobody can answer, so the client comes back.
    EXPECT_EQ(run.ExitCode, 3) << run.Err.toStdString();
    ExpectRecord(QStringLiteral("server-unreachable"), 3, 0, 0);
    ExpectClientRestartedWith({QStringLiteral("/USER:demo"), QStringLiteral("/AFTERUPDATE")});
}

} // namespace
