#pragma once

// The small start-up steps of the process environment: the connection settings file, the
// program's own name, the display formats and two environment probes. Main thread, once, at
// start-up (the probes anywhere).

#include <QString>

// The running program's own file (its absolute path) and its folder, with "/" at the end.
QString ProgramFileName();
QString ProgramFolder();

// IniFileName := GetSwitchValue("/INI", ProgramFolder() + the file name of IniFileName): the
// value of "/INI" is taken unchanged; without it the settings file ("Vyr2Clnt.ini") beside the
// program. Repeating the call keeps the same result.
void InitIniPath();

// True when the file name of the program's own file, lower-cased, is "updater.exe".
bool IsUpdaterExe();

// Fixes the process-wide display formats (common/DisplayFormats.h) to FixedDisplayFormats():
// dates "dd.MM.yyyy", times "hh:mm:ss", decimal ".", thousands " ".
void InitDisplayFormats();

// Always false: this program runs stand-alone, never inside a development environment, so the
// design-time branches of the data fetch are never taken.
bool IsDesignEnvironment();
