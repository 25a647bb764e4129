#pragma once

// The command-line switches: one entry per argument after the program path; "name:value" splits
// at the first ":", an entry without one is bare. Comparisons ignore case. Main thread; no lock.

#include <QString>
#include <QStringList>

// Replaces the list with AArguments (argv[1] on, already split).
void ParseCommandLine(const QStringList& AArguments);
// The same from main's argv, decoded from the locale's encoding.
void ParseCommandLine(int argc, const char* const* argv);

// The entries in order, as arguments for a program started with the same switches.
QStringList GetSwitchList();

// True when an entry's name part, or an entry as a whole, equals AName.
bool HasSwitch(const QString& AName);

// The value of the first "AName:value" entry, empty when AName is only bare, else ADefault.
QString GetSwitchValue(const QString& AName, const QString& ADefault = QString());

// Deletes the first entry equal to AName as a whole ("AName:value" stays).
void RemoveSwitch(const QString& AName);
// Deletes the first bare AName, or failing that the first "AName:value".
void RemoveSwitchOrValue(const QString& AName);

// The entries joined by blanks for the log, quoted ("" inside) where they hold blanks, control
// characters or quotes.
QString GetCommandLineText();
// The same text for any argument vector (the arguments of a program about to be started).
QString GetCommandLineText(const QStringList& AArguments);
