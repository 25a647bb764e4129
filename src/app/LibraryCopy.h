#pragma once

// The private copy of the server-interface library "servintf.dll".
//
// The program never loads the library from its own folder: the start-up copies it into the
// user's private temporary folder (platform/UserTempFolder.h, never a fixed name in a
// world-writable folder) as "servintf.dll.!!!" and registers the copy's COM classes, so that the
// installation's file stays free to be replaced by an update. The copy is deleted at the end of
// the run. Main thread.

#include <QString>

// "servintf.dll" and "servintf.dll.!!!".
extern const QString ServerLibraryName;
extern const QString ServerLibraryCopyName;

// When AProgramFolder holds "servintf.dll" (a link is followed): copies it to
// UserTempFolder() + "/servintf.dll.!!!", replacing a copy left there (by a run that crashed,
// say), and returns the copy's path. Whether the copy succeeded is not checked here: registering
// a copy that is not there fails with the registration's own error. Returns an empty text when
// the folder holds no such file. Raises `Exception` only when there is no private temporary
// folder.
QString MakeServerLibraryCopy(const QString& AProgramFolder);

// Deletes the copy made by MakeServerLibraryCopy; nothing happens for an empty path. The
// library may stay mapped into this process (the COM layer never unloads a library that objects
// may still use); deleting the file does not disturb the mapping. Never raises.
void RemoveServerLibraryCopy(const QString& ACopyPath) noexcept;

// Registers the copy's COM classes (RegisterTypeLibrary). A copy that cannot be registered (a
// broken library, a copy that failed) does not end the start: the error goes to the boot log
// (LogError) with "The server-interface library is not registered; the start goes on", and
// whatever needs the library later fails with its own message. The HTTP connection never needs
// it, so an update over HTTP can still bring a good library. Raises nothing but what is not an
// `Exception`.
void RegisterServerLibraryCopy(const QString& ACopyPath);
