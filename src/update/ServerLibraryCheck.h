#pragma once

// The check of a new server-interface library before it is committed: every start registers the
// installation's "servintf.dll", so a broken one would fail every later start.

#include <QString>

// Whether AKey (an inventory key or a server name, "\" or "/" between levels, leading
// separators allowed) names "servintf.dll" in the program folder itself, in any letter case.
bool IsServerLibraryKey(const QString& AKey);

// CheckTypeLibraryFile (common/KsComObj.h) on the complete staged file AStaged of the key AName.
// A broken library raises RaiseUpdateFailed(AName, "The new server-interface library is not
// usable: " + the check's message), which rolls the update back.
void CheckStagedServerLibrary(const QString& AName, const QString& AStaged);
