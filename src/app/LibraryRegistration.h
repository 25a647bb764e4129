#pragma once

// The COM libraries that sit beside the program (common/KsComObj.h), registered at start-up by
// programs other than "updater.exe". Main thread, once, after InitIniPath.

#include <QStringList>

// The items of the settings value "LibPath": trimmed, then split at ";" and, outside double
// quotes, at blanks and control characters (common/DelimitedText.h); empty items are left out.
QStringList LibPathItems(const QString& ALibPath);

// Registers the files matching the items of the setting "LibPath" (names or masks, relative to
// AProgramFolder unless absolute), in item order; without such items every "*.ocx" of
// AProgramFolder. Raises what RegisterLibraryFiles raises; the first failure stops the rest.
void RegisterLibraries(const QString& AProgramFolder);
