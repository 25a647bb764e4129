#pragma once

// The boot log is the program's only log: a text file in the user's data folder, one line per
// event, "dd.MM.yyyy hh:mm:ss" local time, a blank, the text, CR LF. It is UTF-8, with a
// byte-order mark at the start of a new or empty file. The file is "VyrBoot.log", or
// "VyrBoot_" + LogSuffix + ".log" when LogSuffix is set (read at every write). Every write opens,
// appends and closes the file, so the log is complete up to the last line even if the process is
// killed, and other processes writing the same file interleave line by line. The file is
// bounded: a line that finds it at or past the limit (SetBootLogLimit; DefaultBootLogLimit) first
// renames it to its one previous file, name + ".1" (replacing an older one), and starts a new
// file. Nothing here truncates a file.
//
// All of it is meant for the main thread; there is no lock.

#include <QString>
#include <QtGlobal>
#include <exception>

// The boot log folder: GetUserDataFolder() + "ClientLog/". Empty until InitBootLogFolder runs;
// while it is empty nothing is written.
extern QString BootLogFolder;

// Creates APath with every missing parent, each new level private to the user (0700). True when
// APath is a folder afterwards (also when another process made it in the meantime).
bool MakePrivatePath(const QString& APath);

// The user's data folder ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share),
// created with its missing parents (0700) when absent, with "/" + AppName + "/" appended.
// Raises Exception when the folder cannot be determined (no home folder) or created.
QString GetUserDataFolder();

// BootLogFolder := GetUserDataFolder() + "ClientLog/", then creates that folder with its missing
// parents. Raises what GetUserDataFolder raises; a log folder that cannot be created is not an
// error here: the lines written later are lost.
void InitBootLogFolder();

// The bound of the boot log file: 4 MB, unless the settings say otherwise (the start-up reads
// "BootLogMaxKB" of "Vyr2Clnt.ini").
constexpr qint64 DefaultBootLogLimit = 4 * 1024 * 1024;
// The suffix of the previous log file.
inline constexpr char PreviousBootLogSuffix[] = ".1";
// Sets the bound in bytes; 0 (or less) means no bound.
void SetBootLogLimit(qint64 ABytes) noexcept;
qint64 GetBootLogLimit() noexcept;

// Appends one line with the current local date and time. Never raises: any failure (no folder,
// read-only or locked file, full disk) loses the line silently. A text with its own line breaks
// is written as it stands and spans several physical lines.
void WriteBootLog(const QString& AText) noexcept;

// WriteBootLog(class name + ": " + message) of any exception (ExceptionClassName and
// ExceptionMessage). Never raises.
void LogError(const std::exception& AError) noexcept;
