#pragma once

// The files a program folder cannot do without: "updater.exe", which every later update starts
// from, and the ones the client needs to start: "MainController.exe", "Vyr2Clnt.ini" and, with
// the CORBA connection, "servintf.dll". An update that is whole and consistent but lacks one of
// them leaves the desktop without a working client, so such a plan is refused before anything is
// staged.

#include "update/UpdatePlan.h"

#include <QString>

// The start file AKey names in the program folder itself ("\" or "/" between levels, leading
// separators allowed, any letter case); empty when it names none of them.
QString StartFileOf(const QString& AKey, bool AServerLibraryNeeded);

// Whether AKey names "updater.exe" in the program folder itself.
bool IsUpdaterKey(const QString& AKey);

// Takes every item of "updater.exe" out of APlan (an update never changes the running updater,
// whichever mask covers it; each one kept is logged). Then refuses a plan that would leave the
// folder without a start file: a deletion of one, or a replacement by an empty file where the
// source tells the size. The refusal is ENError (code -1, logged) "Обновление отменено: ..."
// naming the file, with the reason as its alternative message.
void GuardStartSet(TUpdatePlan& APlan, bool AServerLibraryNeeded);

// The check of a start file whose size is known only once it is staged (a download): raises
// like GuardStartSet when AKey names a start file and AStagedSize is 0.
void CheckStagedStartFile(const QString& AKey, qint64 AStagedSize, bool AServerLibraryNeeded);

// Whether the program's own connection settings name the CORBA connection, which loads
// "servintf.dll" at every start; false when the settings cannot be read.
bool ServerLibraryNeeded();
