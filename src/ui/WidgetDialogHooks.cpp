/*
 * Gathers the widget dialogs into one TDialogHooks and installs the whole set with a single
 * SetDialogHooks call.
 */
#include "ui/WidgetDialogHooks.h"

#include "runtime/DialogHooks.h"
#include "ui/Dlg.h"
#include "ui/MessageBox.h"
#include "ui/MsgDlg.h"
#include "ui/NErrorDlg.h"
#include "ui/StatusFormAdapter.h"

void InstallWidgetDialogHooks() noexcept
{
    TDialogHooks hooks;
    hooks.MessageBox = ShowMessageBox;
    hooks.Confirm = [](const QString& AMsg) { return TDlg::Confirm(AMsg); };
    // Warning and information boxes get no parent window and only "OK".
    hooks.Warning = [](const QString& AMsg) {
        TMsgDlg::ShowWarning(nullptr, AMsg, TMsgDlgButtons{mbOK});
    };
    hooks.Information = [](const QString& AMsg) {
        TMsgDlg::ShowInformation(nullptr, AMsg, TMsgDlgButtons{mbOK});
    };
    hooks.ServerError = [](const QString& AErrorData, const QString& AMessage,
                           const QString& AExInfo, bool ACanIgnore, bool ACanIgnoreAll) {
        return TNErrorDlg::ShowDlg(AErrorData, AMessage, AExInfo, ACanIgnore, ACanIgnoreAll);
    };
    hooks.StatusForm = [](int AFlags) {
        // Each call makes a new status window through GetStatusFormIntf; its last shared owner
        // destroys it.
        std::shared_ptr<IStatusForm> form;
        GetStatusFormIntf(AFlags, form);
        return form;
    };
    SetDialogHooks(hooks);
}
