/*
 * Turns server answers and exceptions into error objects and dispatches them to handlers
 * registered by error code. GetNServerErrorIntf recognises three answer forms: "error:" and
 * "exception:" followed by an XML error document, and "VYR-" texts. Each object it creates is
 * published with a weak reference to itself, which HandleError passes to the handlers so their
 * marks reach the caller's object. ExtractJobError also checks batch answers to "TASK" documents,
 * pairing sub-tasks with sub-answers by position. ExceptionToResult writes an exception as an
 * "exception:" text (or passes a "VYR-" message as is) that GetNServerErrorIntf reads back, and
 * Handle runs the code's handler before the default one.
 */
#include "server/NServerError.h"

#include "common/XmlHelpers.h"
#include "server/NServerJob.h"

#include <QMap>

namespace {

// GetErrorData returns the source data only for errors with this source type.
const QString ErrorPrefix = QStringLiteral("error:");
const QString ExceptionPrefix = QStringLiteral("exception:");
// Texts with this prefix are not XML; their code comes from the digits after the dash.
const QString VyrPrefix = QStringLiteral("VYR-");
// This name is used both for the container element and for each entry inside it.
const QString IgnoreParamsName = QStringLiteral("IGNORE_PARAMS");
// Ignore marks are left out when sub-tasks are paired with sub-answers, so they do not shift the
// positions.
const QString IgnoreMarkName = QStringLiteral("ignore_exception");

class TNServerErrorIntf final : public INServerError
{
public:
    TNServerErrorIntf(const QString& ASourceType, const QString& ASourceData,
                      const QString& AMessage, int ACode)
        : FSourceType(ASourceType), FSourceData(ASourceData), FMessage(AMessage), FCode(ACode)
    {}

    // An "error:" or "exception:" text: the prefix names the source type, the rest is the error
    // document.
    static std::shared_ptr<TNServerErrorIntf> CreateFromXML(const QString& ASource)
    {
        QString type;
        QString data;
        // The colon is appended back below so that the source type can equal ErrorPrefix or
        // ExceptionPrefix, the form GetErrorData compares against.
        SplitPair(ASource, QLatin1Char(':'), type, data);
        auto error =
            std::make_shared<TNServerErrorIntf>(type + QLatin1Char(':'), data, QString(), -1);
        const TXMLNode root = LoadXMLNode(data);
        error->FMessage = GetChildCData(root, QStringLiteral("MESSAGE")).toString();
        error->FExInfo = GetChildCData(root, QStringLiteral("ALTERMSG")).toString();
        error->FParams = GetChildCData(root, QStringLiteral("PARAMS")).toString();
        // A missing "code" attribute, or one that is not an integer, leaves the code at -1.
        error->FCode = VarToIntDef(GetAttrDef(root, QStringLiteral("code"), -1), -1);
        TXMLNode container;
        // The container alone makes the error ignorable, even when it holds no entries; children
        // with other names are skipped.
        if (FindChildNode(root, IgnoreParamsName, container)) {
            error->FIgnorable = true;
            for (const TXMLNode& entry : ChildElements(container)) {
                if (entry.NodeName() != IgnoreParamsName)
                    continue;
                error->FIgnoreParams.append(
                    TIgnoreParam{entry.Attribute(QStringLiteral("CODE")).toString(),
                                 entry.Attribute(QStringLiteral("PARAM")).toString()});
            }
        }
        return error;
    }

    QString GetSourceType() const override { return FSourceType; }
    QString GetSourceData() const override { return FSourceData; }
    QString GetMessage() const override { return FMessage; }
    QString GetExInfo() const override { return FExInfo; }
    QString GetParams() const override { return FParams; }
    int GetCode() const override { return FCode; }
    bool GetIgnorable() const override { return FIgnorable; }
    bool HasIgnoreParams() const override { return !FIgnoreParams.isEmpty(); }
    int GetIgnoreParamCount() const override { return static_cast<int>(FIgnoreParams.size()); }
    // AIndex must lie in 0 to GetIgnoreParamCount() - 1.
    QString GetIgnoreParamCode(int AIndex) const override { return FIgnoreParams.at(AIndex).Code; }
    QString GetIgnoreParamValue(int AIndex) const override
    {
        return FIgnoreParams.at(AIndex).Param;
    }
    QString GetErrorData() const override
    {
        return FSourceType == ErrorPrefix ? FSourceData : QString();
    }
    bool GetHandled() const override { return FHandled; }
    void SetHandled(bool AValue) override { FHandled = AValue; }

    // Writes each ignore entry that has a code into the job's task document, with its parameter
    // unless ACodeOnly is set. When nothing was written (no entries, or all codes empty), the
    // error's own code is written as text, for example "-1" for a document without a code.
    void AssignIgnoreParams(const INServerJobPtr& AJob, bool ACodeOnly) override
    {
        const TXMLNode task = AJob->GetTaskDoc();
        bool written = false;
        for (const TIgnoreParam& entry : FIgnoreParams) {
            if (entry.Code.isEmpty())
                continue;
            if (ACodeOnly)
                TIgnoreParams::AssignParam(task, entry.Code);
            else
                TIgnoreParams::AssignParam(task, entry.Code, entry.Param);
            written = true;
        }
        if (!written)
            TIgnoreParams::AssignParam(task, QString::number(FCode));
    }

    ENError CreateException() const override
    {
        // The resulting exception carries the same data as this object, so its code and ignore
        // parameters survive the throw.
        ENError error(FSourceData, FMessage, FExInfo, FCode);
        error.SetParams(FParams);
        for (const TIgnoreParam& entry : FIgnoreParams)
            error.AddIgnoreParam(entry.Code, entry.Param);
        return error;
    }

    [[noreturn]] void RaiseException() const override { throw CreateException(); }

    // A handled error ends silently through Abort; an unhandled one raises the ENError built
    // above.
    [[noreturn]] void RaiseOrAbort() const override
    {
        if (FHandled)
            Abort();
        RaiseException();
    }

    // A null E does nothing. An unhandled error rethrows the original exception unchanged. A
    // handled error clears the caller's pointer before aborting, so the original exception is
    // dropped.
    void CheckException(std::exception_ptr& E) const override
    {
        if (!E)
            return;
        if (!FHandled)
            std::rethrow_exception(E);
        E = nullptr;
        Abort();
    }

    void HandleError(const INServerJobPtr& AJob, bool& Redo, bool ARaise) override
    {
        // The handlers receive the error as the shared object the caller holds, so that what
        // they mark (handled) is what the caller sees afterwards.
        TNServerErrorHandlers::Handle(AJob, FSelf.lock(), Redo);
        // Redo, set by the handlers, wins over ARaise: an error to be retried is never raised
        // here.
        if (ARaise && !Redo)
            RaiseOrAbort();
    }

    // Public so that Publish can set it. Every object this file hands out passes through Publish,
    // so the lock yields the owner's pointer.
    std::weak_ptr<TNServerErrorIntf> FSelf;

private:
    QString FSourceType;
    QString FSourceData;
    QString FMessage;
    QString FExInfo;
    QString FParams;
    bool FIgnorable = false;
    TIgnoreParams FIgnoreParams;
    int FCode = -1;
    bool FHandled = false;
};

INServerErrorPtr Publish(const std::shared_ptr<TNServerErrorIntf>& AError)
{
    // Set after construction, because an object under construction cannot yet hold a weak
    // reference to its own shared owner.
    AError->FSelf = AError;
    return AError;
}

// The four characters after the first "-" as a decimal number, -1 when they are none.
int VyrCode(const QString& AText)
{
    // For example, "VYR-0042 text" gives "0042", which is 42, while "VYR-12ab" fails the
    // conversion and gives -1.
    const qsizetype dash = AText.indexOf(QLatin1Char('-'));
    bool ok = false;
    const int code = AText.mid(dash + 1, 4).toInt(&ok, 10);
    return ok ? code : -1;
}

QMap<qint64, TNServerResultHandlerProc>& HandlerMap()
{
    // Created on first use, so registrations can reach it whenever they run.
    static QMap<qint64, TNServerResultHandlerProc> map;
    return map;
}

} // namespace

// Empty until assigned; Handle skips it while empty.
TNServerResultHandlerProc TNServerErrorHandlers::DefaultErrorHandler;

bool GetNServerErrorIntf(const QString& AData, INServerErrorPtr& AError)
{
    // Reset first, so a false result always leaves AError null.
    AError.reset();
    if (AData.startsWith(ErrorPrefix) || AData.startsWith(ExceptionPrefix)) {
        AError = Publish(TNServerErrorIntf::CreateFromXML(AData));
        return true;
    }
    if (AData.startsWith(VyrPrefix)) {
        // The message shown is a fixed Russian prefix, a carriage return and the whole text; the
        // code comes from VyrCode.
        AError = Publish(std::make_shared<TNServerErrorIntf>(
            VyrPrefix, AData, QStringLiteral("Произошла серверная ошибка\r") + AData,
            VyrCode(AData)));
        return true;
    }
    return false;
}

namespace {

// The element children of ANode other than the ignore marks, in document order.
QList<TXMLNode> BatchElements(const TXMLNode& ANode)
{
    QList<TXMLNode> result;
    for (const TXMLNode& child : ChildElements(ANode))
        if (child.NodeName() != IgnoreMarkName)
            result.append(child);
    return result;
}

} // namespace

bool ExtractJobError(const INServerJobPtr& AJob, INServerErrorPtr& AError)
{
    AError.reset();
    const QString data = AJob->GetResultData();
    if (GetNServerErrorIntf(data, AError)) {
        // The error text is removed so the caller does not take it as an answer.
        AJob->SetResultData(QString());
        return true;
    }
    const TXMLNode task = AJob->GetTaskDoc();
    // Only batch tasks are checked further; any other task document with no error prefix counts as
    // error-free.
    if (task.NodeName() != QStringLiteral("TASK"))
        return false;
    const TXMLNode answer = LoadXMLNode(data);
    const QList<TXMLNode> subTasks = BatchElements(task);
    const QList<TXMLNode> subAnswers = BatchElements(answer);
    // Pairs stop at the shorter list. For example, with three sub-tasks answered "true", "false",
    // …, the first sub-task is removed, the error comes from the second answer, and the rest are
    // kept.
    for (qsizetype i = 0; i < subTasks.size() && i < subAnswers.size(); ++i) {
        const QString completed = subAnswers[i].Attribute(QStringLiteral("completed")).toString();
        if (completed == QStringLiteral("false")) {
            // The errStr text is read as an error document, the same way as an "error:" answer.
            GetNServerErrorIntf(
                ErrorPrefix + GetChildCData(subAnswers[i], QStringLiteral("errStr")).toString(),
                AError);
            // The stored result becomes the batch answer document in place of the raw text.
            AJob->SetResultData(answer.XML());
            return true;
        }
        if (completed == QStringLiteral("true"))
            task.RemoveChild(subTasks[i]);
    }
    return false;
}

void ExceptionToResult(const std::exception& E, QString& AData)
{
    const QString message = ExceptionMessage(E);
    // Passed through unchanged so GetNServerErrorIntf reads it back as a "VYR-" error with its own
    // code.
    if (message.startsWith(VyrPrefix)) {
        AData = message;
        return;
    }
    const TXMLNode root = NewXMLNode(QStringLiteral("ERROR"));
    SetChildCData(root, QStringLiteral("MESSAGE"), message);
    // Only ENError and EOleSysError give a code; other exceptions come back from CreateFromXML
    // with code -1.
    if (const auto* error = dynamic_cast<const ENError*>(&E))
        root.SetAttribute(QStringLiteral("code"), error->Code());
    else if (const auto* oleError = dynamic_cast<const EOleSysError*>(&E))
        root.SetAttribute(QStringLiteral("code"), static_cast<qint32>(oleError->ErrorCode()));
    AData = ExceptionPrefix + root.XML();
}

// One handler per code; registering a code twice raises, and the first handler stays.
void TNServerErrorHandlers::RegisterHandler(qint64 ACode, const TNServerResultHandlerProc& AHandler)
{
    if (HandlerMap().contains(ACode))
        throw Exception(
            QStringLiteral("A server error handler for the code %1 is already registered")
                .arg(ACode));
    HandlerMap().insert(ACode, AHandler);
}

void TNServerErrorHandlers::UnregisterHandler(qint64 ACode)
{
    // Removing a code that has no handler does nothing.
    HandlerMap().remove(ACode);
}

bool TNServerErrorHandlers::HasHandler(qint64 ACode)
{
    return HandlerMap().contains(ACode);
}

void TNServerErrorHandlers::Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError,
                                   bool& Redo)
{
    // Redo starts false, so it is true only when a handler sets it.
    Redo = false;
    const auto it = HandlerMap().constFind(static_cast<qint64>(AError->GetCode()));
    // An entry whose handler is empty is treated as no handler.
    if (it != HandlerMap().constEnd() && it.value())
        it.value()(AJob, AError, Redo);
    // The default handler runs only when no handler before it marked the error handled.
    if (!AError->GetHandled() && DefaultErrorHandler)
        DefaultErrorHandler(AJob, AError, Redo);
}
