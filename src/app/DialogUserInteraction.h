#pragma once

// TDialogUserInteraction: the user interaction of the program, over its dialogs (src/ui). The
// program sets it at start-up (SetUserInteraction); tools and tests that want the real windows
// set it too. Each box is the system's own: the questions are TDlg confirmations, the task
// messages TMsgDlg boxes, the server error TNErrorDlg, the failures the application's message
// box, the status window TStatusForm. In a run without a screen (ui/HeadlessRun.h) the boxes are
// reported and answered with their defaults by the dialogs themselves.

#include "runtime/UserInteraction.h"

class TDialogUserInteraction final : public IUserInteraction
{
public:
    bool Confirm(TUserBox ABox, const QString& AText) override;
    void Warn(TUserBox ABox, const QString& AText) override;
    void Inform(TUserBox ABox, const QString& AText) override;
    void ShowError(TUserBox ABox, const QString& AText) override;
    TIgnoreAnswer AskIgnore(TUserBox ABox, const TServerErrorView& AError) override;
    std::unique_ptr<IStatusWindow> OpenStatusWindow(TUserBox ABox, bool ACancelButton,
                                                    bool ABackgroundButton) override;
    // Closes every top-level window and asks the application to quit.
    void CloseMainWindow() override;
    // The wait cursor over the application while any Begin is open, when there is a screen.
    void BeginBusy() override;
    void EndBusy() override;
    void ProcessEvents() override;
};
