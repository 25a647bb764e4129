#pragma once

// The COM libraries that sit beside the program (common/KsComObj.h), registered at start-up by
// programs other than "updater.exe". Main thread, once, after InitIniPath.

#include <QStringList>

// The items of the settings value "LibPath": trimmed, then split at ";" and, outside double
// quotes, at blanks and control characters (common/DelimitedText.h); empty items are left out.
QStringList LibPathItems(const QString& ALibPath);

// When the settings file IniFileName exists and its value "LibPath" (ConnectionParam) names
// items: every file that matches an item, in the order of the items, is registered with
// RegisterLibraryFiles. An item is a file name or a mask ("*", "?"), possibly with folders before
// it; a relative one is taken relative to AProgramFolder (the program folder, ProgramFolder()),
// an absolute one as it stands. Otherwise every "*.ocx" file of AProgramFolder is registered.
// Raises what RegisterLibraryFiles raises (the first failing registration stops the rest).
void RegisterLibraries(const QString& AProgramFolder);
