/*
 * Wraps a task's XML element and runs it through TNServer::ExecJob. Every Exec overload ends in
 * the one taking a TNServerTaskResultProc. That overload shares one TNServerTaskResult between the
 * job's result lambda and its status lambda. The shared object holds the status window from the
 * moment Exec opens it until Exec returns. The free functions build task elements and compute a
 * trust code. They also turn an answer into a document, taking out its warnings and hints and
 * showing them once the whole answer has been read.
 */
#include "server/NServerTask.h"

#include "common/XmlHelpers.h"
#include "runtime/UserInteraction.h"
#include "server/NServer.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

// Together the four flags make 0xF0, the value of NServerTaskAllFlags.
constexpr int StatusWindowFlag = 0x10;
constexpr int StatusModalFlag = 0x20;
constexpr int CancelButtonFlag = 0x40;
constexpr int BackgroundButtonFlag = 0x80;

// Stands between a job and the caller of Exec: it is the job's result procedure (errors taken
// out of the answer and handled) and, while the job runs in the background, its status
// procedure (the status window fed with each status).
class TNServerTaskResult final
{
public:
    explicit TNServerTaskResult(TNServerTaskResultProc AResultProc)
        : FResultProc(std::move(AResultProc))
    {}

    // The result procedure's order of steps: hide the window and take the error out of the answer.
    // Then let the caller's procedure see both the error and Redo. Only then does the default
    // handler run, and only for an error the caller neither handled nor answered with a redo.
    void ResultProc(const INServerJobPtr& AJob, bool& Redo)
    {
        // The status window may be let go of by the result procedure's own code (Exec returns
        // while it runs in a modal loop), so it is held here for the whole call.
        const std::shared_ptr<IStatusWindow> form = FStatusForm;
        if (form)
            form->Hide();
        try {
            INServerErrorPtr error;
            ExtractJobError(AJob, error);
            if (FResultProc)
                FResultProc(AJob, error, Redo);
            if (!Redo && error && !error->GetHandled())
                error->HandleError(AJob, Redo, true);
        } catch (...) {
            // The window is shown again or closed on the failing path too, before the failure goes
            // on to the caller.
            AfterResult(form, Redo);
            throw;
        }
        AfterResult(form, Redo);
    }

    void StatusProc(const TNServerJobStatus& AStatus)
    {
        const std::shared_ptr<IStatusWindow> form = FStatusForm;
        if (!form)
            return;
        form->SetInfo(AStatus.globalTaskName);
        // A work amount of 0 or 1 shows only the task name. With an amount of 10 and a completion
        // of 4, the bar runs to 10 and stands at 4.
        const bool progress = AStatus.globalWorkAmount > 1;
        form->SetProgressMode(progress);
        if (progress) {
            form->SetMax(AStatus.globalWorkAmount);
            form->SetPosition(AStatus.globalCompletionStatus);
        }
    }

    // Null until Exec opens a window and null again once Exec returns, so a status that arrives
    // later changes nothing.
    std::shared_ptr<IStatusWindow> FStatusForm;

private:
    static void AfterResult(const std::shared_ptr<IStatusWindow>& AForm, bool ARedo)
    {
        if (!AForm)
            return;
        if (ARedo)
            AForm->Show();
        else
            AForm->Close();
    }

    TNServerTaskResultProc FResultProc;
};

class TNServerTask final : public INServerTask
{
public:
    TNServerTask(TNServer* AServer, const TXMLNode& ADoc) : FDoc(ADoc), FServer(AServer) {}

    TNServer* GetServer() const override { return FServer; }
    TXMLNode GetDoc() const override { return FDoc; }
    QString GetXML() const override { return FDoc.XML(); }
    QVariant GetAttribute(const QString& AName) const override { return FDoc.Attribute(AName); }
    void SetAttribute(const QString& AName, const QVariant& AValue) override
    {
        FDoc.SetAttribute(AName, AValue);
    }
    QVariant GetParam(const QString& AName) const override { return GetChildCData(FDoc, AName); }
    void SetParam(const QString& AName, const QVariant& AValue) override
    {
        SetChildCData(FDoc, AName, AValue);
    }

    void Exec(bool AWait, int AFlags, const TNServerTaskResultProc& AResultProc,
              INServerJobPtr& AJob) override
    {
        if (!FServer)
            throw Exception(QStringLiteral("Server connection is not initialized"));
        // The two lambdas share the wrapper, so it outlives this call for as long as the job keeps
        // its procedures.
        auto wrapper = std::make_shared<TNServerTaskResult>(AResultProc);
        FServer->ExecJob(
            FDoc, AWait,
            [wrapper](const INServerJobPtr& AJob, bool& Redo) { wrapper->ResultProc(AJob, Redo); },
            AJob);
        // A job no longer active, or a call without flag 0x10, gets neither a status procedure nor
        // a window.
        if (!AJob->GetActive() || (AFlags & StatusWindowFlag) == 0)
            return;
        AJob->SetStatusProc(
            [wrapper](const TNServerJobStatus& AStatus) { wrapper->StatusProc(AStatus); });
        wrapper->FStatusForm = UserInteraction().OpenStatusWindow(
            TUserBox::JobStatus, (AFlags & CancelButtonFlag) != 0,
            (AFlags & BackgroundButtonFlag) != 0);
        if (!wrapper->FStatusForm)
            return;
        // The window is let go of on every way out: a job that goes on in the background has
        // none any more.
        struct TReleaseForm
        {
            TNServerTaskResult& Wrapper;
            ~TReleaseForm() { Wrapper.FStatusForm.reset(); }
        } release{*wrapper};
        // ShowModal keeps this call inside the window's modal loop. A Cancel answer asks the job
        // to cancel. The local copy keeps the window alive for the whole loop.
        if ((AFlags & StatusModalFlag) != 0) {
            const std::shared_ptr<IStatusWindow> form = wrapper->FStatusForm;
            if (form->ShowModal() == TStatusAnswer::Cancel)
                AJob->Cancel();
        } else {
            wrapper->FStatusForm->Show();
        }
    }

    void Exec(bool AWait, int AFlags, const TNServerResultDataProc& AResultProc,
              INServerJobPtr& AJob) override
    {
        // The caller's data procedure gets the job's result text and the error. Redo is left as
        // the job set it.
        Exec(AWait, AFlags,
             TNServerTaskResultProc(
                 [AResultProc](const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool&) {
                     if (AResultProc)
                         AResultProc(AJob->GetResultData(), AError);
                 }),
             AJob);
    }

    QString Exec(bool AWait, int AFlags) override
    {
        // A background job delivers its answer after this returns, so the text lives in a
        // shared value rather than on this stack frame.
        auto data = std::make_shared<QString>();
        INServerJobPtr job;
        Exec(AWait, AFlags,
             TNServerResultDataProc([data, AWait](const QString& AData, const INServerErrorPtr&) {
                 if (AWait)
                     *data = AData;
             }),
             job);
        return *data;
    }

    void Exec(bool AWait, int AFlags, QString& AData) override { AData = Exec(AWait, AFlags); }

    void Exec(bool AWait, const TNServerTaskResultProc& AResultProc, INServerJobPtr& AJob) override
    {
        Exec(AWait, NServerTaskAllFlags, AResultProc, AJob);
    }

    void Exec(bool AWait, const TNServerResultDataProc& AResultProc, INServerJobPtr& AJob) override
    {
        Exec(AWait, NServerTaskAllFlags, AResultProc, AJob);
    }

    void Exec(bool AWait, const TNServerResultDataProc& AResultProc) override
    {
        INServerJobPtr job;
        Exec(AWait, NServerTaskAllFlags, AResultProc, job);
    }

    QString Exec() override { return Exec(true, NServerTaskAllFlags); }

    void Exec(QString& AData) override { AData = Exec(); }

    void Exec(TXMLNode& AResult) override { AResult = LoadXMLNode(Exec()); }

private:
    TXMLNode FDoc;
    TNServer* FServer;
};

bool IsNamed(const TXMLNode& AElement, const QString& AName)
{
    return AElement.NodeName().compare(AName, Qt::CaseInsensitive) == 0;
}

// Each message once, in the order first seen.
void AddMessages(const TXMLNode& AList, QStringList& AMessages)
{
    // Messages gather across every list passed in, so a message repeated by two results is kept
    // once. Children with empty text are skipped.
    for (const TXMLNode& child : AList.ChildNodes()) {
        const QString text = child.Text();
        if (!text.isEmpty() && !AMessages.contains(text))
            AMessages.append(text);
    }
}

// One message: the message and CR LF; several: each numbered from 1.
QString JoinMessages(const QStringList& AMessages)
{
    QString result;
    // For {"a"} the result is "a\r\n"; for {"a", "b"} it is "1. a\r\n2. b\r\n". An empty list
    // gives an empty text.
    if (AMessages.size() == 1)
        return AMessages.first() + QStringLiteral("\r\n");
    for (qsizetype i = 0; i < AMessages.size(); ++i)
        result += QStringLiteral("%1. %2\r\n").arg(i + 1).arg(AMessages[i]);
    return result;
}

// Text, comment and other non-element siblings are skipped; the result is null after the last
// element.
TXMLNode NextElement(const TXMLNode& ANode)
{
    TXMLNode next = ANode.NextSibling();
    while (next && !next.IsElement())
        next = next.NextSibling();
    return next;
}

} // namespace

void GetNServerTaskIntf(TNServer* AServer, const TXMLNode& ADoc, INServerTaskPtr& ATask)
{
    ATask = std::make_shared<TNServerTask>(AServer, ADoc);
}

void GetNServerTaskIntf(const TXMLNode& ADoc, INServerTaskPtr& ATask)
{
    GetNServerTaskIntf(GlobalServer(), ADoc, ATask);
}

// For example, kind 1 with "orders" and the action "list" gives the element ORDERS with
// action="list". Kind 2 puts the name in "ref_name" as it stands, in any letter case.
void GetNServerTaskIntf(TNServer* AServer, int AProcType, const QString& AProcName,
                        const QString& AAction, INServerTaskPtr& ATask)
{
    TXMLNode doc;
    switch (AProcType) {
    case 1:
        doc = NewXMLNode(AProcName.toUpper());
        break;
    case 2:
        doc = NewXMLNode(QStringLiteral("REFERENCE"));
        doc.SetAttribute(QStringLiteral("ref_name"), AProcName);
        break;
    default:
        throw Exception(QStringLiteral("GetNServerTaskIntf: Invalid ProcType!"));
    }
    if (!AAction.isEmpty())
        doc.SetAttribute(QStringLiteral("action"), AAction);
    GetNServerTaskIntf(AServer, doc, ATask);
}

void GetNServerTaskIntf(int AProcType, const QString& AProcName, const QString& AAction,
                        INServerTaskPtr& ATask)
{
    GetNServerTaskIntf(GlobalServer(), AProcType, AProcName, AAction, ATask);
}

QString TaskTrustCode(const TXMLNode& ATaskDoc)
{
    // The node name and the six attribute values are joined with no separator, in this fixed
    // order. An absent attribute adds nothing. The hash is returned as lower-case hex.
    QString text = ATaskDoc.NodeName();
    for (const char* name :
         {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
        text += ATaskDoc.Attribute(QString::fromLatin1(name)).toString();
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

void ShowResultMessages(const QString& AWarnings, const QString& AHints)
{
    if (!AWarnings.isEmpty())
        UserInteraction().Warn(TUserBox::TaskWarnings, AWarnings);
    if (!AHints.isEmpty())
        UserInteraction().Inform(TUserBox::TaskHints, AHints);
}

// An empty answer gives a fresh empty document and shows no message.
void ParseTaskResult(const QString& AText, TXMLNode& ADoc)
{
    if (AText.isEmpty()) {
        ADoc = TXMLNode::NewDocument();
        return;
    }
    const TXMLNode root = LoadXMLElement(AText, true);
    ADoc = root.OwnerDocument();
    QStringList warnings;
    QStringList hints;
    // Under a TASK root, each child element is one result; otherwise the root alone is scanned.
    TXMLNode element = IsNamed(root, QStringLiteral("TASK")) ? FirstChildElement(root) : root;
    // Within each result, the messages of every WARNINGS and HINTS child are gathered. The last
    // such child of each kind is then removed from that result.
    for (; element; element = NextElement(element)) {
        TXMLNode lastWarnings;
        TXMLNode lastHints;
        for (const TXMLNode& child : ChildElements(element)) {
            if (IsNamed(child, QStringLiteral("WARNINGS"))) {
                AddMessages(child, warnings);
                lastWarnings = child;
            } else if (IsNamed(child, QStringLiteral("HINTS"))) {
                AddMessages(child, hints);
                lastHints = child;
            }
        }
        if (lastWarnings)
            element.RemoveChild(lastWarnings);
        if (lastHints)
            element.RemoveChild(lastHints);
    }
    const QString warningText = warnings.isEmpty() ? QString() : JoinMessages(warnings);
    const QString hintText = hints.isEmpty() ? QString() : JoinMessages(hints);
    // Messages are shown only after every result has been scanned, warnings before hints, so each
    // kind appears in at most one box.
    if (!warningText.isEmpty() || !hintText.isEmpty())
        ShowResultMessages(warningText, hintText);
}

QString ParseTaskResultXML(const QString& AText)
{
    TXMLNode doc;
    ParseTaskResult(AText, doc);
    return doc.XML();
}

QString ExecTaskXML(const QString& AText)
{
    INServerTaskPtr task;
    GetNServerTaskIntf(LoadXMLNode(AText), task);
    return task->Exec();
}

QString GetErrorMessage(const std::exception& E)
{
    if (const auto* error = dynamic_cast<const ENError*>(&E))
        return error->Msg();
    return ExceptionMessage(E);
}
