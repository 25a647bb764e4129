#pragma once

// CRC-32 as zlib's crc32 computes it (the polynomial of gzip and zip), continued from ACrc (0 to
// start). On x86-64 processors with carry-less multiplication the bulk of the data is folded 64
// bytes at a time, several times faster than zlib's tables; the result is the same everywhere.

#include <QtGlobal>

#include <cstddef>

quint32 UpdateCrc32(quint32 ACrc, const void* AData, std::size_t ASize);
