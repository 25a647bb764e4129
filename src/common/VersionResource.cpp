/*
 * Reads and builds version blocks made of nested nodes. Each node is a 6-byte header, a
 * NUL-terminated UTF-16 key, a value on the next 4-byte boundary, and then its children, each on a
 * 4-byte boundary. Reading starts with ParseRoot and calls FindChild once per path key; each step
 * parses a node with ParseNode, bounded by its parent's end. Building works bottom up: BuildNode
 * writes a zero length, appends key, value and finished children, then patches the length. So
 * BuildVersionBlock makes the string nodes first and the root last.
 */
#include "common/VersionResource.h"

#include "common/BinaryReader.h"
#include "common/Exceptions.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace {

// wLength, wValueLength, wType.
constexpr qint64 NodeHeaderSize = 6;
constexpr quint16 BinaryNode = 0;
constexpr quint16 TextNode = 1;

// Rounds up to a multiple of 4: 30 gives 32, and 32 stays 32.
qint64 Align4(qint64 AOffset)
{
    return (AOffset + 3) & ~qint64(3);
}

// One node of the block, its offsets clamped to the node itself so that a node cannot lead a
// reader outside its parent.
struct TVersionNode
{
    qint64 End = 0;
    quint16 Type = 0;
    QString Key;
    qint64 ValueOffset = 0;
    qint64 ValueEnd = 0;
    qint64 ChildrenOffset = 0;
};

bool ParseNode(const QByteArray& ABlock, qint64 AOffset, qint64 ALimit, TVersionNode& ANode)
{
    quint16 length = 0, valueLength = 0, type = 0;
    if (!ReadLE(ABlock, AOffset, length) || !ReadLE(ABlock, AOffset + 2, valueLength) ||
        !ReadLE(ABlock, AOffset + 4, type))
        return false;
    // A node shorter than its header would let a walk over siblings stand still.
    if (length < NodeHeaderSize ||
        !RangeInside(std::min<qint64>(ALimit, ABlock.size()), AOffset, length))
        return false;
    const qint64 end = AOffset + length;
    QString key;
    qint64 pos = AOffset + NodeHeaderSize;
    // The key runs from the header to its NUL unit; a key whose NUL would lie past end makes the
    // whole node invalid instead of being read into the next node.
    for (;;) {
        quint16 unit = 0;
        if (pos + 2 > end || !ReadLE(ABlock, pos, unit))
            return false;
        pos += 2;
        if (unit == 0)
            break;
        key.append(QChar(unit));
    }
    // Text values count UTF-16 units, binary values bytes.
    const qint64 valueSize = type == TextNode ? 2 * qint64(valueLength) : qint64(valueLength);
    ANode.End = end;
    ANode.Type = type;
    ANode.Key = std::move(key);
    // For an 11-unit key, the header's 6 bytes plus 24 bytes of key and NUL put pos at 30, so the
    // value starts at 32.
    ANode.ValueOffset = std::min(Align4(pos), end);
    ANode.ValueEnd = std::min(ANode.ValueOffset + valueSize, end);
    // Children start on the boundary after the full stated value even when ValueEnd was clipped,
    // and never past end.
    ANode.ChildrenOffset = std::min(Align4(ANode.ValueOffset + valueSize), end);
    return true;
}

bool ParseRoot(const QByteArray& ABlock, TVersionNode& ARoot)
{
    // The root must start at offset 0, and its key must match exactly, case included, unlike the
    // keys looked up below it.
    return ParseNode(ABlock, 0, ABlock.size(), ARoot) &&
           ARoot.Key == QLatin1String("VS_VERSION_INFO");
}

bool FindChild(const QByteArray& ABlock, const TVersionNode& AParent, const QString& AKey,
               TVersionNode& AChild)
{
    qint64 pos = AParent.ChildrenOffset;
    // Stops when no full header fits before the parent's end; each length is at least the header
    // size, so pos always moves forward, and a sibling that fails to parse ends the search as not
    // found.
    while (pos + NodeHeaderSize <= AParent.End) {
        TVersionNode child;
        if (!ParseNode(ABlock, pos, AParent.End, child))
            return false;
        // The first sibling whose key matches without regard to case wins.
        if (child.Key.compare(AKey, Qt::CaseInsensitive) == 0) {
            AChild = std::move(child);
            return true;
        }
        pos = Align4(child.End);
    }
    return false;
}

void AppendUInt16(QByteArray& AData, quint16 AValue)
{
    const quint16 raw = qToLittleEndian(AValue);
    AData.append(reinterpret_cast<const char*>(&raw), sizeof(raw));
}

void AppendUInt32(QByteArray& AData, quint32 AValue)
{
    const quint32 raw = qToLittleEndian(AValue);
    AData.append(reinterpret_cast<const char*>(&raw), sizeof(raw));
}

void PadTo4(QByteArray& AData)
{
    while (AData.size() % 4 != 0)
        AData.append('\0');
}

QByteArray Utf16WithNul(const QString& AText)
{
    QByteArray result;
    for (const QChar c : AText)
        AppendUInt16(result, c.unicode());
    AppendUInt16(result, 0);
    return result;
}

// A node whose start lies on a 32-bit boundary; children are placed on 32-bit boundaries too, so
// the alignment holds from the start of the whole block.
QByteArray BuildNode(const QString& AKey, quint16 AType, const QByteArray& AValue,
                     quint16 AValueLength, const QList<QByteArray>& AChildren = {})
{
    QByteArray node;
    // A placeholder for wLength, patched once the node's size is known.
    AppendUInt16(node, 0);
    AppendUInt16(node, AValueLength);
    AppendUInt16(node, AType);
    node += Utf16WithNul(AKey);
    // Pads so the value lands where ParseNode looks for it, the 4-byte boundary after the key.
    PadTo4(node);
    node += AValue;
    for (const QByteArray& child : AChildren) {
        PadTo4(node);
        node += child;
    }
    // Every node is checked, root included, which also keeps the 16-bit cast below from
    // truncating.
    if (node.size() > MaxVersionBlockSize)
        throw Exception(QStringLiteral("Version information is too large"));
    qToLittleEndian(static_cast<quint16>(node.size()), node.data());
    return node;
}

QByteArray BuildStringNode(const TVersionString& AString)
{
    // Text values count UTF-16 units including the NUL: "1.0" gives 4 units, 8 bytes.
    const qsizetype units = AString.Value.size() + 1;
    if (units > 0xFFFF)
        throw Exception(QStringLiteral("Version information is too large"));
    return BuildNode(AString.Key, TextNode, Utf16WithNul(AString.Value),
                     static_cast<quint16>(units));
}

} // namespace

QString TVersionValue::Text() const
{
    QString text;
    // Only whole 16-bit units are read, so an odd last byte is ignored; text without a NUL runs to
    // the end of Data.
    for (qint64 pos = 0; pos + 2 <= Data.size(); pos += 2) {
        const auto unit = LEAt<quint16>(Data, pos);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

int VersionBlockLength(const QByteArray& ABlock)
{
    TVersionNode root;
    // Only the root's stated length is returned; any bytes of ABlock past it are not counted.
    return ParseRoot(ABlock, root) ? static_cast<int>(root.End) : 0;
}

bool VersionQueryValue(const QByteArray& ABlock, const QString& ASubBlock, TVersionValue& AValue)
{
    TVersionNode node;
    if (!ParseRoot(ABlock, node))
        return false;
    // Empty parts are skipped, so "\\" and an empty path both stay at the root and return its
    // fixed information.
    const QStringList keys = ASubBlock.split(u'\\', Qt::SkipEmptyParts);
    for (const QString& key : keys) {
        TVersionNode child;
        if (!FindChild(ABlock, node, key, child))
            return false;
        node = std::move(child);
    }
    // The value is cut to the node's clipped range, so it can be shorter than wValueLength said.
    AValue.Data = ABlock.mid(node.ValueOffset, node.ValueEnd - node.ValueOffset);
    AValue.IsText = node.Type == TextNode;
    return true;
}

bool DecodeFixedFileInfo(const QByteArray& AData, TVSFixedFileInfo& AInfo)
{
    // AInfo is left untouched when false is returned; bytes after the first 52 are ignored.
    if (AData.size() < TVSFixedFileInfo::EncodedSize || LEAt<quint32>(AData, 0) != VS_FFI_SIGNATURE)
        return false;
    // Same order as the struct and as EncodeFixedFileInfo, so encoding a decoded value gives back
    // the same 52 bytes.
    quint32* const fields[] = {
        &AInfo.dwSignature,     &AInfo.dwStrucVersion,     &AInfo.dwFileVersionMS,
        &AInfo.dwFileVersionLS, &AInfo.dwProductVersionMS, &AInfo.dwProductVersionLS,
        &AInfo.dwFileFlagsMask, &AInfo.dwFileFlags,        &AInfo.dwFileOS,
        &AInfo.dwFileType,      &AInfo.dwFileSubtype,      &AInfo.dwFileDateMS,
        &AInfo.dwFileDateLS};
    qint64 offset = 0;
    for (quint32* field : fields) {
        *field = LEAt<quint32>(AData, offset);
        offset += 4;
    }
    return true;
}

QByteArray EncodeFixedFileInfo(const TVSFixedFileInfo& AInfo)
{
    QByteArray data;
    for (const quint32 field :
         {AInfo.dwSignature, AInfo.dwStrucVersion, AInfo.dwFileVersionMS, AInfo.dwFileVersionLS,
          AInfo.dwProductVersionMS, AInfo.dwProductVersionLS, AInfo.dwFileFlagsMask,
          AInfo.dwFileFlags, AInfo.dwFileOS, AInfo.dwFileType, AInfo.dwFileSubtype,
          AInfo.dwFileDateMS, AInfo.dwFileDateLS})
        AppendUInt32(data, field);
    return data;
}

QByteArray BuildVersionBlock(const TVSFixedFileInfo& AFixed, quint16 ALanguage, quint16 ACodePage,
                             const QList<TVersionString>& AStrings)
{
    QList<QByteArray> strings;
    for (const TVersionString& string : AStrings)
        strings.append(BuildStringNode(string));
    // Four lowercase hex digits each, language first: language 0x1A with code page 0x2B gives
    // "001a002b".
    const QString tableName = QString::asprintf("%.4x%.4x", ALanguage, ACodePage);
    // Container nodes carry no value; they are marked as text with a value length of 0.
    const QByteArray table = BuildNode(tableName, TextNode, {}, 0, strings);
    const QByteArray stringInfo =
        BuildNode(QStringLiteral("StringFileInfo"), TextNode, {}, 0, {table});

    QByteArray translation;
    AppendUInt16(translation, ALanguage);
    AppendUInt16(translation, ACodePage);
    // A binary node's value length counts bytes, here 4.
    const QByteArray var = BuildNode(QStringLiteral("Translation"), BinaryNode, translation,
                                     static_cast<quint16>(translation.size()));
    const QByteArray varInfo = BuildNode(QStringLiteral("VarFileInfo"), TextNode, {}, 0, {var});

    const QByteArray fixed = EncodeFixedFileInfo(AFixed);
    // The root's value is the 52-byte fixed information, followed by StringFileInfo and then
    // VarFileInfo.
    return BuildNode(QStringLiteral("VS_VERSION_INFO"), BinaryNode, fixed,
                     static_cast<quint16>(fixed.size()), {stringInfo, varInfo});
}
