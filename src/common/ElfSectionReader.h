#pragma once

// Reads a named section out of a little-endian ELF32/ELF64 file. The file is untrusted: every
// offset and size is checked, so a truncated or lying file simply has no such section. Any thread,
// one device per thread.

#include <QByteArray>
#include <QIODevice>

// True when the device starts with the ELF magic.
bool IsElfFile(QIODevice& AFile);

// The contents of the first section named AName that has file contents (not SHT_NOBITS), at
// most its first AMaxSize bytes. False when the file is not a little-endian ELF file, has no
// such section, or the section does not lie inside the file.
bool ReadElfSection(QIODevice& AFile, const QByteArray& AName, qint64 AMaxSize, QByteArray& AData);
