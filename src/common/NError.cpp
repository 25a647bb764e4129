/*
 * Builds ENError values from texts carrying markers and from server answers, and carries the
 * ignore list between server and task data. SplitMarkers cuts a text into message, alternative
 * message and parameters for the splitting constructor. CreateFromServerResult reads an error
 * document, with its code attribute, CDATA fields and IGNORE_PARAMS container (read through
 * TIgnoreParams::Load), or else falls back to plain text. AssignIgnoreParams later writes the list
 * as "ignore_exception" elements through TIgnoreParams::AssignParam, so a repeated request carries
 * the conditions to ignore.
 */
#include "common/NError.h"

#include "common/XmlHelpers.h"

namespace {

const QString AlterMsgMarker = QStringLiteral("<ALTERMSG>");
const QString ExInfoMarker = QStringLiteral("<EXINFO>");
const QString IgnoreParamsName = QStringLiteral("IGNORE_PARAMS");

struct TMessageParts
{
    QString Msg;
    QString Info;
    QString Params;
};

// "A<ALTERMSG>B<EXINFO>C" into A, B and C; either marker may be missing. "<EXINFO>" is looked
// for only behind "<ALTERMSG>", so one standing before it stays in the message.
TMessageParts SplitMarkers(const QString& AMsg)
{
    // "A<ALTERMSG>B<EXINFO>C" gives A, B and C; "A<EXINFO>C" gives message A and parameters C with
    // no alternative message; "A<EXINFO>B<ALTERMSG>C" gives message "A<EXINFO>B" and alternative
    // message C.
    TMessageParts parts;
    QString rest = AMsg;
    const qsizetype alter = AMsg.indexOf(AlterMsgMarker);
    if (alter >= 0) {
        parts.Msg = AMsg.left(alter);
        rest = AMsg.mid(alter + AlterMsgMarker.size());
    }
    QString beforeExInfo = rest;
    const qsizetype exInfo = rest.indexOf(ExInfoMarker);
    if (exInfo >= 0) {
        beforeExInfo = rest.left(exInfo);
        parts.Params = rest.mid(exInfo + ExInfoMarker.size());
    }
    if (alter >= 0)
        parts.Info = beforeExInfo;
    else
        parts.Msg = beforeExInfo;
    return parts;
}

int DecimalOrDefault(const QString& AText, int ADefault)
{
    bool ok = false;
    // Any text that toInt rejects in base 10, letters for instance, yields ADefault.
    const int value = AText.toInt(&ok, 10);
    return ok ? value : ADefault;
}

} // namespace

bool TIgnoreParams::Load(const TXMLNode& AData)
{
    // Entries are the container's first child named IGNORE_PARAMS and the sibling elements after
    // it.
    const TXMLNode container = FindChildElement(AData, IgnoreParamsName);
    if (!container)
        return false;
    for (TXMLNode entry = FindChildElement(container, IgnoreParamsName); entry;
         entry = NextSiblingElement(entry)) {
        QString code;
        QString param;
        ReadAttrStr(entry, QStringLiteral("CODE"), code);
        ReadAttrStr(entry, QStringLiteral("PARAM"), param);
        // Appended to what the list already holds, so loading twice duplicates entries.
        append(TIgnoreParam{code, param});
    }
    return true;
}

TXMLNode TIgnoreParams::AssignParam(const TXMLNode& ATaskData, const QString& ACode)
{
    // The code goes into an "id" attribute; the second overload adds the parameter as "param".
    TXMLNode element = ATaskData.AddChild(QStringLiteral("ignore_exception"));
    element.SetAttribute(QStringLiteral("id"), ACode);
    return element;
}

TXMLNode TIgnoreParams::AssignParam(const TXMLNode& ATaskData, const QString& ACode,
                                    const QString& AParam)
{
    TXMLNode element = AssignParam(ATaskData, ACode);
    element.SetAttribute(QStringLiteral("param"), AParam);
    return element;
}

ENError::ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode)
    : Exception(ASource), FCode(ACode), FMsg(AMsg), FInfo(AInfo)
{}

// Delegates, so both the exception message and the user's message are AMsg, and no parameters are
// set.
ENError::ENError(const QString& AMsg, const QString& AInfo) : ENError(AMsg, AMsg, AInfo, -1) {}

ENError::ENError(const QString& AMsg, int ACode) : Exception(AMsg), FCode(ACode)
{
    // Only FMsg, FInfo and FParams get the split pieces; the exception message keeps the markers.
    TMessageParts parts = SplitMarkers(AMsg);
    FMsg = std::move(parts.Msg);
    FInfo = std::move(parts.Info);
    FParams = std::move(parts.Params);
}

// An error document gives the "code" attribute (0 or none: -1), MESSAGE, ALTERMSG and PARAMS from
// CDATA, and the ignore list; a plain text gives the code from its characters 5-8.
ENError ENError::CreateFromServerResult(const QString& AMsg)
{
    const TXMLNode root = LoadXMLElement(AMsg, false);
    if (!root) {
        // Characters 5-8 as a decimal code: "VYR-1234 text" gives 1234, and anything that is not a
        // number there gives -1.
        const int code = DecimalOrDefault(AMsg.mid(4, 4), -1);
        // Goes through the splitting constructor, so markers in the server's text are still split,
        // and the fixed prefix and carriage return end up in the user's message.
        ENError error(QStringLiteral("Произошла серверная ошибка \r") + AMsg, code);
        error.FResponseData = AMsg;
        error.FIgnoreParams.emplace();
        return error;
    }
    // A missing attribute gives empty text, which fails to parse and becomes 0; that and an
    // explicit "0" both end as -1.
    int code = DecimalOrDefault(root.Attribute(QStringLiteral("code")).toString(), 0);
    if (code == 0)
        code = -1;
    ENError error(AMsg, GetElementCDataText(root, QStringLiteral("MESSAGE")),
                  GetElementCDataText(root, QStringLiteral("ALTERMSG")), code);
    error.FParams = GetElementCDataText(root, QStringLiteral("PARAMS"));
    error.FResponseData = AMsg;
    error.FIgnoreParams.emplace();
    // True only when the document has an IGNORE_PARAMS container, even an empty one; the
    // plain-text path leaves it false.
    error.FIgnorable = error.FIgnoreParams->Load(root);
    return error;
}

void ENError::AddIgnoreParam(const QString& ACode, const QString& AParam)
{
    if (!FIgnoreParams)
        FIgnoreParams.emplace();
    FIgnoreParams->append(TIgnoreParam{ACode, AParam});
}

void ENError::AssignIgnoreParams(const TXMLNode& ATaskData, bool ACodeOnly) const
{
    if (!FIgnoreParams)
        return;
    // Entries without a code are skipped; if none is left, the error's own code stands in.
    bool written = false;
    // With entries ("", "a") and ("12", "b"), one element with id 12 and param b is written; with
    // only code-less entries, one element carries this error's code, such as "-1".
    for (const TIgnoreParam& entry : *FIgnoreParams) {
        if (entry.Code.isEmpty())
            continue;
        if (ACodeOnly)
            TIgnoreParams::AssignParam(ATaskData, entry.Code);
        else
            TIgnoreParams::AssignParam(ATaskData, entry.Code, entry.Param);
        written = true;
    }
    if (!written)
        TIgnoreParams::AssignParam(ATaskData, QString::number(FCode));
}

QString ENError::Msg() const
{
    // Constructors given an empty user's message still yield text here.
    return FMsg.isEmpty() ? Message() : FMsg;
}

QString ENError::ClassName() const
{
    return QStringLiteral("ENError");
}
