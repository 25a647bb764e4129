#pragma once

// A run without a screen: no window can be answered, so a modal box is not shown.
//
// The program turns the headless mode on when its windows reach no screen (no display could be
// opened, or the offscreen platform was asked for). In that mode every modal box of the program
// (the message boxes, the confirmations, the error dialogs) is reported instead of shown: its
// text goes to standard error and to the report sink (the boot log), and the box answers with
// its default, the answer that Escape or closing the window would give. With a screen nothing
// changes. Main thread, like the boxes themselves.

#include <QString>
#include <functional>

// Turns the headless mode on or off; off at program load.
void SetHeadlessRun(bool AHeadless) noexcept;
bool IsHeadlessRun() noexcept;

// Where the text of a box that is not shown goes besides standard error (the boot log); null:
// standard error only.
using THeadlessReportSink = std::function<void(const QString& AText)>;
void SetHeadlessReportSink(THeadlessReportSink ASink);

// Writes AText to standard error and the sink, whatever the mode. Never raises.
void ReportHeadlessLine(const QString& AText) noexcept;

// In the headless mode: writes "No display, box not shown: " + AText to standard error and the
// sink, and returns true; the caller then takes the box's default answer. Otherwise returns
// false and reports nothing. Never raises.
bool ReportUnshownBox(const QString& AText) noexcept;
