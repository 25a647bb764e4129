#pragma once

// The check of a new server-interface library before it is committed.
//
// The updater registers the installation's "servintf.dll" at every start; a broken file of that
// name would fail every later start's registration. So a new "servintf.dll" that an update
// brings (from a share or from the server) must be a loadable library with its type-library
// descriptor before the transaction may commit it.

#include <QString>

// Whether AKey (an inventory key or a server name, "\" or "/" between levels, leading
// separators allowed) names "servintf.dll" in the program folder itself, in any letter case.
bool IsServerLibraryKey(const QString& AKey);

// CheckTypeLibraryFile (common/KsComObj.h) on the complete staged file AStaged of the key AName.
// A broken library raises RaiseUpdateFailed(AName, "The new server-interface library is not
// usable: " + the check's message), which rolls the update back.
void CheckStagedServerLibrary(const QString& AName, const QString& AStaged);
