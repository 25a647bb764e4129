/*
 * Parses one "dataset" section of the configuration into a TRefDataSet and renders the
 * get_metadata answer of a data set. ReadDataSet reads the keys in a fixed order: the field,
 * header and parameter definitions, the key field, the header values, the rows file, the version
 * and deleted list, the metadata form and the omit list. Every bad value becomes an Exception
 * through Malformed, which names the section and key. FindMetadataAnswer looks a provider up among
 * the data sets first, answering as XML or as array text, and then among the metadata texts.
 */
#include "RefServerDataSet.h"

#include "RefServerConfig.h"

#include "common/Exceptions.h"
#include "common/XmlHelpers.h"
#include "platform/MemIniFile.h"
#include "server/CompressionUtils.h"

#include <QFile>

namespace {

// The message reads like "[dataset GOODS] fields: a data set needs a field", so a configuration
// error points at its section and key.
[[noreturn]] void Malformed(const QString& ASection, const QString& AKey, const QString& AWhat)
{
    throw Exception(QStringLiteral("[%1] %2: %3").arg(ASection, AKey, AWhat));
}

// Items are split on "|" and each item on ":". The parts after the name fill Type, Length and
// Scale in that order, and any left unset stay 0: "PRICE:3:0:2" gives 3, 0, 2 and "NAME:0:100"
// gives 0, 100, 0. A missing or empty key gives an empty list.
QList<TRefFieldDef> ReadDefinitions(const TMemIniFile& AIni, const QString& ASection,
                                    const QString& AKey)
{
    QList<TRefFieldDef> list;
    const QString text = AIni.ReadString(ASection, AKey, QString()).trimmed();
    for (const QString& item : text.split(u'|', Qt::SkipEmptyParts)) {
        const QStringList parts = item.trimmed().split(u':');
        TRefFieldDef def;
        def.Name = parts[0].trimmed();
        // Two to four parts keeps i - 1 within the three slots of numbers. A bare name such as
        // "ID" has one part and is rejected, so a type is always required.
        bool ok = parts.size() >= 2 && parts.size() <= 4 && !def.Name.isEmpty();
        int* const numbers[] = {&def.Type, &def.Length, &def.Scale};
        // The loop stops at the first part that is not an integer, because toInt has then cleared
        // ok.
        for (qsizetype i = 1; ok && i < parts.size(); ++i)
            *numbers[i - 1] = parts[i].trimmed().toInt(&ok);
        if (!ok || def.Type < 0 || def.Type > 5)
            Malformed(ASection, AKey,
                      QStringLiteral("a definition is name:type[:len[:scale]] with a type from 0 "
                                     "to 5, not %1")
                          .arg(item));
        list.append(def);
    }
    return list;
}

// Returns the first field whose name matches ignoring case, or -1.
int IndexOf(const QList<TRefFieldDef>& AList, const QString& AName)
{
    for (qsizetype i = 0; i < AList.size(); ++i)
        if (AList[i].Name.compare(AName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The cells of one line of array text; exactly ACount of them, else false.
bool LineCells(const QString& ALine, int ACount, QStringList& ACells)
{
    try {
        // A ";" is appended to the line before parsing. An invalid cell or a parser Exception
        // gives false instead of raising, so ReadDataSet can report the line number itself.
        const QVariantList cells = TextToVariantArray(ALine + u';', ACount, 0, true).toList();
        ACells.clear();
        for (const QVariant& cell : cells) {
            if (!cell.isValid())
                return false;
            ACells << cell.toString();
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Builds one child per list, in the order fields, header, params. Each definition becomes a
// <field> with type, name, len and scale, and an empty list still gets its empty element.
QString MetadataXml(const TRefDataSet& ADataSet)
{
    const TXMLNode root = NewXMLNode(QStringLiteral("METADATA"));
    const QList<QPair<const char*, const QList<TRefFieldDef>*>> lists = {
        {"fields", &ADataSet.Fields}, {"header", &ADataSet.Header}, {"params", &ADataSet.Params}};
    for (const auto& [name, defs] : lists) {
        const TXMLNode list = root.AddChild(QString::fromLatin1(name));
        for (const TRefFieldDef& def : *defs) {
            const TXMLNode node = list.AddChild(QStringLiteral("field"));
            node.SetAttribute(QStringLiteral("type"), def.Type);
            node.SetAttribute(QStringLiteral("name"), def.Name);
            node.SetAttribute(QStringLiteral("len"), def.Length);
            node.SetAttribute(QStringLiteral("scale"), def.Scale);
        }
    }
    return root.XML();
}

// Twelve rows: types, names, lengths and scales of the fields, the header and the parameters.
QString MetadataArrayText(const TRefDataSet& ADataSet)
{
    QString text;
    for (const QList<TRefFieldDef>* defs : {&ADataSet.Fields, &ADataSet.Header, &ADataSet.Params}) {
        QVariantList types, names, lengths, scales;
        for (const TRefFieldDef& def : *defs) {
            types << def.Type;
            names << def.Name;
            lengths << def.Length;
            scales << def.Scale;
        }
        // An empty list writes an empty line rather than array text, so all twelve rows stay in
        // place. A data set without params ends with four empty lines.
        for (const QVariantList& row : {types, names, lengths, scales})
            text += (row.isEmpty() ? QString() : VariantArrayToText(row)) + u'\n';
    }
    return text;
}

} // namespace

// Only "fields" is required; every other key may be absent.
TRefDataSet ReadDataSet(const TMemIniFile& AIni, const QString& ASection, const QDir& AFolder)
{
    TRefDataSet dataSet;
    dataSet.Fields = ReadDefinitions(AIni, ASection, QStringLiteral("fields"));
    if (dataSet.Fields.isEmpty())
        Malformed(ASection, QStringLiteral("fields"), QStringLiteral("a data set needs a field"));
    dataSet.Header = ReadDefinitions(AIni, ASection, QStringLiteral("header"));
    dataSet.Params = ReadDefinitions(AIni, ASection, QStringLiteral("params"));

    // Without "key", KeyField keeps its default 0, the first field. A named key is matched
    // ignoring case.
    const QString key = AIni.ReadString(ASection, QStringLiteral("key"), QString()).trimmed();
    if (!key.isEmpty()) {
        dataSet.KeyField = IndexOf(dataSet.Fields, key);
        if (dataSet.KeyField < 0)
            Malformed(ASection, QStringLiteral("key"), QStringLiteral("no field ") + key);
    }

    const QString values = AIni.ReadString(ASection, QStringLiteral("header_values"), QString());
    // Empty parts are kept, so "a||b" gives three values. An empty text gives none, which matches
    // a data set without header fields.
    dataSet.HeaderValues = values.isEmpty() ? QStringList() : values.split(u'|');
    // The fetch indexes HeaderValues by header position, so the two counts must agree.
    if (dataSet.HeaderValues.size() != dataSet.Header.size())
        Malformed(ASection, QStringLiteral("header_values"),
                  QStringLiteral("%1 values for %2 header fields")
                      .arg(dataSet.HeaderValues.size())
                      .arg(dataSet.Header.size()));

    const QString rows = AIni.ReadString(ASection, QStringLiteral("rows"), QString()).trimmed();
    if (!rows.isEmpty()) {
        // A relative rows path is resolved against AFolder.
        QFile file(AFolder.absoluteFilePath(rows));
        if (!file.open(QIODevice::ReadOnly))
            Malformed(
                ASection, QStringLiteral("rows"),
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // Removing "\r" lets files with CRLF endings parse. Blank lines, including the one after a
        // final newline, are skipped, but the reported line number still counts them from 1.
        const QStringList lines = QString::fromUtf8(file.readAll()).remove(u'\r').split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            QStringList cells;
            if (!LineCells(lines[i], int(dataSet.Fields.size()), cells))
                Malformed(ASection, QStringLiteral("rows"),
                          QStringLiteral("line %1 of %2 does not hold %3 cells")
                              .arg(i + 1)
                              .arg(rows)
                              .arg(dataSet.Fields.size()));
            dataSet.Rows.append(cells);
        }
    }

    // Parse errors of both the version and the deleted list are reported under the one key
    // "version/deleted".
    try {
        dataSet.Version = TextToCurrency(
            AIni.ReadString(ASection, QStringLiteral("version"), QStringLiteral("0")));
        const QString deleted = AIni.ReadString(ASection, QStringLiteral("deleted"), QString());
        for (const QString& item : deleted.split(u'|', Qt::SkipEmptyParts)) {
            // The last "@" separates the key from the version, so "12@5" gives key "12" at version
            // 5. A result of 0 or less rejects both a missing "@" and an empty key such as "@5".
            const qsizetype at = item.lastIndexOf(u'@');
            if (at <= 0)
                throw Exception(QStringLiteral("an entry is key@version, not ") + item);
            dataSet.Deleted.append(
                {item.left(at).trimmed(), TextToCurrency(item.mid(at + 1).trimmed())});
        }
    } catch (const Exception& E) {
        Malformed(ASection, QStringLiteral("version/deleted"), E.Message());
    }

    // Defaults to "text"; the value is compared ignoring case and surrounding spaces.
    const QString form =
        AIni.ReadString(ASection, QStringLiteral("metadata_form"), QStringLiteral("text"))
            .trimmed()
            .toLower();
    if (form != u"text" && form != u"array")
        Malformed(ASection, QStringLiteral("metadata_form"),
                  QStringLiteral("must be text or array, not ") + form);
    dataSet.MetadataAsArray = form == u"array";
    // Names are trimmed here, and the fetch later compares them exactly with attribute and section
    // names.
    for (const QString& name : AIni.ReadString(ASection, QStringLiteral("omit"), QString())
                                   .split(u'|', Qt::SkipEmptyParts))
        dataSet.Omit << name.trimmed();
    return dataSet;
}

// Data sets are searched before the metadata texts, so a data set hides a metadata entry of the
// same name. AAnswer is left untouched when false is returned.
bool FindMetadataAnswer(const TRefServerConfig& AConfig, const QString& AProvider, QString& AAnswer)
{
    for (auto it = AConfig.DataSets.constBegin(); it != AConfig.DataSets.constEnd(); ++it) {
        if (it.key().compare(AProvider, Qt::CaseInsensitive) == 0) {
            AAnswer = it->MetadataAsArray ? MetadataArrayText(*it) : MetadataXml(*it);
            return true;
        }
    }
    for (auto it = AConfig.Metadata.constBegin(); it != AConfig.Metadata.constEnd(); ++it) {
        if (it.key().compare(AProvider, Qt::CaseInsensitive) == 0) {
            AAnswer = it.value();
            return true;
        }
    }
    return false;
}
