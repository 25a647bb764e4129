/*
 * Every window the factory makes appends to one TLog, shared through a shared_ptr, so the calls
 * from all windows land in one list in call order. OpenWindows rises in a window's constructor and
 * falls in its destructor. The guard swaps the global factory when it is built and puts the saved
 * one back when it is destroyed.
 */
#include "RecordingUpdateProgress.h"

#include <utility>

namespace {

class TRecordingProgress final : public IUpdateProgress
{
public:
    explicit TRecordingProgress(std::shared_ptr<TRecordingProgressFactory::TLog> ALog)
        : FLog(std::move(ALog))
    {
        FLog->Calls.append(QStringLiteral("create"));
        ++FLog->OpenWindows;
    }
    ~TRecordingProgress() override
    {
        FLog->Calls.append(QStringLiteral("free"));
        --FLog->OpenWindows;
    }

    void SetCaption(const QString& AValue) override { Record(QStringLiteral("caption"), AValue); }
    void SetText(const QString& AValue) override { Record(QStringLiteral("text"), AValue); }
    void SetMaximum(int AValue) override
    {
        Record(QStringLiteral("maximum"), QString::number(AValue));
    }
    void SetStatus(const QString& AValue) override
    {
        // The count is kept per window: the first SetStatus on a window records position 1, the
        // second position 2.
        ++FPosition;
        Record(QStringLiteral("status"), QString::number(FPosition) + QLatin1Char(' ') + AValue);
    }
    void Show() override { FLog->Calls.append(QStringLiteral("show")); }

private:
    void Record(const QString& ACall, const QString& AValue)
    {
        FLog->Calls.append(ACall + QLatin1Char(' ') + AValue);
    }

    std::shared_ptr<TRecordingProgressFactory::TLog> FLog;
    int FPosition = 0;
};

} // namespace

TRecordingProgressFactory::TRecordingProgressFactory(bool AShowProgress)
    : FShowProgress(AShowProgress)
{}

std::unique_ptr<IUpdateProgress> TRecordingProgressFactory::CreateProgress()
{
    // No window is constructed, so no "create" line is recorded and OpenWindows stays unchanged.
    if (!FShowProgress)
        return nullptr;
    return std::make_unique<TRecordingProgress>(FLog);
}

TUpdateProgressGuard::TUpdateProgressGuard(std::shared_ptr<IUpdateProgressFactory> AFactory)
    : FPrevious(GetUpdateProgressFactory())
{
    SetUpdateProgressFactory(std::move(AFactory));
}

TUpdateProgressGuard::~TUpdateProgressGuard()
{
    SetUpdateProgressFactory(std::move(FPrevious));
}
