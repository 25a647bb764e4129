#pragma once

// The application's message box (its flags and button identifier: runtime/DialogTypes.h).

#include "runtime/DialogTypes.h"

#include <QString>

// Shows a modal message box with the application title (AppTitle) as caption, AText, the icon of
// AFlags and one "OK" button, and waits until it is closed. Returns IDOK when the box was closed
// with its button, Enter, Escape or the window's close button; 0 if it ended without a button,
// which includes the end of the session: the box then closes, and while the session ends no box
// is shown at all (IsSessionEnding). In a headless run (ui/HeadlessRun.h) the box is not shown:
// its text goes to standard error and the boot log, and the answer is IDOK. Main thread only;
// needs a QApplication.
int ShowMessageBox(const QString& AText, unsigned AFlags);
