/*
 * Each call checks its own hook pointer in the file's copy of TDialogHooks at the moment it runs,
 * so a SetDialogHooks between two calls changes how the next box is shown. Only the status window
 * falls back without a log line, since it has no text to write.
 */
#include "runtime/DialogHooks.h"

#include "runtime/BootLog.h"

namespace {

TDialogHooks Hooks;

// The text of a box that no hook shows; the caller then takes the box's Escape answer.
void LogUnshown(const QString& AText)
{
    WriteBootLog(QStringLiteral("No dialog set, box not shown: ") + AText);
}

} // namespace

void SetDialogHooks(const TDialogHooks& AHooks) noexcept
{
    // The whole struct is copied, so any hook left null in AHooks is cleared.
    Hooks = AHooks;
}

int UserMessageBox(const QString& AText, unsigned AFlags)
{
    if (Hooks.MessageBox)
        return Hooks.MessageBox(AText, AFlags);
    LogUnshown(AText);
    // The fallback answer is IDOK, as if the box's one button had been pressed.
    return IDOK;
}

bool UserConfirm(const QString& AMsg)
{
    if (Hooks.Confirm)
        return Hooks.Confirm(AMsg);
    LogUnshown(AMsg);
    return false;
}

void UserWarning(const QString& AMsg)
{
    if (Hooks.Warning)
        Hooks.Warning(AMsg);
    else
        LogUnshown(AMsg);
}

void UserInformation(const QString& AMsg)
{
    if (Hooks.Information)
        Hooks.Information(AMsg);
    else
        LogUnshown(AMsg);
}

TModalResult UserServerError(const QString& AErrorData, const QString& AMessage,
                             const QString& AExInfo, bool ACanIgnore, bool ACanIgnoreAll)
{
    if (Hooks.ServerError)
        return Hooks.ServerError(AErrorData, AMessage, AExInfo, ACanIgnore, ACanIgnoreAll);
    // Only AMessage reaches the log; AErrorData and AExInfo are dropped.
    LogUnshown(AMessage);
    return mrCancel;
}

std::shared_ptr<IStatusForm> OpenStatusForm(int AFlags)
{
    return Hooks.StatusForm ? Hooks.StatusForm(AFlags) : nullptr;
}
