#pragma once

// Payload compression between the client and the application server, and the array text codec
// of the data fetch. A compressed payload is the ASCII marker "gzipv2" followed by one gzip
// member (RFC 1952); anything without the marker passes untouched. Stateless and reentrant.

#include "common/Exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariant>

// A malformed gzip member (bad header, corrupt data, truncation, wrong CRC-32 or length). The
// message is "data error".
class EZDecompressionError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override;
};

// zlib failed to deflate; the message is zlib's.
class EZCompressionError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override;
};

// The marker in front of every compressed payload.
inline constexpr char CompressedPayloadMarker[] = "gzipv2";
inline constexpr int CompressedPayloadMarkerSize = 6;

// Payloads up to this many bytes are always sent as they are.
inline constexpr int CompressionThreshold = 8192;

// Replaces ABytes by the marker and a gzip member of ABytes when ABytes is longer than
// CompressionThreshold; otherwise leaves it unchanged. Raises EZCompressionError.
void CompressPayload(QByteArray& ABytes);

// When ABytes begins with the marker, replaces it by the decompressed content less its trailing
// bytes below 33; bytes after the member are ignored. Raises EZDecompressionError, ABytes
// unchanged, when the member is malformed.
void DecompressPayload(QByteArray& ABytes);

// A received body as DecompressPayload leaves it, read from position 0 (a sequential device from
// where it stands); the device must be open and hold all its data. Raises EZDecompressionError,
// and Exception("Stream read error").
QByteArray ReadPayload(QIODevice& ASource);

// Writes one gzip member of ASource's rest into ATarget, streaming; the source may be sequential.
// Raises EZCompressionError, Exception("Stream read error") or Exception("Stream write error").
void GzipCompress(QIODevice& ASource, QIODevice& ATarget);

// Inflates one gzip member at ASource's position into ATarget (a sequential source may be read
// past it). Raises EZDecompressionError or a stream error; bytes written to ATarget stay.
void GzipDecompress(QIODevice& ASource, QIODevice& ATarget);

// The array text of a QVariantList or QStringList: elements separated by ";", with "\\" before
// every line feed, ";" and "\\"; Booleans as "True"/"False". A null or empty value gives
// "emptyArray". Raises Exception when AValue is not a list or an element is itself a list.
QString VariantArrayToText(const QVariant& AValue);

// Decodes array text: AColumns elements with AOneDimensional, else AColumns columns of ARows rows
// ([column][row]). ";" moves to the next column, a line feed to the next row, "\\" escapes,
// carriage returns are dropped; cells are QStrings, cells never reached stay invalid, text after
// the last separator is not stored. Raises Exception("Variant or safe array index out of bounds")
// for a cell outside the bounds, Exception("Error creating variant or safe array") for a negative
// dimension or more than MaxVariantArrayCells cells.
QVariant TextToVariantArray(const QString& AText, int AColumns, int ARows, bool AOneDimensional);

// The largest array TextToVariantArray creates: the dimensions come from the server's answer, and
// a lying count must not make the client allocate gigabytes of empty cells.
inline constexpr qint64 MaxVariantArrayCells = qint64(1) << 24;
