#pragma once

// A run without a screen: every modal box is reported (standard error and the report sink)
// instead of shown, and answers as Escape would. Main thread.

#include <QString>
#include <functional>

// Off at program load.
void SetHeadlessRun(bool AHeadless) noexcept;
bool IsHeadlessRun() noexcept;

// Where unshown box texts go besides standard error; null: nowhere else.
using THeadlessReportSink = std::function<void(const QString& AText)>;
void SetHeadlessReportSink(THeadlessReportSink ASink);

// Writes AText to standard error and the sink, whatever the mode. Never raises.
void ReportHeadlessLine(const QString& AText) noexcept;

// Headless: reports AText and returns true, and the caller takes the default answer. Otherwise
// false. Never raises.
bool ReportUnshownBox(const QString& AText) noexcept;
