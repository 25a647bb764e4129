/*
 * Checks the compressed-payload helpers and the gzip member reader and writer. CompressPayload
 * puts the "gzipv2" marker and a gzip member in front of payloads over 8192 bytes;
 * DecompressPayload, ReadPayload and GzipDecompress read members from memory, from seekable
 * devices and from sequential devices. They must check the header, the trailer, truncation and the
 * inflated-size limit, and raise EZDecompressionError "data error" when these fail. A table of
 * readers runs each member case through every path, and zlib builds reference deflate streams and
 * trailers. Further tests cover interoperation with the gzip program and the ';'-separated text
 * form of variant arrays in both directions.
 */
#include "server/CompressionUtils.h"

#include "GzipMember.h"
#include "common/InputLimits.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// The marker is matched exactly and case-sensitively over the first six bytes of a payload.
const QByteArray Marker("gzipv2");
// The exact ten-byte header expected right after the marker; the malformed-header cases also use
// it as a plain header with nothing after it.
const QByteArray PlainHeader = QByteArray::fromHex("1f8b0800000000000000");

// Text shaped like the task documents and answers that travel compressed.
QByteArray XmlText(int ARecords)
{
    // Records with varying fields, so the text compresses well but not trivially, as real answers
    // would.
    QByteArray text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<answer>\n");
    for (int i = 0; i < ARecords; ++i) {
        text += "  <file name=\"bin\\\\module" + QByteArray::number(i % 700) + ".dll\" size=\"" +
                QByteArray::number((i * 7919) % 1000003) + "\" crc=\"" +
                QByteArray::number(quint32(i) * 2654435761u, 16) + "\" date=\"2023-0" +
                QByteArray::number(1 + i % 9) + "-1" + QByteArray::number(i % 10) +
                "T12:00:00\"/>\n";
    }
    text += "</answer>";
    return text;
}

QByteArray RandomBytes(qsizetype ASize, quint32 ASeed)
{
    // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
    QRandomGenerator generator(ASeed);
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// zlib alone, with the parameters the payload format fixes.
QByteArray ReferenceRawDeflate(const QByteArray& AContent)
{
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib or gzip wrapper; the level, window and
    // memory level of 9 must match CompressPayload for the byte-for-byte comparison in
    // BodyIsZlibRawDeflateWithTheFixedParameters.
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound is an upper bound for a single Z_FINISH call, so one deflate call is enough to
    // reach Z_STREAM_END.
    QByteArray output(qsizetype(deflateBound(&stream, uLong(AContent.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AContent.constData()));
    stream.avail_in = uInt(AContent.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized to the bound; only the bytes actually produced are kept.
    output.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return output;
}

QByteArray LittleEndian32(quint32 AValue)
{
    QByteArray bytes;
    // Least significant byte first, as the trailer fields are stored: 0x12345678 becomes 78 56 34
    // 12.
    for (int i = 0; i < 4; ++i)
        bytes += char(AValue >> (8 * i));
    return bytes;
}

quint32 Crc32(const QByteArray& ABytes)
{
    return quint32(
        crc32(0, reinterpret_cast<const Bytef*>(ABytes.constData()), uInt(ABytes.size())));
}

// The eight-byte gzip trailer: CRC-32 of the content, then its length modulo 2^32, both
// little-endian.
QByteArray Trailer(const QByteArray& AContent)
{
    return LittleEndian32(Crc32(AContent)) + LittleEndian32(quint32(AContent.size()));
}

// The bytes of a body as GzipDecompress reads it, or the exception message it raised.
QByteArray Decompressed(const QByteArray& AMember)
{
    QBuffer source;
    source.setData(AMember);
    source.open(QIODevice::ReadOnly);
    QByteArray content;
    QBuffer target(&content);
    target.open(QIODevice::WriteOnly);
    // Malformed input makes GzipDecompress throw; the exception passes through this function to
    // the caller, such as ExpectDataError.
    GzipDecompress(source, target);
    return content;
}

// Passes only when the action throws EZDecompressionError with the message "data error"; no
// exception adds a failure, and any other exception type escapes the catch and fails the test
// through gtest.
void ExpectDataError(const std::function<void()>& AAction)
{
    try {
        AAction();
        ADD_FAILURE() << "no exception";
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("data error"));
        EXPECT_EQ(e.ClassName(), QStringLiteral("EZDecompressionError"));
    }
}

// Catches any Exception and checks only its message.
void ExpectMessage(const std::function<void()>& AAction, const QString& AMessage)
{
    try {
        AAction();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), AMessage);
    }
}

// A pipe-like device: not seekable, and it hands out at most 1000 bytes per read.
class TSequentialSource final : public QIODevice
{
public:
    explicit TSequentialSource(const QByteArray& AData) : FData(AData)
    {
        // Unbuffered, so QIODevice keeps no read-ahead buffer of its own and each read reaches
        // readData with its 1000-byte cap.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // Adds whatever the base class still holds, so the count covers every byte not yet read.
        return FData.size() - FPosition + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        // A 2500-byte source is served as reads of 1000, 1000 and 500 bytes, then 0 at its end.
        const qint64 count = std::min<qint64>({AMaxSize, 1000, FData.size() - FPosition});
        std::memcpy(AData, FData.constData() + FPosition, size_t(count));
        FPosition += count;
        return count;
    }
    // The device is read-only; writes are refused with -1.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray FData;
    qint64 FPosition = 0;
};

// Every way a member gets read: behind the marker in memory, behind the marker on a seekable and
// on a sequential device, and bare from both kinds of device. The payload readers trim the end,
// so contents used with this table end in a printable byte.
struct TMemberReader
{
    const char* Name;
    std::function<QByteArray(const QByteArray& AMember)> Read;
};

QByteArray ReadPayloadFromBuffer(const QByteArray& ABody)
{
    QBuffer body;
    body.setData(ABody);
    body.open(QIODevice::ReadOnly);
    return ReadPayload(body);
}

// Five paths: DecompressPayload in memory, ReadPayload from a QBuffer and from a sequential
// source, and GzipDecompress of the bare member from the same two kinds of device.
const TMemberReader MemberReaders[] = {
    {"DecompressPayload",
     [](const QByteArray& AMember) {
         // DecompressPayload works in place, so the marked copy becomes the decoded content.
         QByteArray payload = Marker + AMember;
         DecompressPayload(payload);
         return payload;
     }},
    {"ReadPayload from a buffer",
     [](const QByteArray& AMember) { return ReadPayloadFromBuffer(Marker + AMember); }},
    {"ReadPayload from a stream",
     [](const QByteArray& AMember) {
         TSequentialSource body(Marker + AMember);
         return ReadPayload(body);
     }},
    {"GzipDecompress from a buffer", Decompressed},
    {"GzipDecompress from a stream",
     [](const QByteArray& AMember) {
         TSequentialSource source(AMember);
         QByteArray content;
         QBuffer target(&content);
         target.open(QIODevice::WriteOnly);
         GzipDecompress(source, target);
         return content;
     }},
};

void ExpectDataErrorFromEveryReader(const QByteArray& AMember)
{
    for (const TMemberReader& reader : MemberReaders) {
        SCOPED_TRACE(reader.Name);
        // Every reader must give the same data error for the same member.
        ExpectDataError([&] { reader.Read(AMember); });
    }
}

void ExpectContentFromEveryReader(const QByteArray& AMember, const QByteArray& AContent)
{
    for (const TMemberReader& reader : MemberReaders) {
        SCOPED_TRACE(reader.Name);
        // Comparing with == inside EXPECT_TRUE keeps gtest from printing megabyte arrays when they
        // differ.
        EXPECT_TRUE(reader.Read(AMember) == AContent);
    }
}

} // namespace

// --- the compressed payload ------------------------------------------------------------------

TEST(CompressPayloadTest, OnlyPayloadsLongerThan8192BytesAreCompressed)
{
    // No blanks or line ends: the decompressed side trims them from the end.
    const QByteArray text = XmlText(400).replace(' ', '_').replace('\n', '|');
    // The 400 records exceed 20000 bytes, so the largest row gets a full-size prefix; blanks and
    // line feeds were replaced because the readers trim trailing bytes below 33, which would break
    // the equality.
    ASSERT_GT(text.size(), 20000);
    const struct
    {
        qsizetype Size;
        bool Compressed;
    } cases[] = {{0, false}, {3, false}, {8191, false}, {8192, false}, {8193, true}, {20000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        const QByteArray original = text.left(c.Size);
        QByteArray payload = original;
        CompressPayload(payload);
        if (!c.Compressed) {
            EXPECT_EQ(payload, original);
            continue;
        }
        // At least 6 marker bytes, 10 header bytes and 8 trailer bytes, so more than 24 means a
        // deflate body exists.
        ASSERT_GT(payload.size(), 24);
        EXPECT_EQ(payload.left(6), Marker);
        EXPECT_EQ(payload.mid(6, 10), PlainHeader);
        EXPECT_EQ(payload.right(8), Trailer(original));
        EXPECT_LT(payload.size(), original.size());
        DecompressPayload(payload);
        EXPECT_EQ(payload, original);
    }
}

TEST(CompressPayloadTest, BodyIsZlibRawDeflateWithTheFixedParameters)
{
    // Level, memory level and strategy all change the stream of a large input.
    const QByteArray original = XmlText(20000) + RandomBytes(100000, 7);
    QByteArray payload = original;
    CompressPayload(payload);
    // The body sits between the 16-byte marker and header and the 8-byte trailer, and it must
    // equal zlib's output byte for byte.
    EXPECT_EQ(payload.mid(16, payload.size() - 24), ReferenceRawDeflate(original));
}

TEST(CompressPayloadTest, LargePayloadsRoundTrip)
{
    // Three MiB of random bytes with text inserted at byte 1000000 and appended at the end, so the
    // stream switches between incompressible and compressible stretches.
    QByteArray mixed = RandomBytes(qsizetype(3) * 1024 * 1024, 42) + XmlText(40000);
    mixed.insert(1000000, XmlText(5000));
    // Inflates to hundreds of times its compressed size: the readers' buffers must grow.
    const QByteArray repetitive = QByteArray("<row a=\"1\" b=\"2\"/>").repeated(200000) + "<end/>";
    const struct
    {
        const char* Name;
        QByteArray Content;
    } cases[] = {{"random bytes and text", mixed}, {"repetitive text", repetitive}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray payload = c.Content;
        CompressPayload(payload);
        // Even with the random megabytes, the compressed payload must come out smaller because the
        // text parts shrink.
        EXPECT_LT(payload.size(), c.Content.size());
        ASSERT_TRUE(payload.startsWith(Marker));
        // mid(6) drops the marker; the payload readers in the table add it back, and
        // GzipDecompress reads the bare member.
        ExpectContentFromEveryReader(payload.mid(6), c.Content);
    }
}

// Only an exact, case-sensitive marker at offset 0 triggers decompression; bodies shorter than the
// marker, a marker after a blank, and a marker inside the text are all returned unchanged.
TEST(DecompressPayloadTest, PayloadsWithoutTheExactMarkerAreLeftAlone)
{
    const QByteArray member = GzipMemberOf(XmlText(10));
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("abc"),
        QByteArray("gzipv"),
        "GZIPV2" + member,
        "Gzipv2" + member,
        " gzipv2" + member,
        QByteArray("<answer>gzipv2</answer>"),
    };
    for (const QByteArray& original : cases) {
        SCOPED_TRACE(original.left(20).toStdString());
        QByteArray payload = original;
        DecompressPayload(payload);
        EXPECT_EQ(payload, original);
    }
}

// Only bytes with values below 33 at the very end are removed; leading and inner ones stay, and
// bytes from 128 up stay even though a signed char holds them as negative values.
TEST(DecompressPayloadTest, TrailingBytesBelow33AreTrimmed)
{
    const struct
    {
        const char* Name;
        QByteArray Content;
        QByteArray Expected;
    } cases[] = {
        {"carriage return and line feed", "<ok/>\r\n", "<ok/>"},
        {"blanks, tabs, NULs and control bytes", QByteArray("<ok/> \t\0\x1f\x01", 10), "<ok/>"},
        {"only such bytes", QByteArray("\r\n \0", 4), ""},
        {"leading and inner ones stay", "  a\r\nb", "  a\r\nb"},
        {"bytes from 128 up stay", "\xd0\x9e\xd0\xba\xa0", "\xd0\x9e\xd0\xba\xa0"},
        {"exclamation mark (33) stays", "a!", "a!"},
        {"empty content", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray payload = Marker + GzipMemberOf(c.Content);
        DecompressPayload(payload);
        EXPECT_EQ(payload, c.Expected);
    }
}

// Reading stops at the trailer: zeros, garbage or even a second member after it leave the result
// unchanged.
TEST(MemberReadingTest, BytesAfterTheTrailerAreIgnored)
{
    const QByteArray content = XmlText(50);
    for (const QByteArray& tail :
         {QByteArray(64, '\0'), QByteArray("garbage"), GzipMemberOf("other")}) {
        SCOPED_TRACE(tail.size());
        ExpectContentFromEveryReader(GzipMemberOf(content) + tail, content);
    }
}

TEST(MemberReadingTest, TrailerMismatchIsADataError)
{
    const QByteArray content = XmlText(50);
    const QByteArray member = GzipMemberOf(content);
    // The trailer is the last eight bytes: the CRC-32 starts at size-8 and the length at size-4;
    // the rows damage the lowest and the highest byte of each field.
    const qsizetype crcAt = member.size() - 8;
    const qsizetype lengthAt = member.size() - 4;
    const struct
    {
        const char* Name;
        qsizetype Offset;
    } cases[] = {{"CRC-32", crcAt},
                 {"CRC-32 high byte", crcAt + 3},
                 {"length", lengthAt},
                 {"length high byte", lengthAt + 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray damaged = member;
        // XOR with 0x01 flips a single bit, so the field differs by the smallest possible amount.
        damaged[c.Offset] = char(damaged[c.Offset] ^ 0x01);
        ExpectDataErrorFromEveryReader(damaged);
    }
}

TEST(DecompressPayloadTest, FailureLeavesThePayloadAsItWas)
{
    QByteArray member = GzipMemberOf(XmlText(50));
    member[member.size() - 8] = char(member[member.size() - 8] ^ 0x01);
    QByteArray payload = Marker + member;
    ExpectDataError([&] { DecompressPayload(payload); });
    // The failed call leaves the marker and the damaged member in place instead of a partly
    // decoded payload.
    EXPECT_EQ(payload, Marker + member);
}

TEST(MemberReadingTest, EveryTruncationIsADataError)
{
    // Long enough for a multi-block stream, short enough to cut at every byte.
    const QByteArray member = GzipMemberOf(XmlText(60) + RandomBytes(300, 3));
    // Every prefix from 0 bytes up to the member minus its last trailer byte must fail; the full
    // length is never tried.
    for (qsizetype length = 0; length < member.size(); ++length) {
        SCOPED_TRACE(length);
        ExpectDataErrorFromEveryReader(member.left(length));
    }
}

TEST(MemberReadingTest, MalformedHeadersAndStreamsAreDataErrors)
{
    const QByteArray content("payload");
    // A valid deflate body and trailer, so each row fails only because of the header or stream
    // defect its name gives.
    const QByteArray body = ReferenceRawDeflate(content) + Trailer(content);
    const auto header = [](const char* AHex) { return QByteArray::fromHex(AHex); };
    const struct
    {
        const char* Name;
        QByteArray Member;
    } cases[] = {
        {"first identification byte", header("1e8b0800000000000000") + body},
        {"second identification byte", header("1f8c0800000000000000") + body},
        {"method other than deflate", header("1f8b0700000000000000") + body},
        {"reserved flag 0x20", header("1f8b0820000000000000") + body},
        {"reserved flag 0x80", header("1f8b0880000000000000") + body},
        {"nine header bytes", header("1f8b08000000000000")},
        {"header and nothing else", PlainHeader},
        {"extra length cut short", header("1f8b080400000000000003")},
        {"extra longer than the data", header("1f8b0804000000000000ffff") + body},
        {"file name without its end", header("1f8b0808000000000000") + "name"},
        {"comment without its end", header("1f8b0810000000000000") + "comment"},
        {"header checksum cut short", header("1f8b080200000000000012")},
        {"reserved block type", PlainHeader + header("07") + body},
        {"stored block lengths disagree",
         PlainHeader + header("0105000000") + "abcde" + Trailer("abcde")},
        {"deflate stream that never ends",
         PlainHeader + header("000500faff") + "abcde" + Trailer("abcde")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each defect, whether a bad identification byte, a reserved flag, a cut-off field or a
        // broken deflate block, must give the same data error from all five readers.
        ExpectDataErrorFromEveryReader(c.Member);
    }
}

// Fields announced by header flags are skipped and the content stays the same; 0x1F combines the
// five flags of the rows above (1+2+4+8+16 = 31).
TEST(MemberReadingTest, OptionalHeaderFieldsAreSkipped)
{
    const QByteArray content = XmlText(30);
    const QByteArray body = ReferenceRawDeflate(content) + Trailer(content);
    const struct
    {
        const char* Name;
        unsigned char Flags;
        QByteArray Fields;
    } cases[] = {
        {"text flag", 0x01, ""},
        {"extra field", 0x04,
         QByteArray("\x06\x00"
                    "AB\x02\x00xy",
                    8)},
        {"empty extra field", 0x04, QByteArray("\x00\x00", 2)},
        {"file name", 0x08, QByteArray("report.xml\0", 11)},
        {"comment", 0x10, QByteArray("made by hand\0", 13)},
        {"header checksum", 0x02, "\x12\x34"},
        {"all of them", 0x1F,
         QByteArray("\x02\x00zz"
                    "a.xml\0"
                    "note\0"
                    "\x56\x78",
                    17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A modification time, extra flags and operating system that are not ours.
        QByteArray member = QByteArray::fromHex("1f8b08") + char(c.Flags) +
                            QByteArray::fromHex("6a0b5f65"
                                                "02"
                                                "03") +
                            c.Fields + body;
        // Every reader must skip the optional fields and the foreign time, extra flags and system
        // bytes, and return the content.
        ExpectContentFromEveryReader(member, content);
    }
}

// --- the gzip member on devices ----------------------------------------------------------------

TEST(MemberReadingTest, InflatingPastTheLimitStopsThere)
{
    // With a limit of 300000, content of exactly 300000 bytes passes and one byte more raises the
    // limit message from every reader.
    TInputLimits limits;
    limits.MaxInflatedSize = 300000;
    SetInputLimits(limits);
    const QByteArray atLimit(300000, 'z');
    ExpectContentFromEveryReader(GzipMemberOf(atLimit), atLimit);
    for (const TMemberReader& reader : MemberReaders) {
        SCOPED_TRACE(reader.Name);
        ExpectMessage(
            [&] { reader.Read(GzipMemberOf(atLimit + 'z')); },
            QStringLiteral("The decompressed payload exceeds the limit of 300000 bytes."));
    }
    // The limits are global; restoring the defaults keeps later tests from running under 300000.
    SetInputLimits(TInputLimits());
}

// The 14 bytes of "skipped prefix" are already read, so the member and its trailer must cover only
// what follows the source position.
TEST(GzipStreamTest, CompressionStartsAtTheSourcePosition)
{
    const QByteArray content = XmlText(100);
    QBuffer source;
    source.setData("skipped prefix" + content);
    source.open(QIODevice::ReadOnly);
    source.seek(14);
    QByteArray member;
    QBuffer target(&member);
    target.open(QIODevice::WriteOnly);
    GzipCompress(source, target);
    EXPECT_EQ(member.right(8), Trailer(content));
    EXPECT_EQ(Decompressed(member), content);
}

// GzipDecompress reads exactly one member: the source stops at the first member's end, a second
// call reads the next member, and "tail" is left unread.
TEST(GzipStreamTest, DecompressionLeavesTheSourceJustAfterTheTrailer)
{
    const QByteArray first = XmlText(200);
    const QByteArray second = RandomBytes(70000, 11);
    const QByteArray firstMember = GzipMemberOf(first);
    QBuffer source;
    source.setData(firstMember + GzipMemberOf(second) + "tail");
    source.open(QIODevice::ReadOnly);

    QByteArray output;
    QBuffer target(&output);
    target.open(QIODevice::WriteOnly);
    GzipDecompress(source, target);
    EXPECT_EQ(output, first);
    EXPECT_EQ(source.pos(), firstMember.size());

    // The target is rewound and emptied, so the second output holds only the second member.
    target.seek(0);
    output.clear();
    GzipDecompress(source, target);
    EXPECT_EQ(output, second);
    EXPECT_EQ(source.readAll(), QByteArray("tail"));
}

// Compressing from a sequential source must give the same bytes as GzipMemberOf, and decompressing
// from 1000-byte chunks must give back the content.
TEST(GzipStreamTest, SequentialDevicesWorkBothWays)
{
    const QByteArray content = XmlText(300) + RandomBytes(50000, 5);
    TSequentialSource plain(content);
    QByteArray member;
    QBuffer target(&member);
    target.open(QIODevice::WriteOnly);
    GzipCompress(plain, target);
    EXPECT_EQ(member, GzipMemberOf(content));

    TSequentialSource packed(member);
    QByteArray output;
    QBuffer unpacked(&output);
    unpacked.open(QIODevice::WriteOnly);
    GzipDecompress(packed, unpacked);
    EXPECT_EQ(output, content);
}

// A source buffer that was never opened gives "Stream read error"; a target opened read-only gives
// "Stream write error".
TEST(GzipStreamTest, DeviceFailuresAreReported)
{
    QBuffer closed;
    QByteArray sink;
    QBuffer target(&sink);
    target.open(QIODevice::WriteOnly);
    ExpectMessage([&] { GzipCompress(closed, target); }, QStringLiteral("Stream read error"));

    QBuffer source;
    source.setData(GzipMemberOf("content"));
    source.open(QIODevice::ReadOnly);
    QBuffer readOnlyTarget;
    readOnlyTarget.open(QIODevice::ReadOnly);
    ExpectMessage([&] { GzipDecompress(source, readOnlyTarget); },
                  QStringLiteral("Stream write error"));
}

// --- ReadPayload -------------------------------------------------------------------------------

TEST(ReadPayloadTest, ReadsTheWholeBodyDecompressingMarkedOnes)
{
    const QByteArray content = XmlText(40);
    const struct
    {
        const char* Name;
        QByteArray Body;
        QByteArray Expected;
    } cases[] = {
        {"empty", "", ""},
        {"three bytes", "abc", "abc"},
        {"plain answer", content + "\r\n", content + "\r\n"},
        {"upper-case marker", "GZIPV2" + GzipMemberOf(content), "GZIPV2" + GzipMemberOf(content)},
        {"compressed answer", Marker + GzipMemberOf(content + "\r\n"), content},
        {"compressed answer with zero bytes after it",
         Marker + GzipMemberOf(content) + QByteArray(16, '\0'), content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QBuffer body;
        body.setData(c.Body);
        body.open(QIODevice::ReadOnly);
        // The position is left at the end, yet ReadPayload must still return the body from its
        // start.
        body.seek(body.size()); // a body that was just written is read from its start
        EXPECT_EQ(ReadPayload(body), c.Expected);

        // A sequential device cannot seek, so the same body is read once from its only position.
        TSequentialSource stream(c.Body);
        EXPECT_EQ(ReadPayload(stream), c.Expected);
    }
}

// --- interoperability with the gzip program ---------------------------------------------------

namespace {

// Runs the gzip program found on the PATH; closing its input keeps it from waiting for stdin, and
// with -c its result comes back on standard output.
QByteArray RunGzip(const QStringList& AArguments)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), AArguments);
    EXPECT_TRUE(gzip.waitForStarted()) << gzip.errorString().toStdString();
    gzip.closeWriteChannel();
    EXPECT_TRUE(gzip.waitForFinished(60000));
    EXPECT_EQ(gzip.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gzip.exitCode(), 0) << gzip.readAllStandardError().toStdString();
    return gzip.readAllStandardOutput();
}

} // namespace

TEST(GzipInteropTest, GzipProgramReadsOurMember)
{
    const QByteArray original =
        XmlText(30000) + RandomBytes(qsizetype(1024) * 1024, 99) + XmlText(100);
    QByteArray payload = original;
    CompressPayload(payload);
    ASSERT_TRUE(payload.startsWith(Marker));

    TempFolder folder;
    // Without the marker the file is a plain gzip file that the program can read.
    const QString path = folder.WriteFile(QStringLiteral("answer.gz"), payload.mid(6));
    const QByteArray unpacked = RunGzip({QStringLiteral("-d"), QStringLiteral("-c"), path});
    // Sizes are compared first, so a short output is reported clearly before the byte comparison.
    EXPECT_EQ(unpacked.size(), original.size());
    EXPECT_TRUE(unpacked == original);
}

TEST(GzipInteropTest, WeReadTheGzipProgramsMemberWithItsFileName)
{
    const QByteArray original = XmlText(5000) + RandomBytes(200000, 17) + XmlText(10);
    TempFolder folder;
    const QString path = folder.WriteFile(QStringLiteral("request.xml"), original);
    const QByteArray member = RunGzip({QStringLiteral("-c"), path});
    ASSERT_GT(member.size(), 10);
    // Byte 3 is the flag byte; 0x08 is the file-name flag from the OptionalHeaderFieldsAreSkipped
    // table, so the member really carries a name to skip.
    ASSERT_EQ(member[3] & 0x08, 0x08) << "gzip wrote no file name";
    ASSERT_NE(member.indexOf("request.xml"), -1);

    QByteArray payload = Marker + member;
    DecompressPayload(payload);
    EXPECT_TRUE(payload == original);
}

// --- array text --------------------------------------------------------------------------------

TEST(VariantArrayToTextTest, WritesEscapedCells)
{
    const struct
    {
        const char* Name;
        QVariant Value;
        QString Expected;
    } cases[] = {
        {"unassigned", QVariant(), "emptyArray"},
        {"null", QVariant::fromValue(nullptr), "emptyArray"},
        {"array without elements", QVariantList(), "emptyArray"},
        {"text list without elements", QStringList(), "emptyArray"},
        {"one element", QVariantList{"x"}, "x"},
        {"separator inside a cell", QVariantList{"a;b", "c"}, "a\\;b;c"},
        {"line feed and backslash", QVariantList{"line\nfeed", "back\\slash", "cr\rstays"},
         "line\\\nfeed;back\\\\slash;cr\rstays"},
        {"empty cells", QVariantList{"", ""}, ";"},
        {"numbers, booleans and nulls",
         QVariantList{42, 2.5, true, false, QVariant(), QVariant::fromValue(nullptr)},
         "42;2.5;True;False;;"},
        {"text list", QStringList{"p", "q;r"}, "p;q\\;r"},
        {"Cyrillic", QVariantList{QStringLiteral("Имя"), QStringLiteral("Сумма")}, "Имя;Сумма"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(VariantArrayToText(c.Value), c.Expected);
    }
}

// A plain string is not an array, and a nested list cannot become a text cell; each raises its own
// message.
TEST(VariantArrayToTextTest, RejectsValuesThatAreNotFlatArrays)
{
    ExpectMessage([] { VariantArrayToText(QStringLiteral("abc")); },
                  QStringLiteral("Variant is not an array"));
    ExpectMessage(
        [] {
            VariantArrayToText(QVariantList{"a", QVariantList{"b"}});
        },
        QStringLiteral("Could not convert variant of type (QVariantList) into type "
                       "(String)"));
}

namespace {

// Expected cells: nullptr stands for an unassigned one.
using TColumn = std::vector<const char*>;

// The sizes must match before the cells are checked; a nullptr expects an invalid QVariant,
// anything else a QString cell with that UTF-8 text.
void ExpectCells(const QVariantList& AActual, const TColumn& AExpected)
{
    ASSERT_EQ(AActual.size(), qsizetype(AExpected.size()));
    for (size_t i = 0; i < AExpected.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariant& cell = AActual[qsizetype(i)];
        if (AExpected[i] == nullptr) {
            EXPECT_FALSE(cell.isValid()) << cell.toString().toStdString();
        } else {
            EXPECT_EQ(cell.typeId(), QMetaType::QString);
            EXPECT_EQ(cell.toString(), QString::fromUtf8(AExpected[i]));
        }
    }
}

} // namespace

// The result is Columns lists, each Rows cells long. ';' stores a cell and moves to the next
// column, '\n' stores one and starts the next row, and a cell with no terminator is dropped ("z;w"
// without a line feed loses "w"). Carriage returns are removed before anything else, so in
// "a\\\r;" the backslash still escapes the ';' and gives "a;b".
TEST(TextToVariantArrayTest, TwoDimensionsAreColumnsOfRows)
{
    const struct
    {
        const char* Name;
        QString Text;
        int Columns;
        int Rows;
        std::vector<TColumn> Expected;
    } cases[] = {
        {"two full rows", "x;y\nz;w\n", 2, 2, {{"x", "z"}, {"y", "w"}}},
        {"last row without line feed", "x;y\nz;w", 2, 2, {{"x", "z"}, {"y", nullptr}}},
        {"carriage returns dropped", "x;y\r\nz;\rw\r\n", 2, 2, {{"x", "z"}, {"y", "w"}}},
        {"escaped separator", "a\\;b;c\n", 2, 1, {{"a;b"}, {"c"}}},
        {"escaped line feed and backslash", "a\\\nb;c\\\\\n", 2, 1, {{"a\nb"}, {"c\\"}}},
        {"escape survives a carriage return", "a\\\r;b;\n", 2, 1, {{"a;b"}, {""}}},
        {"empty cells", ";\n", 2, 2, {{"", nullptr}, {"", nullptr}}},
        {"short rows leave cells unassigned",
         "a\nb;c\n",
         3,
         2,
         {{"a", "b"}, {nullptr, "c"}, {nullptr, nullptr}}},
        {"empty text", "", 2, 2, {{nullptr, nullptr}, {nullptr, nullptr}}},
        {"no columns", "", 0, 5, {}},
        {"Cyrillic", QStringLiteral("Иванов;100.50\n"), 2, 1, {{"Иванов"}, {"100.50"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // false asks for the two-dimensional form.
        const QVariant result = TextToVariantArray(c.Text, c.Columns, c.Rows, false);
        ASSERT_EQ(result.typeId(), QMetaType::QVariantList);
        const QVariantList columns = result.toList();
        ASSERT_EQ(columns.size(), qsizetype(c.Expected.size()));
        for (size_t column = 0; column < c.Expected.size(); ++column) {
            SCOPED_TRACE(column);
            ASSERT_EQ(columns[qsizetype(column)].typeId(), QMetaType::QVariantList);
            ExpectCells(columns[qsizetype(column)].toList(), c.Expected[column]);
        }
    }
}

// In one dimension a line feed stores its cell and goes back to index 0, so "a;b\nc;" overwrites
// "a" with "c" and gives {"c", "b"}.
TEST(TextToVariantArrayTest, OneDimensionIgnoresRows)
{
    const struct
    {
        const char* Name;
        QString Text;
        int Columns;
        TColumn Expected;
    } cases[] = {
        {"text after the last separator is dropped", "a;b;c", 3, {"a", "b", nullptr}},
        {"line feed stores and starts again at 0", "a;b\nc;", 2, {"c", "b"}},
        {"trailing backslash", "a;b\\", 2, {"a", nullptr}},
        {"no elements", "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A row count of 7 is passed only to show that it is ignored.
        const QVariant result = TextToVariantArray(c.Text, c.Columns, 7, true);
        ASSERT_EQ(result.typeId(), QMetaType::QVariantList);
        ExpectCells(result.toList(), c.Expected);
    }
    // Rows play no part in one dimension, not even a negative count.
    ExpectCells(TextToVariantArray("a;", 1, -1, true).toList(), {"a"});
}

// A cell past the last column or row raises the bounds message, even "a;" when there are no rows
// at all; negative counts or sizes beyond any real page raise the creation message before any cell
// is stored.
TEST(TextToVariantArrayTest, CellsOutsideTheBoundsAndImpossibleArraysRaise)
{
    const QString bounds = QStringLiteral("Variant or safe array index out of bounds");
    const QString create = QStringLiteral("Error creating variant or safe array");
    const struct
    {
        const char* Name;
        QString Text;
        int Columns;
        int Rows;
        bool OneDimensional;
        QString Message;
    } cases[] = {
        {"one column too many, one dimension", "a;b;c;", 2, 0, true, bounds},
        {"one column too many", "a;b;c\n", 2, 1, false, bounds},
        {"one row too many", "a\nb\nc\n", 1, 2, false, bounds},
        {"no rows at all", "a;", 2, 0, false, bounds},
        {"negative column count", "", -1, 1, false, create},
        {"negative column count, one dimension", "", -3, 0, true, create},
        {"negative row count", "", 1, -1, false, create},
        {"more cells than any real page", "a;", 100000, 100000, false, create},
        {"more elements than any real page", "a;", 1 << 25, 0, true, create},
        // No columns make no cells, but the rows would still be made.
        {"no columns and more rows than any real page", "", 0, 1 << 30, false, create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row must raise exactly the message it expects.
        ExpectMessage([&] { TextToVariantArray(c.Text, c.Columns, c.Rows, c.OneDimensional); },
                      c.Message);
    }
}

TEST(ArrayTextTest, CellsSurviveTheRoundTrip)
{
    const QVariantList values{"plain",      "semi;colon", "back\\slash",
                              "line\nfeed", "",           QStringLiteral("Юникод"),
                              "\\;\n\\"};
    const QString text = VariantArrayToText(values);
    // The writer drops the final separator; the reader stores only terminated cells.
    const QVariant decoded = TextToVariantArray(text + ";", int(values.size()), 0, true);
    // All seven cells, escapes and Cyrillic included, must come back equal and in order.
    EXPECT_EQ(decoded.toList(), values);
}
