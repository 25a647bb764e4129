#pragma once

// Bounds-checked reading of untrusted binary data (file headers, resources): little-endian
// numbers from a byte buffer and exact byte ranges from a device. Every function answers false
// instead of reading outside the data, whatever offsets and sizes it is given. Stateless apart
// from the device's position; any thread, one device per thread.

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <concepts>
#include <cstring>

// True when [AOffset, AOffset + ALength) lies inside data of ASize bytes (no overflow).
constexpr bool RangeInside(qint64 ASize, qint64 AOffset, qint64 ALength)
{
    return AOffset >= 0 && ALength >= 0 && AOffset <= ASize && ALength <= ASize - AOffset;
}

// Reads an unsigned little-endian number at AOffset; false (AValue untouched) when it does not
// fit inside AData.
template <std::unsigned_integral T>
bool ReadLE(const QByteArray& AData, qint64 AOffset, T& AValue)
{
    if (!RangeInside(AData.size(), AOffset, sizeof(T)))
        return false;
    T raw;
    std::memcpy(&raw, AData.constData() + AOffset, sizeof(T));
    AValue = qFromLittleEndian(raw);
    return true;
}

// The number at AOffset, or 0 when it does not fit; for fields already known to be inside.
template <std::unsigned_integral T>
T LEAt(const QByteArray& AData, qint64 AOffset)
{
    T value = 0;
    ReadLE(AData, AOffset, value);
    return value;
}

// Reads exactly ASize bytes at AOffset of a random-access device into AData; false when the
// range is not inside the device or the read comes up short.
bool ReadDeviceRange(QIODevice& ADevice, qint64 AOffset, qint64 ASize, QByteArray& AData);
