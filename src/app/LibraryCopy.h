#pragma once

// The private copy of the server-interface library "servintf.dll": the start-up copies it into
// the user's private temporary folder (never a fixed name in a world-writable folder) and
// registers the copy, so that the installation's file stays free to be replaced by an update.
// Main thread.

#include <QString>

// "servintf.dll" and "servintf.dll.!!!".
extern const QString ServerLibraryName;
extern const QString ServerLibraryCopyName;

// Copies AProgramFolder's "servintf.dll" to UserTempFolder() + "/servintf.dll.!!!" (replacing an
// old copy) and returns the copy's path; empty when there is no such file. A failed copy shows
// only at registration. Raises Exception only when there is no private temporary folder.
QString MakeServerLibraryCopy(const QString& AProgramFolder);

// Deletes the copy (nothing for an empty path); a mapping of it in this process is not
// disturbed. Never raises.
void RemoveServerLibraryCopy(const QString& ACopyPath) noexcept;

// Registers the copy's COM classes. A failure is logged and does not end the start: whatever
// needs the library later fails with its own message, and an update over HTTP can still bring a
// good library. Raises nothing but what is not an Exception.
void RegisterServerLibraryCopy(const QString& ACopyPath);
