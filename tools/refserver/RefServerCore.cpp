/*
 * Turns every request from any front-end into one reply and one request log line. Handle parses
 * the session number, looks the method up in a static table and calls a member handler with a
 * TExchange that gathers the log line and the reply. The task methods decompress and parse the
 * task, then run it alone or as a TASK batch. Each task is checked for trust code, session and
 * configured fault before its table entry's handler runs. The answer is then either sent at once
 * or stored in FJobs for status polls and fetch. Task faults come back as fault documents in the
 * body, while malformed requests, unknown methods and status fault switches get HTTP error
 * statuses from Fail.
 */
#include "RefServerCore.h"

#include "RefServerFault.h"

#include "common/XmlHelpers.h"
#include "server/CompressionUtils.h"

#include <QCryptographicHash>
#include <zlib.h>

namespace {

// The marker and one gzip member of AInflatedSize zero bytes, made in blocks so that the server
// never holds the inflated bytes; deflate shrinks zeros about a thousandfold.
QByteArray BombPayload(qint64 AInflatedSize)
{
    // The marker comes first, so receivers recognise a compressed payload the way HandleJobTask
    // and HandleJobFetch do with startsWith.
    QByteArray payload(CompressedPayloadMarker, CompressedPayloadMarkerSize);
    // These are the fixed header bytes of the single gzip member. The deflate data follows, then
    // the trailer written below.
    payload.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x00", 10);
    z_stream stream{};
    // A window of -15 makes deflate write raw data without its own wrapper, because the gzip
    // header and trailer are written by hand here.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // One 1 MiB block of zeros is fed repeatedly, and the output is drained in 64 KiB pieces. For
    // example, 64 MiB takes 64 passes.
    const QByteArray zeros(1 << 20, '\0');
    QByteArray output(1 << 16, '\0');
    uLong crc = crc32(0, nullptr, 0);
    // Each pass consumes up to 1 MiB; the pass that brings left to 0 uses Z_FINISH. With a size of
    // 0, the first pass feeds nothing and finishes an empty member.
    for (qint64 left = AInflatedSize;;) {
        const qint64 count = qMin<qint64>(left, zeros.size());
        left -= count;
        // The gzip trailer needs the CRC of the inflated bytes, so it is accumulated over the same
        // zeros that are fed.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(count));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(count);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int code = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(output.size());
            code = deflate(&stream, flush);
            payload.append(output.constData(), output.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&stream);
    // The trailer holds the CRC, then the size modulo 2^32, each least significant byte first. For
    // example, 67108864 is appended as 00 00 00 04.
    const quint32 trailer[2] = {quint32(crc), quint32(AInflatedSize)};
    for (const quint32 value : trailer)
        for (int shift = 0; shift < 32; shift += 8)
            payload.append(char((value >> shift) & 0xFF));
    return payload;
}

// A task element with this name is run as a batch of sub-tasks.
const QString BatchName = QStringLiteral("TASK");

// For example, "error code=77" for a configured fault with code 77.
QString FaultLogText(const TRefFault& AFault)
{
    return QStringLiteral("%1 code=%2").arg(AFault.Form).arg(AFault.Code);
}

// Adds nothing for an empty list. For example, warnings=first|second gives a WARNINGS element with
// two WARNING children, each with its text as CDATA.
void AddMessages(const TXMLNode& AAnswer, const QString& AList, const QString& AItem,
                 const QStringList& AMessages)
{
    if (AMessages.isEmpty())
        return;
    const TXMLNode list = AAnswer.AddChild(AList);
    for (const QString& message : AMessages)
        list.AddChild(AItem).AddCData(message);
}

// Appends a copy of AChild (an element of another document) to AParent; the copy.
TXMLNode WrapAppended(const TXMLNode& AParent, const TXMLNode& AChild)
{
    // The copy is needed because the task answer belongs to another document. The copy is returned
    // so that the caller can mark it.
    return AParent.WrapNative(AParent.Native().append_copy(AChild.Native()));
}

// A missing job_id gives empty text, which fails toInt, as does text such as "12x"; AJobID then
// holds 0.
bool ParseJobID(const TRefRequest& ARequest, int& AJobID)
{
    bool ok = false;
    AJobID = ARequest.Params.value(QStringLiteral("job_id")).toInt(&ok);
    return ok;
}

} // namespace

// Joins the element name and the texts of six attributes in a fixed order, then returns the MD5 of
// that text in UTF-8 as lower-case hex. TRUST_CODE itself is not part of the text, so the code can
// be added to an element after it is computed.
QString RefServerTrustCode(const TXMLNode& ATask)
{
    QString text = ATask.NodeName();
    for (const char* name :
         {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
        text += ATask.Attribute(QString::fromLatin1(name)).toString();
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// FSessions is built from the member FConfig, since AConfig has been moved from.
TRefServerCore::TRefServerCore(TRefServerConfig AConfig, TRefTaskTable ATable,
                               std::shared_ptr<TRefServerLog> ALog)
    : FConfig(std::move(AConfig)), FTable(std::move(ATable)), FLog(std::move(ALog)),
      FSessions(FConfig.Users, FConfig.PasswordCodePage, FConfig.SessionsFile)
{}

void TRefServerCore::Log(const QString& ALine)
{
    // A core built without a log writes nothing.
    if (FLog)
        FLog->Write(ALine);
}

// ABatch is null for a lone task. The checks run in this order: known task, trust code (lone tasks
// only), open session for session-access entries, and configured fault; the handler runs only
// after all of them pass.
TXMLNode TRefServerCore::RunTask(qint64 ASessionID, const TXMLNode& ATask, const TXMLNode& ABatch,
                                 TOutcome& AOutcome)
{
    const QString provider = ATask.NodeName();
    const QString action = ATask.Attribute(QStringLiteral("action")).toString();
    const QString name = provider + u'.' + action;
    const TRefTaskTable::TEntry* entry = FTable.Find(provider, action);
    if (!entry)
        throw ERefServerFault(rscUnknownTask, QStringLiteral("Неизвестное задание: %1.").arg(name));
    // The job layer signs the element it sends; the sub-tasks of a batch ride on its signature.
    if (!ABatch && FConfig.RequireTrustCode &&
        ATask.Attribute(QStringLiteral("TRUST_CODE")).toString() != RefServerTrustCode(ATask))
        throw ERefServerFault(rscBadTrustCode, QStringLiteral("Неверный код доверия задания."));
    TRefSession session;
    if (entry->Access == TRefTaskTable::TAccess::Session && !FSessions.Find(ASessionID, session))
        throw ERefServerFault(rscNoSession, QStringLiteral("Сессия не открыта."));
    const TRefTaskConfig* config = FConfig.FindTask(provider, action);
    if (config) {
        // Only a lone task sets the job behaviour. For a batch, AOutcome is shared by the
        // sub-tasks and keeps its defaults, so a batch always runs at once.
        if (!ABatch) {
            AOutcome.BackgroundPolls = config->BackgroundPolls;
            AOutcome.StatusFault = config->StatusFault;
        }
        // The client marks the element it resends: the batch, for a failed sub-task.
        if (config->Fault && !FaultIgnoredByMarks(*config->Fault, ATask) &&
            !(ABatch && FaultIgnoredByMarks(*config->Fault, ABatch)))
            throw ERefServerFault(*config->Fault);
    }
    // The handler may add LogDetail to the context, and it is copied out on success and on a fault
    // alike.
    TRefTaskContext context{FConfig, FSessions, ASessionID, ATask};
    TXMLNode answer;
    try {
        answer = entry->Handler(context);
    } catch (const ERefServerFault&) {
        // What the handler added to the log line stays, also when it refuses the request.
        if (!ABatch)
            AOutcome.LogDetail = context.LogDetail;
        throw;
    }
    // A batch keeps no sub-task detail; its log line gets per-task outcomes from RunBatch instead.
    if (!ABatch)
        AOutcome.LogDetail = context.LogDetail;
    // Warnings and hints are added only to an answer the handler produced, never to a fault.
    if (config) {
        AddMessages(answer, QStringLiteral("WARNINGS"), QStringLiteral("WARNING"),
                    config->Warnings);
        AddMessages(answer, QStringLiteral("HINTS"), QStringLiteral("HINT"), config->Hints);
    }
    return answer;
}

// The trust code is checked once, on the batch element, and RunTask skips the check for sub-tasks.
// For example, with A succeeding, B failing and C following, TaskName is "TASK[A.x,B.y,C.z]" and
// LogText is "ok,error code=77,skipped".
TXMLNode TRefServerCore::RunBatch(qint64 ASessionID, const TXMLNode& ABatch, TOutcome& AOutcome)
{
    if (FConfig.RequireTrustCode &&
        ABatch.Attribute(QStringLiteral("TRUST_CODE")).toString() != RefServerTrustCode(ABatch))
        throw ERefServerFault(rscBadTrustCode, QStringLiteral("Неверный код доверия задания."));
    const TXMLNode answer = NewAnswer(ABatch);
    QStringList names;
    QStringList outcomes;
    bool failed = false;
    for (const TXMLNode& task : ChildElements(ABatch)) {
        // ignore_exception elements are not run and get no answer element.
        if (task.NodeName() == u"ignore_exception")
            continue;
        names << task.NodeName() + u'.' + task.Attribute(QStringLiteral("action")).toString();
        if (failed) {
            // Not run: neither completed nor failed, so the client sends it again.
            answer.AddChild(task.NodeName());
            outcomes << QStringLiteral("skipped");
            continue;
        }
        try {
            const TXMLNode result =
                WrapAppended(answer, RunTask(ASessionID, task, ABatch, AOutcome));
            // The sub-task's answer is copied into the batch answer and marked completed.
            result.SetAttribute(QStringLiteral("completed"), QStringLiteral("true"));
            outcomes << QStringLiteral("ok");
        } catch (const ERefServerFault& E) {
            const TXMLNode result = answer.AddChild(task.NodeName());
            result.SetAttribute(QStringLiteral("completed"), QStringLiteral("false"));
            // The fault document goes into errStr as CDATA, and every later sub-task is skipped.
            SetChildCData(result, QStringLiteral("errStr"), FaultDocument(E.Fault()));
            outcomes << FaultLogText(E.Fault());
            failed = true;
        }
    }
    AOutcome.TaskName = ABatch.NodeName() + u'[' + names.join(u',') + u']';
    AOutcome.LogText = outcomes.join(u',');
    return answer;
}

// Every ERefServerFault ends here as a fault answer in the outcome, so callers only look at the
// outcome. If parsing fails, TaskName stays empty and the log shows "task=?".
TRefServerCore::TOutcome TRefServerCore::ProcessTask(qint64 ASessionID, const QString& ATaskText)
{
    TOutcome outcome;
    try {
        TXMLNode task;
        try {
            task = LoadXMLNode(ATaskText);
        } catch (const Exception& E) {
            throw ERefServerFault(rscBadTask, QStringLiteral("Неверный формат задания."),
                                  E.Message());
        }
        // Only the exact value "1" asks for a compressed answer.
        outcome.Zip = task.Attribute(QStringLiteral("zip_result")).toString() == u"1";
        outcome.Marks = IgnoreMarksText(task);
        if (task.NodeName() == BatchName) {
            // For a batch, RunBatch fills in TaskName and LogText itself.
            outcome.Answer = RunBatch(ASessionID, task, outcome).XML();
            return outcome;
        }
        outcome.TaskName =
            task.NodeName() + u'.' + task.Attribute(QStringLiteral("action")).toString();
        // An empty node as the batch marks a lone task.
        outcome.Answer = RunTask(ASessionID, task, TXMLNode(), outcome).XML();
        outcome.LogText = QStringLiteral("ok");
    } catch (const ERefServerFault& E) {
        outcome.Answer = FaultAnswer(E.Fault());
        outcome.LogText = FaultLogText(E.Fault());
    }
    return outcome;
}

// Callers choose the content type by testing the body for the marker, not by looking at Zip.
QByteArray TRefServerCore::AnswerBody(const TOutcome& AOutcome) const
{
    QByteArray body = AOutcome.Answer.toUtf8();
    if (AOutcome.Zip)
        CompressPayload(body);
    return body;
}

// One request being answered: its session, the request log line so far and the reply.
struct TRefServerCore::TExchange
{
    // Each exchange logs one line: Line gathers the method, the session, the task or job, and
    // similar details, and every exit appends " -> " with the outcome before logging it.
    TRefServerCore& Core;
    qint64 SessionID = 0;
    QString Line;
    // Handlers change only Body, ContentType and Hang on success; Fail also sets Status.
    TRefReply Reply = {};

    // An HTTP error status with AText as the body.
    TRefReply Fail(int AStatus, const QString& AText)
    {
        // For example, a refused poll logs "job_get_status session=5 job=3 -> http 503 Status poll
        // refused by the server's fault switch".
        Reply.Status = AStatus;
        Reply.Body = AText.toUtf8();
        Core.Log(Line + QStringLiteral(" -> http %1 %2").arg(AStatus).arg(AText));
        return Reply;
    }
    TRefReply Answer(const QString& AText, const QString& ALogText)
    {
        // Leaves Status at the value the reply started with.
        Reply.Body = AText.toUtf8();
        Core.Log(Line + QStringLiteral(" -> ") + ALogText);
        return Reply;
    }
    // Used where no task ran, such as job and provider errors. The fault keeps its default form
    // "error", and ::FaultAnswer names the free function rather than this member.
    TRefReply FaultAnswer(int ACode, const QString& AMessage)
    {
        TRefFault fault;
        fault.Code = ACode;
        fault.Message = AMessage;
        return Answer(::FaultAnswer(fault), FaultLogText(fault));
    }
    // The request's job number, also into the log line; false (after the 400 answer in AReply)
    // when it is malformed.
    bool TakeJob(const TRefRequest& ARequest, int& AJob, TRefReply& AReply)
    {
        // Writes the 400 reply into AReply, which the caller returns at once.
        if (!ParseJobID(ARequest, AJob)) {
            AReply = Fail(400, QStringLiteral("Malformed job number"));
            return false;
        }
        Line += QStringLiteral(" job=%1").arg(AJob);
        return true;
    }
};

const QMap<QString, TRefServerCore::TMethodHandler>& TRefServerCore::MethodTable()
{
    // The table is built once. job_process and job_start share a handler, which tells them apart
    // by the method name.
    static const QMap<QString, TMethodHandler> table = {
        {QStringLiteral("job_process"), &TRefServerCore::HandleJobTask},
        {QStringLiteral("job_start"), &TRefServerCore::HandleJobTask},
        {QStringLiteral("job_get_status"), &TRefServerCore::HandleJobStatus},
        {QStringLiteral("job_cancel"), &TRefServerCore::HandleJobCancel},
        {QStringLiteral("job_fetch"), &TRefServerCore::HandleJobFetch},
        {QStringLiteral("get_metadata"), &TRefServerCore::HandleMetadata},
    };
    return table;
}

TRefReply TRefServerCore::Handle(const TRefRequest& ARequest)
{
    bool ok = true;
    // Empty session text means session 0, that is, no session. Text such as "abc" clears ok and is
    // refused below with "session=?" in the log.
    const qint64 sessionID = ARequest.SessionID.isEmpty() ? 0 : ARequest.SessionID.toLongLong(&ok);
    // Used only in the log line; for example, "job_fetch via=corba". The table lookup uses Method
    // alone.
    const QString method = ARequest.FrontEnd.isEmpty()
                               ? ARequest.Method
                               : ARequest.Method + QStringLiteral(" via=") + ARequest.FrontEnd;
    TExchange exchange{*this, sessionID,
                       method + QStringLiteral(" session=") + QString::number(sessionID)};
    if (!ok) {
        exchange.Line = method + QStringLiteral(" session=?");
        return exchange.Fail(400, QStringLiteral("Malformed session number"));
    }
    const auto handler = MethodTable().constFind(ARequest.Method);
    if (handler == MethodTable().cend())
        return exchange.Fail(400, QStringLiteral("Unknown method"));
    return (this->*handler.value())(ARequest, exchange);
}

TRefReply TRefServerCore::HandleJobTask(const TRefRequest& ARequest, TExchange& AExchange)
{
    // A task arrives in the body when TaskInBody is set, as for CORBA calls, and otherwise in the
    // "task" parameter.
    QByteArray taskBytes = ARequest.TaskInBody
                               ? ARequest.Body
                               : ARequest.Params.value(QStringLiteral("task")).toUtf8();
    try {
        DecompressPayload(taskBytes);
    } catch (const Exception& E) {
        return AExchange.Fail(400, QStringLiteral("Unreadable compressed task: ") + E.Message());
    }
    const qint64 sessionID = AExchange.SessionID;
    QString& line = AExchange.Line;
    TRefReply& reply = AExchange.Reply;
    // ProcessTask turns task faults into fault answers, so from here on only the job layer or
    // hostile modes change the reply.
    TOutcome outcome = ProcessTask(sessionID, QString::fromUtf8(taskBytes));
    line += QStringLiteral(" task=") +
            (outcome.TaskName.isEmpty() ? QStringLiteral("?") : outcome.TaskName);
    if (!outcome.LogDetail.isEmpty())
        line += u' ' + outcome.LogDetail;
    if (!outcome.Marks.isEmpty())
        line += QStringLiteral(" ignore=") + outcome.Marks;
    const bool start = ARequest.Method == u"job_start";
    // A job is created for job_start and for a task configured with background_polls. The poll
    // count is raised to at least 0 for a job_start of an ordinary task, and the stored body is
    // the full answer, compressed if asked.
    if (start || outcome.BackgroundPolls >= 0) {
        const int job = FJobs.Add(sessionID, outcome.TaskName, std::max(outcome.BackgroundPolls, 0),
                                  AnswerBody(outcome), outcome.StatusFault);
        line += QStringLiteral(" job=%1 (%2)").arg(job).arg(outcome.LogText);
        // job_start answers a JOB element, while job_process of a background task answers the text
        // "job started:N".
        return start ? AExchange.Answer(QStringLiteral("<JOB job_id=\"%1\"/>").arg(job),
                                        QStringLiteral("started"))
                     : AExchange.Answer(QStringLiteral("job started:%1").arg(job),
                                        QStringLiteral("started"));
    }
    const TRefHostile hostile = FConfig.Distribution.Hostile;
    // The hostile modes act only on a compare_files answer sent at once, not on one stored as a
    // job. The real answer has already been computed and is thrown away.
    if (outcome.TaskName == QLatin1String("CLIENTUPDATE.compare_files") &&
        (hostile == TRefHostile::Bomb || hostile == TRefHostile::Silent)) {
        Log(line + QStringLiteral(" -> hostile"));
        if (hostile == TRefHostile::Silent) {
            // With Hang set, the front-end holds the call instead of answering.
            reply.Hang = true;
            return reply;
        }
        reply.Body = BombPayload(FConfig.Distribution.HostileSize);
        reply.ContentType = "application/octet-stream";
        return reply;
    }
    reply.Body = AnswerBody(outcome);
    // A compressed body is sent as octet-stream whenever it starts with the marker, and the log
    // line then ends in " (compressed)".
    if (reply.Body.startsWith(CompressedPayloadMarker))
        reply.ContentType = "application/octet-stream";
    Log(line + QStringLiteral(" -> ") + outcome.LogText +
        (reply.ContentType == "application/octet-stream" ? QStringLiteral(" (compressed)")
                                                         : QString()));
    return reply;
}

TRefReply TRefServerCore::HandleJobCancel(const TRefRequest& ARequest, TExchange& AExchange)
{
    int job = 0;
    TRefReply refused;
    if (!AExchange.TakeJob(ARequest, job, refused))
        return refused;
    const bool cancelled = FJobs.Cancel(AExchange.SessionID, job);
    // ok is 1 or 0, so a failed cancel is still an answer, not an error.
    return AExchange.Answer(
        QStringLiteral("<JOB job_id=\"%1\" ok=\"%2\"/>").arg(job).arg(cancelled ? 1 : 0),
        cancelled ? QStringLiteral("cancelled") : QStringLiteral("not cancelled"));
}

TRefReply TRefServerCore::HandleJobStatus(const TRefRequest& ARequest, TExchange& AExchange)
{
    int job = 0;
    TRefReply refused;
    if (!AExchange.TakeJob(ARequest, job, refused))
        return refused;
    const qint64 sessionID = AExchange.SessionID;
    // A job configured with status_fault is refused with that HTTP status before Poll is called,
    // so a refused poll never reaches Poll.
    if (const int fault = FJobs.StatusFault(sessionID, job))
        return AExchange.Fail(fault,
                              QStringLiteral("Status poll refused by the server's fault switch"));
    TRefJobStatus status;
    // A job that is not found gets a fault document, not an HTTP error.
    if (!FJobs.Poll(sessionID, job, status))
        return AExchange.FaultAnswer(rscUnknownJob,
                                     QStringLiteral("Задание %1 не найдено.").arg(job));
    // For example, "1/2" in the log after the first of two background polls.
    const QString progress =
        QStringLiteral("%1/%2").arg(status.GlobalCompletionStatus).arg(status.GlobalWorkAmount);
    // The array form keeps this order: global amount, global completion, global name, then the
    // same three local values.
    if (FConfig.StatusAsArray)
        return AExchange.Answer(
            VariantArrayToText(QVariantList{status.GlobalWorkAmount, status.GlobalCompletionStatus,
                                            status.GlobalTaskName, status.LocalWorkAmount,
                                            status.LocalCompletionStatus, status.LocalTaskName}),
            progress);
    const TXMLNode root = NewXMLNode(QStringLiteral("JOB"));
    root.SetAttribute(QStringLiteral("job_id"), job);
    const TXMLNode node = root.AddChild(QStringLiteral("status"));
    node.SetAttribute(QStringLiteral("global_work_amount"), status.GlobalWorkAmount);
    node.SetAttribute(QStringLiteral("global_completion_status"), status.GlobalCompletionStatus);
    node.SetAttribute(QStringLiteral("global_task_name"), status.GlobalTaskName);
    node.SetAttribute(QStringLiteral("local_work_amount"), status.LocalWorkAmount);
    node.SetAttribute(QStringLiteral("local_completion_status"), status.LocalCompletionStatus);
    node.SetAttribute(QStringLiteral("local_task_name"), status.LocalTaskName);
    return AExchange.Answer(root.XML(), progress);
}

TRefReply TRefServerCore::HandleJobFetch(const TRefRequest& ARequest, TExchange& AExchange)
{
    int job = 0;
    TRefReply refused;
    if (!AExchange.TakeJob(ARequest, job, refused))
        return refused;
    QByteArray body;
    // Only a finished job returns its stored body, which is sent as octet-stream when it starts
    // with the marker.
    switch (FJobs.Fetch(AExchange.SessionID, job, body)) {
    case TRefJobs::TFetch::Done:
        AExchange.Reply.Body = body;
        if (body.startsWith(CompressedPayloadMarker))
            AExchange.Reply.ContentType = "application/octet-stream";
        Log(AExchange.Line + QStringLiteral(" -> fetched"));
        return AExchange.Reply;
    case TRefJobs::TFetch::Running:
        return AExchange.FaultAnswer(rscJobRunning,
                                     QStringLiteral("Задание %1 ещё выполняется.").arg(job));
    case TRefJobs::TFetch::Cancelled:
        return AExchange.FaultAnswer(rscJobCancelled,
                                     QStringLiteral("Задание %1 отменено.").arg(job));
    case TRefJobs::TFetch::Unknown:
        // Unknown falls through to the not-found fault below the switch.
        break;
    }
    return AExchange.FaultAnswer(rscUnknownJob, QStringLiteral("Задание %1 не найдено.").arg(job));
}

TRefReply TRefServerCore::HandleMetadata(const TRefRequest& ARequest, TExchange& AExchange)
{
    // A missing provider_name gives an empty provider, which then fails the lookup unless a
    // provider is configured under that name.
    const QString provider = ARequest.Params.value(QStringLiteral("provider_name"));
    AExchange.Line += QStringLiteral(" provider=") + provider;
    TRefSession session;
    // The session is checked before the lookup, so without a session even a configured provider is
    // refused.
    if (!FSessions.Find(AExchange.SessionID, session))
        return AExchange.FaultAnswer(rscNoSession, QStringLiteral("Сессия не открыта."));
    QString metadata;
    // When a provider is configured, its metadata XML text is the whole answer body.
    if (FindMetadataAnswer(FConfig, provider, metadata))
        return AExchange.Answer(metadata, QStringLiteral("ok"));
    return AExchange.FaultAnswer(rscUnknownProvider,
                                 QStringLiteral("Поставщик данных '%1' не найден.").arg(provider));
}
