#pragma once

// Reads a named section out of an ELF file: 32-bit or 64-bit, little-endian, with the section
// header table located through the file header (extended section numbering included). The file
// is untrusted: every offset and size it states is checked against the file before use, so a
// truncated or lying file simply has no such section. No global state; any thread, one device
// per thread.

#include <QByteArray>
#include <QIODevice>

// True when the device starts with the ELF magic.
bool IsElfFile(QIODevice& AFile);

// The contents of the first section named AName that has file contents (not SHT_NOBITS), at
// most its first AMaxSize bytes. False when the file is not a little-endian ELF file, has no
// such section, or the section does not lie inside the file.
bool ReadElfSection(QIODevice& AFile, const QByteArray& AName, qint64 AMaxSize, QByteArray& AData);
