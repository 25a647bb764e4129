#include "server/NServerMetadata.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/IntegerConversion.h"
#include "common/XmlHelpers.h"
#include "server/CompressionUtils.h"

#include <array>

namespace {

constexpr int DataTypeCount = 6;
const std::array<const char*, 3> ListNames = {"fields", "header", "params"};

TNDataType DataTypeOf(int AOrdinal, const QString& AFieldName)
{
    if (AOrdinal < 0 || AOrdinal >= DataTypeCount)
        throw Exception(QStringLiteral("Metadata: field \"%1\" has the unknown data type %2")
                            .arg(AFieldName)
                            .arg(AOrdinal));
    return static_cast<TNDataType>(AOrdinal);
}

int ToInt(const QVariant& AValue)
{
    bool ok = false;
    const int value = AValue.toString().trimmed().toInt(&ok);
    if (!ok)
        RaiseNotAnInteger(AValue.toString());
    return value;
}

void CheckCount(qsizetype ACount, const char* AList)
{
    const qint64 limit = InputLimits().MaxAnswerElements;
    if (ACount > limit)
        throw Exception(
            LimitExceededMessage(QStringLiteral("The number of metadata definitions in \"%1\"")
                                     .arg(QString::fromLatin1(AList)),
                                 limit, QStringLiteral("elements")));
}

// The text form: a root with the children "fields", "header" and "params" (names in any letter
// case), each element child of them one definition with "type" (the TNDataType ordinal), "name",
// "len" and "scale"; "type" and "name" must be present, a missing "len" or "scale" reads as 0.
void DecodeXml(const QString& AText, TNServerMetadata& AData)
{
    const TXMLNode root = LoadXMLNode(AText);
    // Each list is looked up before any is read, so that a missing one is named whatever the
    // others hold.
    std::array<TXMLNode, 3> lists;
    for (size_t i = 0; i < lists.size(); ++i)
        lists[i] = GetChildNode(root, QString::fromLatin1(ListNames[i]));
    std::array<TNServerFieldDefs*, 3> targets = {&AData.Fields, &AData.Header, &AData.Params};
    for (size_t i = 0; i < lists.size(); ++i) {
        for (const TXMLNode& node : ChildElements(lists[i])) {
            CheckCount(targets[i]->size() + 1, ListNames[i]);
            TNServerFieldDef def;
            def.Name = GetAttr(node, QStringLiteral("name")).toString();
            def.DataType = DataTypeOf(ToInt(GetAttr(node, QStringLiteral("type"))), def.Name);
            def.Length = VarToIntDef(node.Attribute(QStringLiteral("len")), 0);
            def.Scale = VarToIntDef(node.Attribute(QStringLiteral("scale")), 0);
            targets[i]->append(def);
        }
    }
}

bool IsList(const QVariant& AValue)
{
    return AValue.typeId() == QMetaType::QVariantList || AValue.typeId() == QMetaType::QStringList;
}

QVariantList ListOf(const QVariant& AValue, const QString& AWhat)
{
    if (!IsList(AValue))
        throw Exception(QStringLiteral("Metadata: %1 is not an array").arg(AWhat));
    return AValue.toList();
}

// The array form: three lists (Fields, Header, Params), each of four parallel lists (types,
// names, lengths, scales); the names give the count, the other three hold at least that many.
void DecodeArray(const QVariant& AValue, TNServerMetadata& AData)
{
    const QVariantList lists = ListOf(AValue, QStringLiteral("the value"));
    if (lists.size() != 3)
        throw Exception(
            QStringLiteral("Metadata: the array holds %1 lists instead of 3").arg(lists.size()));
    std::array<TNServerFieldDefs*, 3> targets = {&AData.Fields, &AData.Header, &AData.Params};
    for (size_t i = 0; i < targets.size(); ++i) {
        const QString what = QString::fromLatin1(ListNames[i]);
        const QVariantList parts = ListOf(lists[qsizetype(i)], QStringLiteral("\"%1\"").arg(what));
        if (parts.size() != 4)
            throw Exception(QStringLiteral("Metadata: \"%1\" holds %2 arrays instead of 4")
                                .arg(what)
                                .arg(parts.size()));
        const QVariantList types =
            ListOf(parts[0], QStringLiteral("the types of \"%1\"").arg(what));
        const QVariantList names =
            ListOf(parts[1], QStringLiteral("the names of \"%1\"").arg(what));
        const QVariantList lengths =
            ListOf(parts[2], QStringLiteral("the lengths of \"%1\"").arg(what));
        const QVariantList scales =
            ListOf(parts[3], QStringLiteral("the scales of \"%1\"").arg(what));
        const qsizetype count = names.size();
        CheckCount(count, ListNames[i]);
        if (types.size() < count || lengths.size() < count || scales.size() < count)
            throw Exception(QStringLiteral("Metadata: the arrays of \"%1\" are shorter than its "
                                           "%2 names")
                                .arg(what)
                                .arg(count));
        for (qsizetype k = 0; k < count; ++k) {
            TNServerFieldDef def;
            def.Name = names[k].toString();
            def.DataType = DataTypeOf(ToInt(types[k]), def.Name);
            def.Length = ToInt(lengths[k]);
            def.Scale = ToInt(scales[k]);
            targets[i]->append(def);
        }
    }
}

// The rows of array text: split at every line feed that is not escaped, carriage returns
// dropped; the text after the last line feed must be blank.
QStringList SplitRows(const QString& AText)
{
    QStringList rows;
    QString row;
    bool escaped = false;
    for (const QChar character : AText) {
        if (character == QLatin1Char('\r'))
            continue;
        if (!escaped && character == QLatin1Char('\n')) {
            if (rows.size() >= 12)
                throw Exception(QStringLiteral("Metadata: the array text has more than 12 rows"));
            rows.append(row);
            row.clear();
            continue;
        }
        escaped = !escaped && character == QLatin1Char('\\');
        row += character;
    }
    if (!row.trimmed().isEmpty() || rows.size() != 12)
        throw Exception(QStringLiteral("Metadata: the array text holds %1 rows instead of 12")
                            .arg(rows.size() + (row.trimmed().isEmpty() ? 0 : 1)));
    return rows;
}

// The number of cells of one row of array text; an empty row has none.
qsizetype CellCount(const QString& ARow)
{
    if (ARow.isEmpty())
        return 0;
    qsizetype count = 1;
    bool escaped = false;
    for (const QChar character : ARow) {
        if (!escaped && character == QLatin1Char(';'))
            ++count;
        escaped = !escaped && character == QLatin1Char('\\');
    }
    return count;
}

// The array form as it travels over a text transport: twelve rows, each ended by a line feed,
// holding the types, names, lengths and scales of Fields, then Header, then Params; cells
// separated by ";" with "\\" escaping, a list without definitions as four empty rows. The
// types row gives the count.
QVariant ArrayFromText(const QString& AText)
{
    const QStringList rows = SplitRows(AText);
    QVariantList lists;
    for (int list = 0; list < 3; ++list) {
        const qsizetype count = CellCount(rows[list * 4]);
        CheckCount(count, ListNames[size_t(list)]);
        QVariantList parts;
        for (int part = 0; part < 4; ++part) {
            const QString& row = rows[list * 4 + part];
            if (CellCount(row) != count)
                throw Exception(QStringLiteral("Metadata: row %1 of the array text holds %2 "
                                               "cells instead of %3")
                                    .arg(list * 4 + part + 1)
                                    .arg(CellCount(row))
                                    .arg(count));
            // The final separator stores the last cell.
            parts.append(count == 0
                             ? QVariant(QVariantList())
                             : TextToVariantArray(row + QLatin1Char(';'), int(count), 0, true));
        }
        lists.append(QVariant(parts));
    }
    return lists;
}

} // namespace

QString DataTypeName(TNDataType AType)
{
    static const char* const Names[DataTypeCount] = {"dtString",   "dtDateTime", "dtLong",
                                                     "dtCurrency", "dtBCD",      "dtBinary"};
    const int ordinal = static_cast<int>(AType);
    return ordinal >= 0 && ordinal < DataTypeCount ? QString::fromLatin1(Names[ordinal])
                                                   : QString::number(ordinal);
}

void DecodeMetadata(const QVariant& AValue, TNServerMetadata& AData)
{
    AData = TNServerMetadata();
    TNServerMetadata data;
    const int type = AValue.typeId();
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        const QString text = AValue.toString();
        const QString trimmed = text.trimmed();
        // A blank text or one that starts with "<" is XML; anything else is array text.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('<')))
            DecodeXml(text, data);
        else
            DecodeArray(ArrayFromText(text), data);
    } else {
        DecodeArray(AValue, data);
    }
    AData = std::move(data);
}
