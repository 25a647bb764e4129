#pragma once

// The run's line in the system log, for the fleet tools that look there first: one line per run,
// sent with syslog(3) under the program's name, which journald keeps where systemd runs
// ("journalctl -t updater.exe"). Main thread only.

#include "runtime/RunReport.h"

#include <QString>

// The identifier the line is logged under, and the stable id its text begins with.
extern const char RunSyslogIdent[];
extern const QString RunSyslogMessageId;

// The line's text: RunSyslogMessageId, then outcome, exit_code, update_kind, source, transport,
// copied, deleted, program_folder and error as key=value pairs (text values in double quotes,
// control characters as blanks, '"' and '\' escaped with '\'; exit_code "null" while running).
QString RunSyslogText(const TRunReport& AReport);

// Sends RunSyslogText(AReport) with the priority of its outcome: info for exit code 0, warning
// for 3 and 4, error otherwise. Never raises; a missing system log loses the line.
void WriteRunSyslogLine(const TRunReport& AReport) noexcept;
