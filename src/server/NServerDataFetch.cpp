#include "server/NServerDataFetch.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/XmlHelpers.h"
#include "server/CompressionUtils.h"

namespace {

const QString Quote = QStringLiteral("\"");

// The content of the section ATag; empty when the answer has none.
QString Section(const QString& AText, const QString& ATag)
{
    QString value;
    ExtractCDataVal(AText, ATag, value);
    return value;
}

// A count the server gives is taken only up to the bound on elements of one kind: it sizes
// arrays before a single cell is read.
void CheckCount(int ACount, const char* AWhat)
{
    const qint64 limit = InputLimits().MaxAnswerElements;
    if (ACount > limit)
        throw Exception(LimitExceededMessage(
            QStringLiteral("The data fetch answer's %1").arg(QString::fromLatin1(AWhat)), limit,
            QStringLiteral("elements")));
}

} // namespace

// The server writes the answer as:
//   <DATASETFETCH recordCount="120" fieldCount="3" rowCount="50" headerCount="1"
//                 deletedCount="2" dataVersion="17" finished="0">
//     <HEADER><![CDATA[header cells]]></HEADER>
//     <DELETED><![CDATA[deleted keys]]></DELETED>
//     <RESULT><![CDATA[rows, each ended by a line feed]]></RESULT>
//   </DATASETFETCH>
// The attributes are scanned in the raw text, as the server writes them.
TNServerFetchAnswer ParseFetchAnswer(const QString& AText)
{
    TNServerFetchAnswer answer;
    answer.RecordCount = ExtractIntVal(AText, QStringLiteral("recordCount=\""), Quote);
    answer.FieldCount = ExtractIntVal(AText, QStringLiteral("fieldCount=\""), Quote);
    answer.RowCount = ExtractIntVal(AText, QStringLiteral("rowCount=\""), Quote);
    answer.HeaderCount = ExtractIntVal(AText, QStringLiteral("headerCount=\""), Quote);
    answer.DeletedCount = ExtractIntVal(AText, QStringLiteral("deletedCount=\""), Quote);
    answer.DataVersion = TextToCurrency(ExtractVal(AText, QStringLiteral("dataVersion=\""), Quote));
    answer.Finished = ExtractVal(AText, QStringLiteral("finished=\""), Quote) == u"1";

    CheckCount(answer.FieldCount, "fieldCount");
    CheckCount(answer.RowCount, "rowCount");
    CheckCount(answer.HeaderCount, "headerCount");
    CheckCount(answer.DeletedCount, "deletedCount");

    const QString header = Section(AText, QStringLiteral("HEADER"));
    const QString deleted = Section(AText, QStringLiteral("DELETED"));
    const QString result = Section(AText, QStringLiteral("RESULT"));
    answer.Result = TextToVariantArray(result, answer.FieldCount, answer.RowCount, false);
    answer.Header = TextToVariantArray(header, answer.HeaderCount, 0, true);
    answer.Deleted = TextToVariantArray(deleted, answer.DeletedCount, 0, true);
    return answer;
}
