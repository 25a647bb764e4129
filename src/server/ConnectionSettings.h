#pragma once

// The connection settings: the file `IniFileName` (AppGlobals.h) read once, on the first lookup,
// into one merged list of "Name=Value" entries (the connection parameter list): "COMMON",
// "SERVER", then the section "ServerMode" names ("CORBA" by default when that section exists);
// a file without sections is taken line by line. Names match without regard to case.
// Threads: any (the list is built and read under a lock).

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

class TMemIniFile;

// AName's value in the list; empty when absent. The first call builds the list; when that raises
// (Exception "Cannot open file ..."), the list stays empty for every later lookup.
QString ConnectionParam(const QString& AName);

// The entries of the list in their sorted order (built as ConnectionParam builds it).
QStringList ConnectionParams();

// Forgets the list; the next lookup builds it again from the current `IniFileName`.
void ResetConnectionParams();

// AName's value in the list as a whole number; none when the key is missing, holds no whole
// number or the settings file cannot be read (that is reported where the connection needs it).
std::optional<qint64> ConnectionParamNumber(const QString& AName);

// AName of ASection in AIniFile (no merging), or ConnectionParam(AName) when AIniFile is null.
QString ReadConnectionSetting(const TMemIniFile* AIniFile, const QString& ASection,
                              const QString& AName);

// Sets the process-wide input limits (common/InputLimits.h) from the keys of the list that hold a
// positive whole number ("MaxAnswerSize", "MaxFileSize" in bytes; "JobWaitTime",
// "ConnectTimeout", "StallTimeout" in seconds), the others keeping their defaults. Only local
// settings are read: a server's own settings never widen a limit.
void LoadInputLimits();
