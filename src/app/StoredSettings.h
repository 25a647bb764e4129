#pragma once

// The update settings this user's runs keep in the registry (HKEY_CURRENT_USER, key RegRoot +
// "Updater": "UpdateKind", "ServerUpdateKind", "Path", "ExPathes"), for an administrator without
// sqlite3: "updater.exe --show-settings" and "--reset-settings". Both run before anything else of
// the program, on the main thread, and return the process's exit code.

#include <QString>

// The text --show-settings prints: the registry file and key, then one line per value,
// "<name>: <value>" (a kind with its meaning), "(not stored)" for a value the user's registry does
// not hold (the default or the server's then applies).
QString StoredSettingsText();

// Prints StoredSettingsText on standard output; 0, or 1 with the error on standard error.
int ShowStoredSettings();

// Removes the stored values, so that the next run starts from the defaults and what the server
// hands out, and says so on standard output: 0. While another updater of this user runs nothing
// is removed: its line on standard error (AnotherUpdaterText) and 4. An error: 1, on standard
// error.
int ResetStoredSettings();
