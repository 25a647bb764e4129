#include "update/ServerFileAnswers.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "common/IntegerConversion.h"
#include "common/XmlHelpers.h"
#include "update/FileOperations.h"
#include "update/UpdateStaging.h"

namespace {

const QString FileElement = QStringLiteral("FILE");

// The "CRC" attribute as its low 32 bits; 0 when it is missing or not an integer.
quint32 ExpectedCRC(const TXMLNode& AFile)
{
    bool ok = false;
    const qint64 value =
        AFile.Attribute(QStringLiteral("CRC")).toString().trimmed().toLongLong(&ok);
    return ok ? static_cast<quint32>(value) : 0;
}

// An integer attribute of a "get_file" answer; EConvertError when missing or not an integer.
qint64 IntegerAttribute(const TXMLNode& ANode, const QString& AName)
{
    const QString text = ANode.Attribute(AName).toString();
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        RaiseNotAnInteger(text);
    return value;
}

// A Boolean attribute read the way the server writes it: "true"/"false" in any letter case, or a
// number (0 is false); EConvertError for anything else, a missing attribute included.
bool BooleanAttribute(const TXMLNode& ANode, const QString& AName)
{
    const QString text = ANode.Attribute(AName).toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    return number != 0;
}

// The bytes of a part from the FILE element's base64 text, which may be broken into lines. Text
// that is not base64 (a character outside Latin-1 becomes "?", which is not either) fails the
// download rather than writing bytes nobody sent.
QByteArray DecodePart(const QString& AText, const QString& AName, qint64 AOffset, int AMaxPartSize)
{
    // Base64 of the largest part asked for, with room for line breaks: anything longer is
    // refused before it is decoded.
    if (AText.size() > qsizetype(AMaxPartSize) / 3 * 8 + 1024)
        RaiseUpdateFailed(AName, QStringLiteral("The server's part at offset %1 is larger than "
                                                "the %2 bytes asked for.")
                                     .arg(AOffset)
                                     .arg(AMaxPartSize));
    QByteArray text = AText.toLatin1();
    text.removeIf([](char AChar) { return AChar == ' ' || (AChar >= '\t' && AChar <= '\r'); });
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        RaiseUpdateFailed(
            AName, QStringLiteral("The server's part at offset %1 is not base64.").arg(AOffset));
    return *decoded;
}

} // namespace

QString BareServerKey(const QString& AName)
{
    QString key = AName;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    qsizetype start = 0;
    while (start < key.size() && key.at(start) == QLatin1Char('\\'))
        ++start;
    return key.mid(start);
}

void CheckServerFileName(const QString& AName)
{
    if (!IsKeyInsideFolder(AName))
        RaiseUpdateFailed(AName,
                          QStringLiteral("The name does not lie inside the program folder."));
    // The update's own names: a copy or deletion of one would tangle with a target's staging.
    if (IsStagingName(BareServerKey(AName)))
        RaiseUpdateFailed(AName, QStringLiteral("The name is one of the update's own names."));
}

QList<TServerFileChange> ReadFileChanges(const TXMLNode& AAnswer)
{
    const QList<TXMLNode> files =
        DescendantElementsNamed(AAnswer, FileElement, InputLimits().MaxAnswerElements);
    QList<TServerFileChange> changes;
    changes.reserve(files.size());
    for (const TXMLNode& file : files) {
        TServerFileChange change;
        const QString action = file.Attribute(QStringLiteral("action")).toString();
        if (action == QLatin1String("copy"))
            change.Action = TServerFileChange::TAction::Copy;
        else if (action == QLatin1String("delete"))
            change.Action = TServerFileChange::TAction::Delete;
        change.Name = file.Attribute(QStringLiteral("NAME")).toString();
        if (change.Action == TServerFileChange::TAction::Copy)
            change.CRC = ExpectedCRC(file);
        changes.append(change);
    }
    return changes;
}

TServerFilePart ReadFilePart(const TXMLNode& AAnswer, const QString& AName, qint64 AOffset,
                             int AMaxPartSize, qint64 AMaxFileSize)
{
    // The first FILE element anywhere below the document element.
    const TXMLNode element = FirstDescendantElementNamed(AAnswer, FileElement);
    if (!element)
        RaiseUpdateFailed(
            AName,
            QStringLiteral("The server's answer at offset %1 holds no FILE element.").arg(AOffset));
    TServerFilePart part;
    part.Data = DecodePart(element.Text(), AName, AOffset, AMaxPartSize);
    if (part.Data.size() > AMaxPartSize)
        RaiseUpdateFailed(AName, QStringLiteral("The server's part at offset %1 holds %2 "
                                                "bytes, more than the %3 asked for.")
                                     .arg(AOffset)
                                     .arg(part.Data.size())
                                     .arg(AMaxPartSize));
    if (AOffset + part.Data.size() > AMaxFileSize)
        RaiseUpdateFailed(AName, LimitExceededMessage(QStringLiteral("The file's size"),
                                                      AMaxFileSize, QStringLiteral("bytes")));
    if (!part.Data.isEmpty()) {
        const qint64 partSize = IntegerAttribute(AAnswer, QStringLiteral("part_size"));
        if (partSize != part.Data.size())
            throw Exception(QStringLiteral("Assertion failure: part_size %1 of \"%2\" at "
                                           "offset %3 differs from the %4 bytes received")
                                .arg(partSize)
                                .arg(AName)
                                .arg(AOffset)
                                .arg(part.Data.size()));
    }
    part.Finished = BooleanAttribute(AAnswer, QStringLiteral("finished"));
    if (part.Data.isEmpty() && !part.Finished)
        RaiseUpdateFailed(AName, QStringLiteral("The server's answer at offset %1 holds no data "
                                                "and the file is not finished.")
                                     .arg(AOffset));
    part.Time = AAnswer.Attribute(QStringLiteral("time")).toString();
    return part;
}

void CheckPartRequests(const QString& AName, qint64 ARequests, qint64 AReceived, int APartSize)
{
    // Without this bound a server handing out tiny parts would run on until the file size limit;
    // with it, it is stopped after a few dozen requests.
    constexpr qint64 Slack = 64;
    const qint64 eighth = qMax<qint64>(1, APartSize / 8);
    const qint64 allowed = Slack + (AReceived + eighth - 1) / eighth;
    if (ARequests >= allowed)
        RaiseUpdateFailed(AName, QStringLiteral("The server sent %1 parts holding %2 bytes in "
                                                "all without finishing the file; parts of %3 "
                                                "bytes were asked for.")
                                     .arg(ARequests)
                                     .arg(AReceived)
                                     .arg(APartSize));
}
