#pragma once

// The process-level handler of an error that leaves the start-up (TMainForm::Start): the
// error's class name and message are shown, and the process ends with exit code 1.

#include <QString>
#include <exception>

// The exit code of a start-up that an error ended.
constexpr int StartErrorExitCode = 1;

// ExceptionClassName(AError) + ": " + ExceptionMessage(AError).
QString StartErrorText(const std::exception& AError);

// Writes StartErrorText to standard error and, when an application object exists and its
// windows reach a screen (not IsHeadlessPlatform), shows it in an error box (ShowMessageBox) and
// waits until it is closed: on the offscreen platform nobody could close the box. The silent
// abort (EAbort) is neither written nor shown. Returns StartErrorExitCode. Never raises. Main
// thread.
int ReportStartError(const std::exception& AError) noexcept;
