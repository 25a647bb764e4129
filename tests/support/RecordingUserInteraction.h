#pragma once

// TRecordingUserInteraction: a user interaction for tests that answers each box by its
// identifier instead of a window, and records what was asked. Set it for a test with
// TScopedUserInteraction.
//
// A question (Confirm) needs an answer given for its box beforehand; one without fails the test
// and takes "no". The error with the ignore buttons takes the answer given (DoNotIgnore at the
// start). A status window records its calls; its ShowModal returns the answer given at once, or,
// without one, serves the events until Close is called (as the real window's modal loop does).
// ProcessEvents is counted and still runs the pending events.

#include "runtime/UserInteraction.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <ostream>

struct TRecordedBox
{
    // "confirm", "warn", "inform", "error", "ignore" or "status".
    QString Kind;
    TUserBox Box;
    // The text; for "ignore" the error's message; for "status" its buttons
    // ("cancel=1 background=0").
    QString Text;

    friend bool operator==(const TRecordedBox&, const TRecordedBox&) = default;
};

void PrintTo(const TRecordedBox& ABox, std::ostream* AStream);

class TRecordingUserInteraction final : public IUserInteraction
{
public:
    void AnswerConfirm(TUserBox ABox, bool AYes) { FConfirmAnswers[ABox] = AYes; }
    void AnswerIgnore(TIgnoreAnswer AAnswer) { FIgnoreAnswer = AAnswer; }
    void AnswerStatus(TStatusAnswer AAnswer) { FStatusAnswer = AAnswer; }

    // The boxes in the order they were asked.
    const QList<TRecordedBox>& Boxes() const noexcept { return FBoxes; }
    // The error views the ignore boxes got.
    const QList<TServerErrorView>& IgnoreViews() const noexcept { return FIgnoreViews; }
    // The calls on the status windows, in order: "info <text>", "progress <0|1>", "max <n>",
    // "position <n>", "show-modal", "show", "hide", "close", "destroyed".
    const QStringList& StatusCalls() const noexcept { return FStatusCalls; }
    int BusyDepth() const noexcept { return FBusyDepth; }
    int BusyBegins() const noexcept { return FBusyBegins; }
    int ProcessEventsCalls() const noexcept { return FProcessEventsCalls; }
    int CloseMainWindowCalls() const noexcept { return FCloseMainWindowCalls; }

    bool Confirm(TUserBox ABox, const QString& AText) override;
    void Warn(TUserBox ABox, const QString& AText) override;
    void Inform(TUserBox ABox, const QString& AText) override;
    void ShowError(TUserBox ABox, const QString& AText) override;
    TIgnoreAnswer AskIgnore(TUserBox ABox, const TServerErrorView& AError) override;
    std::unique_ptr<IStatusWindow> OpenStatusWindow(TUserBox ABox, bool ACancelButton,
                                                    bool ABackgroundButton) override;
    void CloseMainWindow() override;
    void BeginBusy() override;
    void EndBusy() override;
    void ProcessEvents() override;

private:
    friend class TRecordedStatusWindow;

    std::map<TUserBox, bool> FConfirmAnswers;
    TIgnoreAnswer FIgnoreAnswer = TIgnoreAnswer::DoNotIgnore;
    std::optional<TStatusAnswer> FStatusAnswer;
    QList<TRecordedBox> FBoxes;
    QList<TServerErrorView> FIgnoreViews;
    QStringList FStatusCalls;
    int FBusyDepth = 0;
    int FBusyBegins = 0;
    int FProcessEventsCalls = 0;
    int FCloseMainWindowCalls = 0;
};
