/*
 * Every box call appends a TRecordedBox to one list in call order. Status windows write their
 * calls into the owner's FStatusCalls through a reference, so a status window must not outlive the
 * TRecordingUserInteraction that opened it. The answers for questions, ignore boxes and status
 * windows come from fields the test sets beforehand.
 */
#include "support/RecordingUserInteraction.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <gtest/gtest.h>

void PrintTo(const TRecordedBox& ABox, std::ostream* AStream)
{
    *AStream << '{' << ABox.Kind.toStdString() << ' ' << static_cast<int>(ABox.Box) << " \""
             << ABox.Text.toStdString() << "\"}";
}

class TRecordedStatusWindow final : public IStatusWindow
{
public:
    explicit TRecordedStatusWindow(TRecordingUserInteraction& AOwner) : FOwner(AOwner) {}
    ~TRecordedStatusWindow() override { Record(QStringLiteral("destroyed")); }

    void SetInfo(const QString& AText) override { Record(QStringLiteral("info ") + AText); }
    void SetProgressMode(bool AValue) override
    {
        Record(QStringLiteral("progress %1").arg(AValue ? 1 : 0));
    }
    void SetMax(int AValue) override { Record(QStringLiteral("max %1").arg(AValue)); }
    void SetPosition(int AValue) override { Record(QStringLiteral("position %1").arg(AValue)); }
    TStatusAnswer ShowModal() override
    {
        Record(QStringLiteral("show-modal"));
        // A preset answer returns at once, and no event loop is entered.
        if (FOwner.FStatusAnswer)
            return *FOwner.FStatusAnswer;
        // Without a preset answer, a nested loop serves events until Close quits it, and the
        // result is then always Closed.
        QEventLoop loop;
        FLoop = &loop;
        loop.exec();
        FLoop = nullptr;
        return TStatusAnswer::Closed;
    }
    void Show() override { Record(QStringLiteral("show")); }
    void Hide() override { Record(QStringLiteral("hide")); }
    void Close() override
    {
        Record(QStringLiteral("close"));
        // FLoop is null when no ShowModal is waiting, so a Close outside one only records the
        // call.
        if (FLoop)
            FLoop->quit();
    }

private:
    void Record(const QString& ACall) { FOwner.FStatusCalls << ACall; }

    TRecordingUserInteraction& FOwner;
    QPointer<QEventLoop> FLoop;
};

bool TRecordingUserInteraction::Confirm(TUserBox ABox, const QString& AText)
{
    FBoxes.append({QStringLiteral("confirm"), ABox, AText});
    const auto answer = FConfirmAnswers.find(ABox);
    if (answer == FConfirmAnswers.end()) {
        // ADD_FAILURE does not stop the test: the question stays recorded and is answered false.
        ADD_FAILURE() << "unexpected question " << UserBoxName(ABox).toStdString() << ": "
                      << AText.toStdString();
        return false;
    }
    return answer->second;
}

void TRecordingUserInteraction::Warn(TUserBox ABox, const QString& AText)
{
    FBoxes.append({QStringLiteral("warn"), ABox, AText});
}

void TRecordingUserInteraction::Inform(TUserBox ABox, const QString& AText)
{
    FBoxes.append({QStringLiteral("inform"), ABox, AText});
}

void TRecordingUserInteraction::ShowError(TUserBox ABox, const QString& AText)
{
    FBoxes.append({QStringLiteral("error"), ABox, AText});
}

TIgnoreAnswer TRecordingUserInteraction::AskIgnore(TUserBox ABox, const TServerErrorView& AError)
{
    FBoxes.append({QStringLiteral("ignore"), ABox, AError.Message});
    // The view is kept separately because a TRecordedBox holds only the error's message.
    FIgnoreViews.append(AError);
    return FIgnoreAnswer;
}

std::unique_ptr<IStatusWindow> TRecordingUserInteraction::OpenStatusWindow(TUserBox ABox,
                                                                           bool ACancelButton,
                                                                           bool ABackgroundButton)
{
    FBoxes.append({QStringLiteral("status"), ABox,
                   QStringLiteral("cancel=%1 background=%2")
                       .arg(ACancelButton ? 1 : 0)
                       .arg(ABackgroundButton ? 1 : 0)});
    return std::make_unique<TRecordedStatusWindow>(*this);
}

void TRecordingUserInteraction::CloseMainWindow()
{
    ++FCloseMainWindowCalls;
}

void TRecordingUserInteraction::BeginBusy()
{
    ++FBusyDepth;
    ++FBusyBegins;
}

void TRecordingUserInteraction::EndBusy()
{
    // The depth is decremented even when this check fails, so it can go below zero.
    EXPECT_GT(FBusyDepth, 0) << "busy cursor ended more often than begun";
    --FBusyDepth;
}

void TRecordingUserInteraction::ProcessEvents()
{
    ++FProcessEventsCalls;
    // Without an application object there are no events to run; only the count changes.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
