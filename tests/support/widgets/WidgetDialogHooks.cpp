// Linked into the test programs whose code under test reaches the user through the runtime's
// dialog hooks: the widget dialogs stand behind them, as the program's start-up sets them.

#include "ui/WidgetDialogHooks.h"

namespace {

const bool WidgetDialogsInstalled = (InstallWidgetDialogHooks(), true);

} // namespace
