// "DATASETFETCH" "fetch": one page of a configured data set (RefServerDataSet.h).

#include "RefServerDataSet.h"
#include "RefServerFault.h"
#include "RefServerTaskTable.h"

#include "common/XmlHelpers.h"
#include "server/CompressionUtils.h"

namespace {

// Every malformed fetch request raises ERefServerFault with the one code rscBadFetchRequest.
[[noreturn]] void BadRequest(const QString& AMessage)
{
    throw ERefServerFault(rscBadFetchRequest, AMessage);
}

// The cells of the array text in the attribute AName; none for "emptyArray".
QStringList Cells(const TXMLNode& ATask, const QString& AName)
{
    // A missing attribute is an error, while "emptyArray" stands for an empty list.
    const QVariant value = ATask.Attribute(AName);
    if (value.isNull())
        BadRequest(QStringLiteral("В задании нет атрибута %1.").arg(AName));
    const QString text = value.toString();
    if (text == u"emptyArray")
        return {};
    // The count is the number of unescaped ";" plus one. For "a;b\;c" the escaped ";" is not
    // counted, so count is 2.
    qsizetype count = 1;
    bool escaped = false;
    for (const QChar character : text) {
        if (!escaped && character == u';')
            ++count;
        escaped = !escaped && character == u'\\';
    }
    QStringList cells;
    for (const QVariant& cell : TextToVariantArray(text + u';', int(count), 0, true).toList())
        cells << cell.toString();
    return cells;
}

// The positions of ANames in AList (names compared ignoring case); all of AList for no names.
QList<int> Positions(const QList<TRefFieldDef>& AList, const QStringList& ANames,
                     const QString& AWhat)
{
    // Names keep the order they were sent in, so "fields" also sets the column order of the
    // answer. An unknown name raises an error.
    QList<int> positions;
    if (ANames.isEmpty()) {
        for (qsizetype i = 0; i < AList.size(); ++i)
            positions << int(i);
        return positions;
    }
    for (const QString& name : ANames) {
        qsizetype at = 0;
        while (at < AList.size() && AList[at].Name.compare(name, Qt::CaseInsensitive) != 0)
            ++at;
        if (at == AList.size())
            BadRequest(QStringLiteral("Неизвестное %1 '%2'.").arg(AWhat, name));
        positions << int(at);
    }
    return positions;
}

// An empty list gives an empty string rather than a bare newline, so an empty section carries an
// empty CDATA.
QString RowText(const QStringList& ACells)
{
    if (ACells.isEmpty())
        return QString();
    return VariantArrayToText(QVariant(ACells)) + u'\n';
}

// Resolves the provider, then builds the filters, columns, cursor, page size and client version.
// It selects the matching rows, cuts one page after the cursor and writes the attributes and the
// three sections, leaving out what Omit names.
TXMLNode Fetch(TRefTaskContext& AContext)
{
    const TXMLNode& task = AContext.Task;
    const QString provider = task.Attribute(QStringLiteral("providerName")).toString();
    // What the client sent for the lists, as it came: "emptyArray" shows an empty one.
    AContext.LogDetail = QStringLiteral("provider=%1 paramNames=%2 fields=%3")
                             .arg(provider, task.Attribute(QStringLiteral("paramNames")).toString(),
                                  task.Attribute(QStringLiteral("fields")).toString());
    const TRefDataSet* dataSet = nullptr;
    for (auto it = AContext.Config.DataSets.constBegin(); it != AContext.Config.DataSets.constEnd();
         ++it)
        if (it.key().compare(provider, Qt::CaseInsensitive) == 0)
            dataSet = &it.value();
    if (!dataSet)
        throw ERefServerFault(rscUnknownProvider,
                              QStringLiteral("Поставщик данных '%1' не найден.").arg(provider));

    // Both lists must be present and of equal length. The Positions call that follows rejects any
    // parameter name the data set does not declare.
    const QStringList paramNames = Cells(task, QStringLiteral("paramNames"));
    const QStringList paramValues = Cells(task, QStringLiteral("paramValues"));
    if (paramNames.size() != paramValues.size())
        BadRequest(QStringLiteral("Имён параметров %1, значений %2.")
                       .arg(paramNames.size())
                       .arg(paramValues.size()));
    // A parameter named like a field selects on it; the others only need to be declared.
    Positions(dataSet->Params, paramNames, QStringLiteral("имя параметра"));
    // A parameter is paired with each field of the same name, ignoring case. A declared parameter
    // that names no field adds no filter.
    QList<QPair<int, QString>> filters;
    for (qsizetype i = 0; i < paramNames.size(); ++i) {
        for (qsizetype f = 0; f < dataSet->Fields.size(); ++f)
            if (dataSet->Fields[f].Name.compare(paramNames[i], Qt::CaseInsensitive) == 0)
                filters.append({int(f), paramValues[i]});
    }
    const QList<int> fields =
        Positions(dataSet->Fields, Cells(task, QStringLiteral("fields")), QStringLiteral("поле"));
    const QList<int> indexFields = Positions(
        dataSet->Fields, Cells(task, QStringLiteral("indexFieldNames")), QStringLiteral("поле"));
    const QStringList indexValues = Cells(task, QStringLiteral("indexFieldValues"));
    // The cursor depends only on the values, so index field names sent without values still start
    // at the first record.
    const bool fromStart = indexValues.isEmpty();
    if (!fromStart && indexValues.size() != indexFields.size())
        BadRequest(QStringLiteral("Значений ключа %1, полей ключа %2.")
                       .arg(indexValues.size())
                       .arg(indexFields.size()));
    const QList<int> headFields = Positions(
        dataSet->Header, Cells(task, QStringLiteral("headFields")), QStringLiteral("поле"));
    bool ok = false;
    // maxRows must parse as an integer; a missing attribute gives an empty text and fails here.
    const int maxRows = task.Attribute(QStringLiteral("maxRows")).toString().toInt(&ok);
    if (!ok)
        BadRequest(QStringLiteral("Неверное число записей maxRows."));
    TCurrency clientVersion;
    try {
        clientVersion = TextToCurrency(task.Attribute(QStringLiteral("dataVersion")).toString());
    } catch (const Exception&) {
        BadRequest(QStringLiteral("Неверная версия данных dataVersion."));
    }

    // A row is selected only when it matches every filter. Cells are compared exactly, with case,
    // and rows without filters are all selected.
    QList<const QStringList*> selected;
    for (const QStringList& row : dataSet->Rows) {
        bool match = true;
        for (const auto& [field, value] : filters)
            match = match && row[field] == value;
        if (match)
            selected << &row;
    }
    // The page starts after the first selected row whose index fields equal the values. If that
    // row is the fourth (index 3), start becomes 4. A cursor that matches no selected row is an
    // error.
    qsizetype start = 0;
    if (!fromStart) {
        const auto isCursor = [&](const QStringList* ARow) {
            for (qsizetype i = 0; i < indexFields.size(); ++i)
                if ((*ARow)[indexFields[i]] != indexValues[i])
                    return false;
            return true;
        };
        while (start < selected.size() && !isCursor(selected[start]))
            ++start;
        if (start == selected.size())
            BadRequest(
                QStringLiteral("Запись с ключом '%1' не найдена.").arg(indexValues.join(u',')));
        ++start;
    }
    const qsizetype available = selected.size() - start;
    // For 10 selected rows with start 4, 6 are available. maxRows 4 gives count 4 and finished
    // "0", since 8 < 10; maxRows 0 gives count 6 and finished "1".
    const qsizetype count = maxRows > 0 ? std::min<qsizetype>(maxRows, available) : available;

    QString result;
    for (qsizetype r = start; r < start + count; ++r) {
        QStringList cells;
        for (const int field : fields)
            cells << (*selected[r])[field];
        result += RowText(cells);
    }
    QStringList header;
    for (const int field : headFields)
        header << dataSet->HeaderValues[field];
    QStringList deleted;
    // Only deletions strictly newer than the client's version are reported. For deleted=12@5|15@7
    // and dataVersion 5, only "15" is listed.
    for (const auto& [key, version] : dataSet->Deleted)
        if (version.Scaled > clientVersion.Scaled)
            deleted << key;
    AContext.LogDetail += QStringLiteral(" from=%1 rows=%2").arg(start).arg(count);

    const TXMLNode answer = NewAnswer(task);
    // Omit is matched exactly, with case, against attribute names here and against section names
    // below.
    const auto attribute = [&](const QString& AName, const QString& AValue) {
        if (!dataSet->Omit.contains(AName))
            answer.SetAttribute(AName, AValue);
    };
    // recordCount counts every selected record, not only the page, while rowCount is the page
    // size.
    attribute(QStringLiteral("recordCount"), QString::number(selected.size()));
    attribute(QStringLiteral("fieldCount"), QString::number(fields.size()));
    attribute(QStringLiteral("rowCount"), QString::number(count));
    attribute(QStringLiteral("headerCount"), QString::number(header.size()));
    attribute(QStringLiteral("deletedCount"), QString::number(deleted.size()));
    attribute(QStringLiteral("dataVersion"), CurrencyToText(dataSet->Version));
    attribute(QStringLiteral("finished"),
              start + count >= selected.size() ? QStringLiteral("1") : QStringLiteral("0"));
    // The sections are written in the order HEADER, DELETED, RESULT. Each holds its rows as array
    // text, one per line.
    const QList<QPair<QString, QString>> sections = {{QStringLiteral("HEADER"), RowText(header)},
                                                     {QStringLiteral("DELETED"), RowText(deleted)},
                                                     {QStringLiteral("RESULT"), result}};
    for (const auto& [name, text] : sections)
        if (!dataSet->Omit.contains(name))
            answer.AddChild(name).AddCData(text);
    return answer;
}

} // namespace

// Binds Fetch to the element "DATASETFETCH" with action "fetch", under TAccess::Session.
void RegisterDataSetTasks(TRefTaskTable& ATable)
{
    ATable.Register(QStringLiteral("DATASETFETCH"), QStringLiteral("fetch"),
                    TRefTaskTable::TAccess::Session, Fetch);
}
