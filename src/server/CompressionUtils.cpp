#include "server/CompressionUtils.h"

#include "common/Crc32.h"
#include "common/InputLimits.h"

#include <QBuffer>
#include <QMetaType>
#include <QStringList>
#include <QVariantList>

#include <cstring>
#include <utility>
#include <vector>
#include <zlib.h>

QString EZDecompressionError::ClassName() const
{
    return QStringLiteral("EZDecompressionError");
}

QString EZCompressionError::ClassName() const
{
    return QStringLiteral("EZCompressionError");
}

namespace {

constexpr int BufferSize = 32768;
constexpr int GzipHeaderSize = 10;
constexpr int GzipTrailerSize = 8;
constexpr int RawDeflateWindowBits = -15;
constexpr int DeflateMemLevel = 9;

// Header flag bits (RFC 1952); bits 5 to 7 are reserved and must be clear.
constexpr unsigned char FlagHeaderCrc = 0x02;
constexpr unsigned char FlagExtra = 0x04;
constexpr unsigned char FlagName = 0x08;
constexpr unsigned char FlagComment = 0x10;
constexpr unsigned char FlagsReserved = 0xE0;

// The header we write: identification, deflate, no flags, no time, no extra flags, OS 0.
constexpr unsigned char WrittenHeader[GzipHeaderSize] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0};

[[noreturn]] void RaiseDataError()
{
    throw EZDecompressionError(QString::fromLatin1(zError(Z_DATA_ERROR)));
}

QString ZlibMessage(const z_stream& AStream, int ACode)
{
    return QString::fromLatin1(AStream.msg != nullptr ? AStream.msg : zError(ACode));
}

[[noreturn]] void RaiseReadError()
{
    throw Exception(QStringLiteral("Stream read error"));
}

void WriteAll(QIODevice& ATarget, const char* AData, qint64 ACount)
{
    while (ACount > 0) {
        const qint64 written = ATarget.write(AData, ACount);
        if (written <= 0)
            throw Exception(QStringLiteral("Stream write error"));
        AData += written;
        ACount -= written;
    }
}

void PutLittleEndian32(unsigned char* ATarget, quint32 AValue)
{
    for (int i = 0; i < 4; ++i)
        ATarget[i] = static_cast<unsigned char>(AValue >> (8 * i));
}

quint32 GetLittleEndian32(const unsigned char* ASource)
{
    return quint32(ASource[0]) | quint32(ASource[1]) << 8 | quint32(ASource[2]) << 16 |
           quint32(ASource[3]) << 24;
}

// Reads as much as the device gives up to ACount bytes; 0 means the end of the data.
qint64 ReadSome(QIODevice& ASource, char* ATarget, qint64 ACount)
{
    const qint64 count = ASource.read(ATarget, ACount);
    if (count < 0)
        RaiseReadError();
    return count;
}

// Reads until ACount bytes or the end of the data; returns what it got.
qint64 ReadUpTo(QIODevice& ASource, char* ATarget, qint64 ACount)
{
    qint64 total = 0;
    while (total < ACount) {
        const qint64 count = ReadSome(ASource, ATarget + total, ACount - total);
        if (count == 0)
            break;
        total += count;
    }
    return total;
}

// The member reader's view of its source: a device read through one 32768-byte buffer, or bytes
// already in memory. The header parser, the inflater and the trailer share it: lengths in the
// header are skipped, never allocated, and what the inflater leaves unconsumed is still here for
// the trailer, so a device source need not be seekable.
class TGzipInput
{
public:
    explicit TGzipInput(QIODevice& ASource) : FSource(&ASource), FBuffer(BufferSize) {}
    TGzipInput(const char* AData, qint64 ASize) : FData(AData), FEnd(ASize) {}

    // Makes bytes available, reading the next block from a device when the buffer is used up;
    // false at the end of the data.
    bool Fill()
    {
        if (FPosition < FEnd)
            return true;
        if (FSource == nullptr)
            return false;
        FData = FBuffer.data();
        FPosition = 0;
        FEnd = ReadSome(*FSource, FBuffer.data(), BufferSize);
        return FEnd > 0;
    }

    const unsigned char* Data() const
    {
        return reinterpret_cast<const unsigned char*>(FData) + FPosition;
    }
    qint64 Available() const { return FEnd - FPosition; }
    void Consume(qint64 ACount) { FPosition += ACount; }

    // Copies up to ACount bytes; fewer only at the end of the data.
    qint64 Read(unsigned char* ATarget, qint64 ACount)
    {
        qint64 total = 0;
        while (total < ACount && Fill()) {
            const qint64 count = qMin(ACount - total, Available());
            std::memcpy(ATarget + total, Data(), size_t(count));
            Consume(count);
            total += count;
        }
        return total;
    }

    void Skip(qint64 ACount)
    {
        while (ACount > 0 && Fill()) {
            const qint64 count = qMin(ACount, Available());
            Consume(count);
            ACount -= count;
        }
    }

    // Skips up to and including the next NUL, or to the end of the data.
    void SkipPastNul()
    {
        while (Fill()) {
            const auto* found =
                static_cast<const unsigned char*>(std::memchr(Data(), 0, size_t(Available())));
            if (found != nullptr) {
                Consume(found - Data() + 1);
                return;
            }
            Consume(Available());
        }
    }

    // Puts a random-access device back just behind the bytes actually used; a sequential one
    // cannot go back, and what was read ahead of the member's end is lost with this reader.
    void ReturnUnused()
    {
        if (FSource != nullptr && Available() > 0 && !FSource->isSequential())
            FSource->seek(FSource->pos() - Available());
    }

private:
    QIODevice* FSource = nullptr;
    std::vector<char> FBuffer;
    const char* FData = nullptr;
    qint64 FPosition = 0;
    qint64 FEnd = 0;
};

// Where inflated bytes go. The inflater writes into Space() and reports how much with Commit().
class TInflateOutput
{
public:
    virtual ~TInflateOutput() = default;
    // Room for the next inflate call; never empty.
    virtual std::pair<char*, uInt> Space() = 0;
    virtual void Commit(uInt ACount) = 0;
};

// A target device, fed through one 32768-byte block.
class TDeviceOutput final : public TInflateOutput
{
public:
    explicit TDeviceOutput(QIODevice& ATarget) : FTarget(ATarget), FBlock(BufferSize) {}

    std::pair<char*, uInt> Space() override { return {FBlock.data(), uInt(BufferSize)}; }
    void Commit(uInt ACount) override { WriteAll(FTarget, FBlock.data(), ACount); }

private:
    QIODevice& FTarget;
    std::vector<char> FBlock;
};

// A byte array the inflater writes into directly, growing it by doubling. Streaming through a
// small block costs a copy of every byte into zlib's window on each call and a copy out of the
// block; inflating straight into the result makes those calls few and the copies vanish.
class TBytesOutput final : public TInflateOutput
{
public:
    // AExpected: a first guess at the size, taken from how much compressed data there is.
    // ALimit: the most bytes the result may hold; the buffer never grows past one byte more, so
    // that passing the limit shows without holding more.
    TBytesOutput(qint64 AExpected, qint64 ALimit) : FCeiling(qMax<qint64>(ALimit, 0) + 1)
    {
        FBytes.resize(
            qsizetype(qMin(qBound<qint64>(MinimumSize, AExpected, MaximumFirstSize), FCeiling)));
    }

    std::pair<char*, uInt> Space() override
    {
        if (FUsed == FBytes.size())
            FBytes.resize(qsizetype(qMin<qint64>(FBytes.size() * qint64(2), FCeiling)));
        return {FBytes.data() + FUsed, uInt(qMin<qint64>(FBytes.size() - FUsed, MaximumStep))};
    }
    void Commit(uInt ACount) override { FUsed += ACount; }

    QByteArray Take()
    {
        FBytes.truncate(FUsed);
        if (FBytes.capacity() - FUsed > BufferSize)
            FBytes.squeeze();
        return std::move(FBytes);
    }

private:
    static constexpr qint64 MinimumSize = 65536;
    static constexpr qint64 MaximumFirstSize = qint64(64) << 20;
    // zlib counts output room in 32 bits.
    static constexpr qint64 MaximumStep = qint64(1) << 30;

    qint64 FCeiling;
    QByteArray FBytes;
    qsizetype FUsed = 0;
};

class TDeflater
{
public:
    TDeflater()
    {
        const int code = deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                                      RawDeflateWindowBits, DeflateMemLevel, Z_DEFAULT_STRATEGY);
        if (code != Z_OK)
            throw EZCompressionError(ZlibMessage(FStream, code));
    }
    ~TDeflater() { deflateEnd(&FStream); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    z_stream& Stream() { return FStream; }

private:
    z_stream FStream{};
};

class TInflater
{
public:
    TInflater()
    {
        const int code = inflateInit2(&FStream, RawDeflateWindowBits);
        if (code != Z_OK)
            throw EZDecompressionError(ZlibMessage(FStream, code));
    }
    ~TInflater() { inflateEnd(&FStream); }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    z_stream& Stream() { return FStream; }

private:
    z_stream FStream{};
};

bool StartsWithMarker(const char* AData, qint64 ASize)
{
    return ASize >= CompressedPayloadMarkerSize &&
           std::memcmp(AData, CompressedPayloadMarker, CompressedPayloadMarkerSize) == 0;
}

} // namespace

void GzipCompress(QIODevice& ASource, QIODevice& ATarget)
{
    TDeflater deflater;
    z_stream& stream = deflater.Stream();
    WriteAll(ATarget, reinterpret_cast<const char*>(WrittenHeader), GzipHeaderSize);

    // One pass over the source: the CRC and the length are taken from the same blocks that go
    // to the deflater, so a sequential source works and nothing is read twice.
    std::vector<char> input(BufferSize);
    std::vector<char> output(BufferSize);
    quint32 crc = 0;
    quint32 length = 0; // modulo 2^32, as the trailer stores it
    int flush = Z_NO_FLUSH;
    do {
        const qint64 count = ReadSome(ASource, input.data(), BufferSize);
        if (count == 0)
            flush = Z_FINISH;
        crc = UpdateCrc32(crc, input.data(), std::size_t(count));
        length += quint32(count);
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(count);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = BufferSize;
            // Z_BUF_ERROR only means that this call could make no progress; it is not fatal.
            const int code = deflate(&stream, flush);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                throw EZCompressionError(ZlibMessage(stream, code));
            WriteAll(ATarget, output.data(), BufferSize - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);

    unsigned char trailer[GzipTrailerSize];
    PutLittleEndian32(trailer, crc);
    PutLittleEndian32(trailer + 4, length);
    WriteAll(ATarget, reinterpret_cast<const char*>(trailer), GzipTrailerSize);
}

namespace {

// Reads one member from AInput into AOutput: header, raw deflate stream, checked trailer. More
// than ALimit inflated bytes raise EZDecompressionError before any more is written.
void InflateMember(TGzipInput& AInput, TInflateOutput& AOutput, qint64 ALimit)
{
    unsigned char header[GzipHeaderSize];
    if (AInput.Read(header, GzipHeaderSize) != GzipHeaderSize)
        RaiseDataError();
    if (header[0] != 0x1F || header[1] != 0x8B || header[2] != Z_DEFLATED ||
        (header[3] & FlagsReserved) != 0)
        RaiseDataError();
    const unsigned char flags = header[3];
    if ((flags & FlagExtra) != 0) {
        unsigned char extraLength[2];
        if (AInput.Read(extraLength, 2) != 2)
            RaiseDataError();
        AInput.Skip(extraLength[0] | extraLength[1] << 8);
    }
    if ((flags & FlagName) != 0)
        AInput.SkipPastNul();
    if ((flags & FlagComment) != 0)
        AInput.SkipPastNul();
    if ((flags & FlagHeaderCrc) != 0)
        AInput.Skip(2);
    if (!AInput.Fill())
        RaiseDataError();

    TInflater inflater;
    z_stream& stream = inflater.Stream();
    quint32 crc = 0;
    quint32 length = 0; // modulo 2^32, as the trailer stores it
    qint64 total = 0;
    for (;;) {
        // After the end of the data the inflater is still called with no input: it may hold
        // output that did not fit the last space.
        AInput.Fill();
        const uInt given = uInt(qMin<qint64>(AInput.Available(), qint64(1) << 30));
        stream.next_in = const_cast<Bytef*>(AInput.Data());
        stream.avail_in = given;
        const auto [space, room] = AOutput.Space();
        stream.next_out = reinterpret_cast<Bytef*>(space);
        stream.avail_out = room;
        const int code = inflate(&stream, Z_NO_FLUSH);
        AInput.Consume(given - stream.avail_in);
        const uInt produced = room - stream.avail_out;
        total += produced;
        if (total > ALimit)
            throw EZDecompressionError(LimitExceededMessage(
                QStringLiteral("The decompressed payload"), ALimit, QStringLiteral("bytes")));
        if (produced > 0) {
            crc = UpdateCrc32(crc, space, produced);
            length += produced;
            AOutput.Commit(produced);
        }
        if (code == Z_STREAM_END)
            break;
        if (code == Z_MEM_ERROR)
            throw EZDecompressionError(ZlibMessage(stream, code));
        // Z_BUF_ERROR: no progress is possible, so the data ended inside the deflate stream.
        if (code != Z_OK)
            RaiseDataError();
    }

    unsigned char trailer[GzipTrailerSize];
    if (AInput.Read(trailer, GzipTrailerSize) != GzipTrailerSize)
        RaiseDataError();
    if (GetLittleEndian32(trailer) != crc || GetLittleEndian32(trailer + 4) != length)
        RaiseDataError();
}

// Line ends, blanks and NULs at the end of an answer are padding, not content.
void TrimControlTail(QByteArray& ABytes)
{
    qsizetype size = ABytes.size();
    while (size > 0 && static_cast<unsigned char>(ABytes.at(size - 1)) < 33)
        --size;
    ABytes.truncate(size);
}

// The content of the member AInput stands at, in memory and trimmed.
QByteArray InflatePayload(TGzipInput& AInput, qint64 AExpected)
{
    const qint64 limit = InputLimits().MaxInflatedSize;
    TBytesOutput output(AExpected, limit);
    InflateMember(AInput, output, limit);
    QByteArray result = output.Take();
    TrimControlTail(result);
    return result;
}

} // namespace

void GzipDecompress(QIODevice& ASource, QIODevice& ATarget)
{
    TGzipInput input(ASource);
    TDeviceOutput output(ATarget);
    InflateMember(input, output, InputLimits().MaxInflatedSize);
    input.ReturnUnused();
}

void CompressPayload(QByteArray& ABytes)
{
    if (ABytes.size() <= CompressionThreshold)
        return;
    QBuffer source;
    source.setData(ABytes);
    source.open(QIODevice::ReadOnly);
    QByteArray result;
    QBuffer target(&result);
    target.open(QIODevice::WriteOnly);
    WriteAll(target, CompressedPayloadMarker, CompressedPayloadMarkerSize);
    GzipCompress(source, target);
    target.close();
    ABytes = std::move(result);
}

void DecompressPayload(QByteArray& ABytes)
{
    if (!StartsWithMarker(ABytes.constData(), ABytes.size()))
        return;
    // The payload is in memory already: the member is read from it in place.
    const qint64 memberSize = ABytes.size() - CompressedPayloadMarkerSize;
    TGzipInput input(ABytes.constData() + CompressedPayloadMarkerSize, memberSize);
    ABytes = InflatePayload(input, memberSize * 4);
}

QByteArray ReadPayload(QIODevice& ASource)
{
    const bool sequential = ASource.isSequential();
    if (!sequential && !ASource.seek(0))
        RaiseReadError();
    char head[CompressedPayloadMarkerSize];
    const qint64 headSize = ReadUpTo(ASource, head, CompressedPayloadMarkerSize);
    if (StartsWithMarker(head, headSize)) {
        TGzipInput input(ASource);
        QByteArray result = InflatePayload(input, sequential ? 0 : (ASource.size() - headSize) * 4);
        input.ReturnUnused();
        return result;
    }
    if (sequential)
        return QByteArray(head, headSize) + ASource.readAll();
    if (!ASource.seek(0))
        RaiseReadError();
    return ASource.readAll();
}

namespace {

bool IsListType(const QVariant& AValue)
{
    const int type = AValue.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

QString ElementText(const QVariant& AElement)
{
    if (!AElement.isValid() || AElement.isNull())
        return QString();
    if (AElement.typeId() == QMetaType::Bool)
        return AElement.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (IsListType(AElement) || !AElement.canConvert<QString>())
        throw Exception(QStringLiteral("Could not convert variant of type (%1) into type (String)")
                            .arg(QString::fromLatin1(AElement.typeName())));
    return AElement.toString();
}

QString EmptyArrayText()
{
    return QStringLiteral("emptyArray");
}

[[noreturn]] void RaiseArrayBounds()
{
    throw Exception(QStringLiteral("Variant or safe array index out of bounds"));
}

} // namespace

QString VariantArrayToText(const QVariant& AValue)
{
    if (!AValue.isValid() || AValue.isNull())
        return EmptyArrayText();
    if (!IsListType(AValue))
        throw Exception(QStringLiteral("Variant is not an array"));
    const QVariantList elements = AValue.toList();
    if (elements.isEmpty())
        return EmptyArrayText();

    QString text;
    for (const QVariant& element : elements) {
        const QString value = ElementText(element);
        for (const QChar character : value) {
            if (character == QLatin1Char('\n') || character == QLatin1Char(';') ||
                character == QLatin1Char('\\'))
                text += QLatin1Char('\\');
            text += character;
        }
        text += QLatin1Char(';');
    }
    text.chop(1);
    return text;
}

QVariant TextToVariantArray(const QString& AText, int AColumns, int ARows, bool AOneDimensional)
{
    // Rows and columns are checked each on its own: with no columns the product says nothing
    // about the rows allocated.
    const qint64 cells = AOneDimensional ? qint64(AColumns) : qint64(AColumns) * qint64(ARows);
    if (AColumns < 0 || AColumns > MaxVariantArrayCells ||
        (!AOneDimensional && (ARows < 0 || ARows > MaxVariantArrayCells)) ||
        cells > MaxVariantArrayCells)
        throw Exception(QStringLiteral("Error creating variant or safe array"));

    // Two dimensions are built as columns that start out sharing one list of unassigned rows;
    // a column gets its own storage when its first cell is written.
    QVariantList single;
    std::vector<QVariantList> columns;
    if (AOneDimensional)
        single.resize(AColumns);
    else
        columns.assign(size_t(AColumns), QVariantList(ARows));

    QString cell;
    qint64 column = 0;
    qint64 row = 0;
    const auto store = [&] {
        if (column >= AColumns)
            RaiseArrayBounds();
        if (AOneDimensional) {
            single[column] = cell;
        } else {
            if (row >= ARows)
                RaiseArrayBounds();
            columns[size_t(column)][row] = cell;
        }
        cell.clear();
    };

    bool escaped = false;
    for (const QChar character : AText) {
        if (character == QLatin1Char('\r'))
            continue;
        if (escaped) {
            cell += character;
            escaped = false;
        } else if (character == QLatin1Char('\\')) {
            escaped = true;
        } else if (character == QLatin1Char(';')) {
            store();
            ++column;
        } else if (character == QLatin1Char('\n')) {
            store();
            column = 0;
            ++row;
        } else {
            cell += character;
        }
    }

    if (AOneDimensional)
        return single;
    QVariantList result;
    result.reserve(AColumns);
    for (const QVariantList& values : columns)
        result.append(QVariant(values));
    return result;
}
