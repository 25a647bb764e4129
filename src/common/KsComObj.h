#pragma once

// COM classes created from library files, without system registration. A process-wide registry,
// filled from each library's type library, maps upper-cased "LIBRARY.CLASS" names to class ids
// and class ids to the library's absolute path (relative names resolve against the current
// directory when registered). Only that file is ever loaded, never via the loader's search path;
// an unregistered class cannot be created. Libraries loaded to create objects stay loaded until
// the process ends. Thread-safe (reader-writer lock); created objects follow their library's
// threading rules. Errors: EOleSysError, or EOSError when a library cannot be loaded.

#include "common/ComBase.h"

#include <QString>

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
QString GUIDToString(const GUID& AGuid);
// The GUID of that text form (either case); EOleSysError (CO_E_CLASSSTRING) for other text.
GUID StringToGUID(const QString& AText);

// Registers every class of AFileName's type library, replacing existing entries. Raises
// EOleSysError (TYPE_E_CANTLOADLIBRARY) when the file is missing, not loadable, or lacks a valid
// `DllGetTypeLibInfo` descriptor; nothing is registered then.
void RegisterTypeLibrary(const QString& AFileName);

// The checks of RegisterTypeLibrary without registering. Loads the library (its initialisers run)
// and closes it again.
void CheckTypeLibraryFile(const QString& AFileName);

// RegisterTypeLibrary for every regular file (hidden too) matching AFolder + AMask, by name.
// AFolder empty is the current directory. AMask: "*" and "?" wildcards, case-insensitive,
// optionally after wildcard-free subfolders; "/" and "\" both separate. The first failure
// propagates; no match is not an error.
void RegisterLibraryFiles(const QString& AFolder, const QString& AMask);

// True and the registered library's absolute path when AClassID is registered.
bool FindClassLibrary(const CLSID& AClassID, QString& AFileName);

// The class id registered under AClassName ("Lib.Class", any case). EOleSysError
// (REGDB_E_CLASSNOTREG) when unknown.
CLSID GetClassID(const QString& AClassName);

// A new object of a registered class (CreateObjectFromLibrary on its library). EOleSysError
// (REGDB_E_CLASSNOTREG) when unregistered.
TComPtr<IUnknown> CreateClassObject(const CLSID& AClassID);

// CreateClassObject(GetClassID(AClassName)).
TComPtr<IUnknown> CreateClassObjectByName(const QString& AClassName);

// Loads AFileName (kept loaded) and creates AClassID through its `DllGetClassObject` factory.
// Raises EOSError when the library cannot be loaded or lacks the export, EOleSysError when the
// factory cannot be had or fails; every message names the library and class.
TComPtr<IUnknown> CreateObjectFromLibrary(const CLSID& AClassID, const QString& AFileName);
