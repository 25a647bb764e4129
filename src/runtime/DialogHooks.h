#pragma once

// The boxes that the layers below the widgets (the server client) show the user, reached
// through functions the program sets at start-up (ui/WidgetDialogHooks.h holds the widget
// forms), so that those layers neither include nor link the widget library.
//
// A hook that is not set shows nothing: the text goes to the boot log and the call gives the
// answer that Escape would give. Main thread only, like the boxes themselves.

#include "runtime/DialogTypes.h"
#include "runtime/StatusFormIntf.h"

#include <QString>
#include <memory>

struct TDialogHooks
{
    // A message box (TMessageBoxFlags): IDOK, or 0 when it ended without its button.
    int (*MessageBox)(const QString& AText, unsigned AFlags) = nullptr;
    // A question with "Да" and "Нет": true for yes.
    bool (*Confirm)(const QString& AMsg) = nullptr;
    // A warning and an information, each with the one button "OK".
    void (*Warning)(const QString& AMsg) = nullptr;
    void (*Information)(const QString& AMsg) = nullptr;
    // A server error's list with the ignore buttons: mrYes, mrYesToAll or mrCancel.
    TModalResult (*ServerError)(const QString& AErrorData, const QString& AMessage,
                                const QString& AExInfo, bool ACanIgnore,
                                bool ACanIgnoreAll) = nullptr;
    // A new, invisible status window; bit 0 of AFlags shows "Отмена", bit 1 "Скрыть".
    std::shared_ptr<IStatusForm> (*StatusForm)(int AFlags) = nullptr;
};

// Replaces every hook at once; TDialogHooks{} takes them all away.
void SetDialogHooks(const TDialogHooks& AHooks) noexcept;

// The calls of the layers below the widgets, each through its hook.
int UserMessageBox(const QString& AText, unsigned AFlags);
bool UserConfirm(const QString& AMsg);
void UserWarning(const QString& AMsg);
void UserInformation(const QString& AMsg);
TModalResult UserServerError(const QString& AErrorData, const QString& AMessage,
                             const QString& AExInfo, bool ACanIgnore, bool ACanIgnoreAll);
// Null without a hook: the job then runs without a status window.
std::shared_ptr<IStatusForm> OpenStatusForm(int AFlags);
