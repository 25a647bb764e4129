#pragma once

// Reads a resource out of a PE32/PE32+ file as the Windows loader finds it. The file is untrusted:
// every offset and size is checked, so a truncated or lying file simply has no such resource.
// Any thread, one device per thread.

#include <QByteArray>
#include <QIODevice>

constexpr quint16 RT_VERSION = 16;

// True when the device starts with the DOS header magic "MZ".
bool IsPeFile(QIODevice& AFile);

// The data of the first resource of type AType (its first name, its first language), at most
// its first AMaxSize bytes. False when the file is not a PE file, has no such resource, or the
// resource does not lie inside the file.
bool ReadPeResource(QIODevice& AFile, quint16 AType, qint64 AMaxSize, QByteArray& AData);
