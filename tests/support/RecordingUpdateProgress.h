#pragma once

// A progress factory for tests of the update engines: it records every call made on the windows
// it creates, one text line per call, in the order made over all windows:
//   "create", "caption <text>", "text <text>", "maximum <n>", "status <position> <text>",
//   "show", "free"
// where <position> is the bar's position after the step. Made with AShowProgress false it
// creates no window (as while progress is not shown) and records nothing.
//
// TUpdateProgressGuard installs a factory for one test and puts the previous one back.

#include "update/UpdateProgress.h"

#include <QStringList>
#include <memory>

class TRecordingProgressFactory final : public IUpdateProgressFactory
{
public:
    explicit TRecordingProgressFactory(bool AShowProgress = true);

    std::unique_ptr<IUpdateProgress> CreateProgress() override;

    const QStringList& Calls() const { return FLog->Calls; }
    // Windows created and not yet freed.
    int OpenWindows() const { return FLog->OpenWindows; }

    struct TLog
    {
        QStringList Calls;
        int OpenWindows = 0;
    };

private:
    bool FShowProgress;
    // Shared with the windows, which may outlive the factory.
    std::shared_ptr<TLog> FLog = std::make_shared<TLog>();
};

class TUpdateProgressGuard
{
public:
    explicit TUpdateProgressGuard(std::shared_ptr<IUpdateProgressFactory> AFactory);
    ~TUpdateProgressGuard();
    TUpdateProgressGuard(const TUpdateProgressGuard&) = delete;
    TUpdateProgressGuard& operator=(const TUpdateProgressGuard&) = delete;

private:
    std::shared_ptr<IUpdateProgressFactory> FPrevious;
};
