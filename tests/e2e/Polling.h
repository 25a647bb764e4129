#pragma once

// Waiting in the end-to-end tests: a condition is polled until it holds or a generous time-out
// passes, never slept on for a fixed time. The time-outs are far above what a run needs on a
// loaded machine; they only stop a test that would otherwise hang.

#include <QProcess>

#include <chrono>
#include <thread>

namespace E2e {

using namespace std::chrono_literals;

// Long enough for a whole updater run (start, connect, wait for the client, update, restart).
constexpr std::chrono::milliseconds LongWait = 180s;
// Long enough for one step of it (a process start, a window to appear).
constexpr std::chrono::milliseconds StepWait = 60s;
constexpr std::chrono::milliseconds PollInterval = 50ms;

// Calls ACondition every PollInterval until it returns true (then true) or ATimeout passes (then
// false, after one last call).
template <typename TCondition>
bool WaitUntil(TCondition&& ACondition, std::chrono::milliseconds ATimeout = StepWait)
{
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return ACondition();
        std::this_thread::sleep_for(PollInterval);
    }
    return true;
}

// Ends AProcess: SIGTERM, up to StepWait for it to end, then SIGKILL. Nothing happens when it does
// not run.
inline void StopProcess(QProcess& AProcess)
{
    if (AProcess.state() == QProcess::NotRunning)
        return;
    AProcess.terminate();
    if (!AProcess.waitForFinished(static_cast<int>(StepWait.count()))) {
        AProcess.kill();
        AProcess.waitForFinished(-1);
    }
}

} // namespace E2e
