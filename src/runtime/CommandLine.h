#pragma once

// The command-line switch list: one entry per process argument after the program path, in the
// order given. An entry "name:value" has the name part before its first ":" and the value after
// it; an entry without ":" is a bare switch with no name part. Every comparison ignores letter
// case. The list is built once at start and read on the main thread; there is no lock.

#include <QString>
#include <QStringList>

// Replaces the list with AArguments: the process arguments from the first after the program
// path on (argv[1] ...), already split. Tests set the list through this too.
void ParseCommandLine(const QStringList& AArguments);
// The same from main's argc/argv: argv[0] is skipped, the rest decoded from the locale's
// encoding.
void ParseCommandLine(int argc, const char* const* argv);

// The entries in order: the argument vector of a program started with the same switches.
QStringList GetSwitchList();

// True when an entry's name part, or an entry as a whole, equals AName.
bool HasSwitch(const QString& AName);

// When HasSwitch(AName): the value of the first entry whose name part equals AName, or empty when
// the switch is present only bare. Otherwise ADefault.
QString GetSwitchValue(const QString& AName, const QString& ADefault = QString());

// Deletes the first entry that equals AName as a whole; does nothing when there is none (an
// entry "AName:value" stays).
void RemoveSwitch(const QString& AName);
// Deletes the first entry that equals AName as a whole; when there is none, the first entry whose
// name part equals AName ("AName:value"). Does nothing when neither exists.
void RemoveSwitchOrValue(const QString& AName);

// The entries joined by single blanks, for the log. An entry holding a blank, a control
// character or a double quote is enclosed in double quotes with each inner quote doubled.
QString GetCommandLineText();
// The same text for any argument vector (the arguments of a program about to be started).
QString GetCommandLineText(const QStringList& AArguments);
