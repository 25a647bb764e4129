#pragma once

// The process-level handler of an error that leaves the start-up (TMainForm::Start): the
// error's class name and message are shown, and the process ends with exit code 1.

#include <QString>
#include <exception>

// The exit code of a start-up that an error ended.
constexpr int StartErrorExitCode = 1;

// ExceptionClassName(AError) + ": " + ExceptionMessage(AError).
QString StartErrorText(const std::exception& AError);

// Writes StartErrorText to standard error and, when the windows reach a screen, shows it in an
// error box until closed; the silent abort is neither. Returns StartErrorExitCode. Never raises.
// Main thread.
int ReportStartError(const std::exception& AError) noexcept;
