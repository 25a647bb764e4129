#pragma once

#include "runtime/DialogTypes.h"

#include <QString>

// A modal "OK" box with AText and the icon of AFlags. IDOK however it is closed, also when
// headless; 0 when the session ends (while it ends no box is shown). Main thread, QApplication.
int ShowMessageBox(const QString& AText, unsigned AFlags);
