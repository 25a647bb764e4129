#pragma once

// The widget forms of the boxes that the layers below the widgets show (runtime/DialogHooks.h):
// the message box, TDlg::Confirm, TMsgDlg's warning and information with "OK", the server
// error dialog and the status window. The program sets them at start-up.

// Sets every hook of runtime/DialogHooks.h to its widget form.
void InstallWidgetDialogHooks() noexcept;
