/*
 * Builds the reference server's error answers, decides from a task's ignore_exception marks
 * whether an ignorable fault is waived, and spoils a get_file part on purpose. FaultAnswer picks
 * the text by the fault's Form and uses FaultDocument for both XML forms. IgnoreMarksText and
 * FaultIgnoredByMarks read the same marks, one for the log and one for the decision.
 * PartFaultApplies tells whether the configured part fault hits a file key and offset, and
 * ApplyPartFault then changes the part.
 */
#include "RefServerFault.h"

#include "common/XmlHelpers.h"

// Keeps the whole fault, so its cases, params and form reach the answer; the exception text is its
// message.
ERefServerFault::ERefServerFault(TRefFault AFault) : Exception(AFault.Message), FFault(AFault) {}

// Only code and both messages are set here; every other field keeps whatever default TRefFault
// gives it.
ERefServerFault::ERefServerFault(int ACode, const QString& AMessage, const QString& AAlterMsg)
    : Exception(AMessage)
{
    FFault.Code = ACode;
    FFault.Message = AMessage;
    FFault.AlterMsg = AAlterMsg;
}

QString ERefServerFault::ClassName() const
{
    return QStringLiteral("ERefServerFault");
}

QString FaultDocument(const TRefFault& AFault)
{
    const TXMLNode root = NewXMLNode(QStringLiteral("ERROR"));
    root.SetAttribute(QStringLiteral("code"), AFault.Code);
    SetChildCData(root, QStringLiteral("MESSAGE"), AFault.Message);
    if (!AFault.AlterMsg.isEmpty())
        SetChildCData(root, QStringLiteral("ALTERMSG"), AFault.AlterMsg);
    if (!AFault.Params.isEmpty())
        SetChildCData(root, QStringLiteral("PARAMS"), AFault.Params);
    // The ignore list is written only for the "error" form of an ignorable fault; each case
    // becomes an item with CODE and PARAM attributes, under the same element name as the list.
    if (AFault.Ignorable && AFault.Form == u"error") {
        const TXMLNode list = root.AddChild(QStringLiteral("IGNORE_PARAMS"));
        for (const auto& [code, param] : AFault.IgnoreCases) {
            const TXMLNode item = list.AddChild(QStringLiteral("IGNORE_PARAMS"));
            item.SetAttribute(QStringLiteral("CODE"), code);
            item.SetAttribute(QStringLiteral("PARAM"), param);
        }
    }
    return root.XML();
}

QString FaultAnswer(const TRefFault& AFault)
{
    // Code 42 with message "x" gives "VYR-0042 x"; the width only pads, so a five-digit code stays
    // whole.
    if (AFault.Form == u"vyr")
        return QStringLiteral("VYR-%1 %2")
            .arg(AFault.Code, 4, 10, QLatin1Char('0'))
            .arg(AFault.Message);
    // Every form other than vyr and exception, including an empty one, gets the error: prefix.
    return (AFault.Form == u"exception" ? QStringLiteral("exception:") : QStringLiteral("error:")) +
           FaultDocument(AFault);
}

QString IgnoreMarksText(const TXMLNode& ATask)
{
    QStringList marks;
    for (const TXMLNode& child : ChildElements(ATask)) {
        if (child.NodeName() != u"ignore_exception")
            continue;
        // A mark without param contributes just its id, so marks id=5 param=a and id=7 give
        // "5:a,7".
        const QVariant param = child.Attribute(QStringLiteral("param"));
        marks << child.Attribute(QStringLiteral("id")).toString() +
                     (param.isNull() ? QString() : u':' + param.toString());
    }
    return marks.join(u',');
}

bool FaultIgnoredByMarks(const TRefFault& AFault, const TXMLNode& ATask)
{
    if (!AFault.Ignorable)
        return false;
    QList<QPair<QString, QVariant>> marks;
    for (const TXMLNode& child : ChildElements(ATask))
        if (child.NodeName() == u"ignore_exception")
            marks.append({child.Attribute(QStringLiteral("id")).toString(),
                          child.Attribute(QStringLiteral("param"))});
    const auto covered = [&marks](const QString& ACode, const QString& AParam) {
        for (const auto& [id, param] : marks)
            if (id == ACode && (param.isNull() || param.toString() == AParam))
                return true;
        return false;
    };
    // A fault without cases needs a mark for its own code; otherwise each case needs a covering
    // mark, e.g. case (12, x) is covered by id=12 without param or with param=x, not by param=y.
    if (AFault.IgnoreCases.isEmpty())
        return covered(QString::number(AFault.Code), QString());
    for (const auto& [code, param] : AFault.IgnoreCases)
        if (!covered(code, param))
            return false;
    return true;
}

bool PartFaultApplies(const TRefDistribution& ADistribution, const QString& AFileKey,
                      qint64 AOffset)
{
    if (ADistribution.Corrupt == TRefPartFault::None)
        return false;
    // A negative offset means the fault hits every offset.
    if (ADistribution.CorruptOffset >= 0 && ADistribution.CorruptOffset != AOffset)
        return false;
    if (ADistribution.CorruptFile.isEmpty())
        return true;
    // Both names are normalized like distribution keys, so "/Sub/A.dll" and "sub\a.dll" match
    // ignoring case.
    const auto bare = [](QString AName) {
        AName.replace(u'/', u'\\');
        while (AName.startsWith(u'\\'))
            AName.remove(0, 1);
        return AName;
    };
    return bare(ADistribution.CorruptFile).compare(bare(AFileKey), Qt::CaseInsensitive) == 0;
}

void ApplyPartFault(TRefPartFault AFault, TRefFilePart& APart)
{
    switch (AFault) {
    case TRefPartFault::None:
        break;
    case TRefPartFault::PartSize:
        // Claims one byte more than the data carries, so the size and content disagree.
        APart.PartSize = APart.Data.size() + 1;
        break;
    case TRefPartFault::Bytes:
        // XOR with a nonzero constant always changes the first byte; an empty part stays as it is.
        if (!APart.Data.isEmpty())
            APart.Data[0] = char(APart.Data.at(0) ^ 0x5A);
        break;
    case TRefPartFault::NoFile:
        APart.HasFileElement = false;
        break;
    case TRefPartFault::NoData:
        // Leaves an empty, unfinished part of size 0.
        APart.Data.clear();
        APart.PartSize = 0;
        APart.Finished = false;
        break;
    }
}
