#pragma once

// The process-wide names every module reads. Plain variables: only the start-up (and tests)
// write them, before other threads run; read them anywhere afterwards, but not from another
// file's static initialiser.

#include "common/ApplicationTitle.h"

#include <QString>

// "ClientUpdater": names the user data folder, the registry root and the instance name.
extern const QString AppName;
// "MainController.exe": the client program that is started again after an update.
extern const QString ClientExeName;

// "Vyr2Clnt.ini" at load; the start-up makes it the full path of the connection settings file.
extern QString IniFileName;
// "\Software\Dravik\ClientUpdater\" at load; the start-up makes it the version-specific root.
extern QString RegRoot;
// The value of "/PREFIX"; empty at load.
extern QString Prefix;
// JoinName(Prefix, value of "/REGNAME"); empty at load.
extern QString RegName;
// Names the boot log file (VyrBoot_<LogSuffix>.log); empty at load, Prefix after the start-up.
extern QString LogSuffix;
// The name of this instance's guard; empty at load.
extern QString InstanceName;

// AB empty: AA. Otherwise AA non-empty: AA + "_" + AB. Otherwise AB.
QString JoinName(const QString& AA, const QString& AB);
