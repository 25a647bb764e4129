#pragma once

// TDialogUserInteraction: the user interaction over the program's own dialogs (src/ui), set at
// start-up (SetUserInteraction). Without a screen (ui/HeadlessRun.h) the dialogs report their
// boxes and answer them with their defaults.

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
