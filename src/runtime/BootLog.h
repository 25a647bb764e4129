#pragma once

// The boot log, the program's only log: "VyrBoot.log" (or "VyrBoot_<LogSuffix>.log") in
// BootLogFolder, a UTF-8 line "dd.MM.yyyy hh:mm:ss text" per event. Each write opens, appends and
// closes, so the log is complete up to a kill and concurrent writers interleave by line. Past the
// limit the file is rolled to name + ".1" and a new one begun; nothing truncates a file.
// Main thread only; no lock.

#include <QString>
#include <QtGlobal>
#include <exception>

// Empty until InitBootLogFolder; nothing is written while it is empty.
extern QString BootLogFolder;

// Creates APath and missing parents, new levels 0700. True when APath is a folder afterwards.
bool MakePrivatePath(const QString& APath);

// "<XDG data home>/" + AppName + "/", the data home made (0700) when missing. Raises Exception
// when it cannot be determined or created.
QString GetUserDataFolder();

// BootLogFolder := GetUserDataFolder() + "ClientLog/", created if possible. Raises as
// GetUserDataFolder; a folder that cannot be made is no error (later lines are lost).
void InitBootLogFolder();

// The start-up may override it with "BootLogMaxKB" of "Vyr2Clnt.ini".
constexpr qint64 DefaultBootLogLimit = 4 * 1024 * 1024;
inline constexpr char PreviousBootLogSuffix[] = ".1";
// Bytes; 0 or less means no bound.
void SetBootLogLimit(qint64 ABytes) noexcept;
qint64 GetBootLogLimit() noexcept;

// Appends one time-stamped line (AText's own line breaks and tabs kept, its other control
// characters escaped: EscapeControlCharacters). Any failure loses it silently.
void WriteBootLog(const QString& AText) noexcept;

// WriteBootLog("<class name>: <message>").
void LogError(const std::exception& AError) noexcept;
