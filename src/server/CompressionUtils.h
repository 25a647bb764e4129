#pragma once

// Payload compression between the client and the application server, and the array text codec
// of the data fetch.
//
// A compressed payload is the six ASCII bytes "gzipv2" followed by one gzip member (RFC 1952)
// whose body is zlib's raw deflate (default level, window bits -15, memory level 9, default
// strategy). The member we write has a plain 10-byte header (no name, comment, extra field or
// header checksum, modification time 0, operating system 0); the reader accepts every optional
// header field. Anything that does not start with the marker is passed on untouched.
//
// All functions are reentrant and keep no state; call them from any thread, one thread per
// device or buffer at a time.

#include "common/Exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariant>

// A malformed gzip member: bad header, corrupt deflate data, truncation, or a trailer whose CRC-32
// or length does not match the inflated bytes. The message is zlib's text for the failure:
// "data error" for every kind of malformed input.
class EZDecompressionError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override;
};

// zlib failed to deflate (for example, it could not allocate its state). The message is zlib's.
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

// When ABytes begins with the marker (compared byte for byte), replaces it by the decompressed
// content less its trailing bytes below 33 (NUL, control characters, blank). Otherwise leaves it
// unchanged. Bytes after the member are ignored. Raises EZDecompressionError and leaves ABytes
// unchanged when the member is malformed.
void DecompressPayload(QByteArray& ABytes);

// The bytes of a received body: decompressed and trimmed as DecompressPayload does when the body
// begins with the marker, otherwise the whole body as it came. A random-access device is read
// from position 0 whatever its current position; a sequential one from where it stands. The
// device must be open for reading and hold all of its data (a buffer or a file). Raises
// EZDecompressionError, and Exception("Stream read error") when the device cannot be read.
QByteArray ReadPayload(QIODevice& ASource);

// Writes one gzip member of the bytes from ASource's current position to its end into ATarget,
// streaming through 32768-byte buffers; the source may be sequential. Raises EZCompressionError
// when zlib fails, Exception("Stream read error") or Exception("Stream write error") when a device
// fails.
void GzipCompress(QIODevice& ASource, QIODevice& ATarget);

// Reads one gzip member from ASource's current position and writes its inflated bytes into
// ATarget, streaming through 32768-byte buffers. The CRC-32 and the length of the trailer are
// checked. A random-access source is left positioned just after the member's trailer; from a
// sequential source the bytes after the trailer may have been consumed. Raises
// EZDecompressionError("data error") for a malformed member and Exception("Stream read error") or
// Exception("Stream write error") when a device fails; bytes already written to ATarget stay
// there.
void GzipDecompress(QIODevice& ASource, QIODevice& ATarget);

// The array text of AValue: its elements (a QVariantList or QStringList) converted to text,
// with "\\" written before every line feed, ";" and "\\", separated by ";". A null or invalid
// value, or an empty list, gives "emptyArray". Booleans are written "True" and "False", null
// elements as empty text. Raises Exception when AValue is not a list or an element is itself a
// list.
QString VariantArrayToText(const QVariant& AValue);

// Decodes array text into a QVariantList. With AOneDimensional, AColumns elements (ARows is not
// used); otherwise AColumns columns, each a QVariantList of ARows rows, indexed [column][row].
// Cells are QString values; cells the text never reaches stay invalid QVariants. ";" ends a cell
// and moves to the next column, a line feed ends a cell and starts the next row, "\\" escapes the
// next character, carriage returns are dropped everywhere, and text after the last separator is
// not stored. Raises Exception("Variant or safe array index out of bounds") when a cell falls
// outside the bounds, and Exception("Error creating variant or safe array") when a dimension is
// negative or the array would exceed MaxVariantArrayCells cells.
QVariant TextToVariantArray(const QString& AText, int AColumns, int ARows, bool AOneDimensional);

// The largest array TextToVariantArray creates: the dimensions come from the server's answer, and
// a lying count must not make the client allocate gigabytes of empty cells.
inline constexpr qint64 MaxVariantArrayCells = qint64(1) << 24;
