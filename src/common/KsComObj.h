#pragma once

// COM classes created from library files, without any system registration.
//
// A process-wide class registry learns from each registered library's type library
// (`DllGetTypeLibInfo`, see ComBase.h) which classes it holds: the class names, upper-cased
// "LIBRARYNAME.CLASSNAME", map to class identifiers, and the class identifiers map to the
// library file. Creating a registered class loads that library and asks its own class factory
// (`DllGetClassObject`). There is no operating-system registration to fall back to: a class
// that is not registered here cannot be created.
//
// Files: only the file the caller names is loaded, by its absolute path (a relative name is
// resolved against the current directory when it is registered or loaded); the dynamic
// loader's search path is never consulted. The registry keeps the absolute path, so a later
// change of the current directory does not change which file is loaded. A library loaded to
// create objects stays loaded until the process ends; one opened only to read its type library
// is closed again.
//
// Threads: the registry is guarded by a reader-writer lock; registration, lookup and creation
// may run on any thread. The objects created follow their own library's threading rules.
//
// Errors: `EOleSysError` for type-library, class-factory and creation failures, `EOSError` for a
// library that cannot be loaded or lacks `DllGetClassObject` (see each function).

#include "common/ComBase.h"

#include <QString>

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
QString GUIDToString(const GUID& AGuid);
// The GUID of that text form (hex digits in either case). Raises EOleSysError
// (CO_E_CLASSSTRING, "Invalid class string") for any other text.
GUID StringToGUID(const QString& AText);

// Adds every class of AFileName's type library to the registry: the upper-cased
// "LIBRARYNAME.CLASSNAME" maps to the class identifier, the identifier to the file's absolute
// path. Existing entries are replaced. Raises EOleSysError (TYPE_E_CANTLOADLIBRARY) with
// "Error loading type library/DLL." and the file name and reason when the file is missing, is
// not a loadable library, lacks `DllGetTypeLibInfo` or describes itself invalidly; nothing is
// registered then.
void RegisterTypeLibrary(const QString& AFileName);

// Checks that AFileName is a loadable library with a valid type-library descriptor, as
// RegisterTypeLibrary would read it, and registers nothing. Raises what RegisterTypeLibrary
// raises for such a file. The library is loaded for the check (its initialisers run) and closed
// again.
void CheckTypeLibraryFile(const QString& AFileName);

// RegisterTypeLibrary for every regular file (hidden ones too, directories and special files
// not) that matches AFolder + AMask, in name order. AFolder empty means the current directory.
// AMask is a file name or a mask with "*" and "?" ("*.*" matches every name), compared without
// regard to letter case; it may start with subfolders ("lib/*.dll"), which must not hold
// wildcards. "/" and "\" both separate folders. The first failing registration stops the scan
// and propagates; no match registers nothing and raises nothing.
void RegisterLibraryFiles(const QString& AFolder, const QString& AMask);

// True and the registered library's absolute path when AClassID is registered.
bool FindClassLibrary(const CLSID& AClassID, QString& AFileName);

// The class identifier registered under AClassName ("Lib.Class"), regardless of letter case.
// Raises EOleSysError (REGDB_E_CLASSNOTREG) "Класс " + AClassName + " не зарегистрирован.".
CLSID GetClassID(const QString& AClassName);

// A new object of the registered class, as IUnknown (CreateObjectFromLibrary on its library).
// An unregistered class raises EOleSysError (REGDB_E_CLASSNOTREG)
// "Класс {XXXXXXXX-...} не зарегистрирован.". Otherwise raises as CreateObjectFromLibrary.
TComPtr<IUnknown> CreateClassObject(const CLSID& AClassID);

// CreateClassObject(GetClassID(AClassName)).
TComPtr<IUnknown> CreateClassObjectByName(const QString& AClassName);

// Loads AFileName (kept loaded) and asks its `DllGetClassObject` for the factory of AClassID,
// then the factory for a new instance as IUnknown. Raises:
// - EOSError "System Error. Code: <n>. <reason>" when the file cannot be opened or loaded, or
//   does not export `DllGetClassObject`;
// - EOleSysError "Не найдена подходящая class factory. Возможно, класс неправильно
//   зарегистрирован" when `DllGetClassObject` fails;
// - EOleSysError of the factory's result (OleCheck) when CreateInstance fails.
// Every one of them has "\r\rОшибка при создании COM-объекта:\rБиблиотека: " + AFileName +
// "\rКласс: " + the identifier's text form appended to its message.
TComPtr<IUnknown> CreateObjectFromLibrary(const CLSID& AClassID, const QString& AFileName);
