#pragma once

// The connection settings: the file `IniFileName` (AppGlobals.h) with its sections "COMMON",
// "SERVER", "HTTP" and "CORBA", read through one merged list of "Name=Value" entries, the
// connection parameter list.
//
// The list is built on the first lookup, from the file as `IniFileName` names it then, and kept
// for the rest of the run:
// - no file name: the list stays empty;
// - a file without any section: its lines, as they stand, are the entries (a flat Name=Value
//   file);
// - otherwise the keys of "COMMON", then of "SERVER"; then, when "ServerMode" (upper-cased) is
//   empty and the file has a section "CORBA", the entry "ServerMode=CORBA"; then, when the mode
//   is not empty, the keys of the section it names.
// Entries are kept sorted without regard to case; an entry equal, letter for letter, to one
// already there is dropped. A lookup gives the value of the first entry, in that order, whose
// name matches without regard to case, so when two merged sections give one key different values
// the entry whose whole "Name=Value" text sorts first wins.
//
// Threads: any. The first lookup builds the list under a lock; later lookups read it under the
// same lock.

#include <QString>
#include <QStringList>

class TMemIniFile;

// The value of the key AName in the connection parameter list; empty when absent. The first call
// builds the list; when that raises (a file without sections that cannot be read: Exception
// "Cannot open file \"<path>\". <reason>"), the list stays empty for every later lookup.
QString ConnectionParam(const QString& AName);

// The entries of the list in their sorted order (built as ConnectionParam builds it).
QStringList ConnectionParams();

// Forgets the list, so that the next lookup builds it again from the current `IniFileName`. For
// tests, which point `IniFileName` at files of their own.
void ResetConnectionParams();

// One setting: with an explicit settings object (an in-memory ini file received from the server),
// the key AName of its section ASection, empty when absent, without any merging; without one,
// ConnectionParam(AName).
QString ReadConnectionSetting(const TMemIniFile* AIniFile, const QString& ASection,
                              const QString& AName);

// Replaces the process-wide input limits (common/InputLimits.h) by the keys of the connection
// parameter list that are set to a positive whole number, each of the others keeping its
// default: "MaxAnswerSize" (bytes of one answer, also the most a compressed answer may inflate
// to), "MaxFileSize" (bytes of one downloaded file), "JobWaitTime", "ConnectTimeout" and
// "StallTimeout" (seconds). Only the local settings are read: a server's own settings never
// widen a limit.
void LoadInputLimits();
