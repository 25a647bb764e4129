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
    QByteArray payload(CompressedPayloadMarker, CompressedPayloadMarkerSize);
    payload.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x00", 10);
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray output(1 << 16, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 left = AInflatedSize;;) {
        const qint64 count = qMin<qint64>(left, zeros.size());
        left -= count;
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
    const quint32 trailer[2] = {quint32(crc), quint32(AInflatedSize)};
    for (const quint32 value : trailer)
        for (int shift = 0; shift < 32; shift += 8)
            payload.append(char((value >> shift) & 0xFF));
    return payload;
}

const QString BatchName = QStringLiteral("TASK");

QString FaultLogText(const TRefFault& AFault)
{
    return QStringLiteral("%1 code=%2").arg(AFault.Form).arg(AFault.Code);
}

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
    return AParent.WrapNative(AParent.Native().append_copy(AChild.Native()));
}

bool ParseJobID(const TRefRequest& ARequest, int& AJobID)
{
    bool ok = false;
    AJobID = ARequest.Params.value(QStringLiteral("job_id")).toInt(&ok);
    return ok;
}

} // namespace

QString RefServerTrustCode(const TXMLNode& ATask)
{
    QString text = ATask.NodeName();
    for (const char* name :
         {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
        text += ATask.Attribute(QString::fromLatin1(name)).toString();
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

TRefServerCore::TRefServerCore(TRefServerConfig AConfig, TRefTaskTable ATable,
                               std::shared_ptr<TRefServerLog> ALog)
    : FConfig(std::move(AConfig)), FTable(std::move(ATable)), FLog(std::move(ALog)),
      FSessions(FConfig.Users, FConfig.PasswordCodePage, FConfig.SessionsFile)
{}

void TRefServerCore::Log(const QString& ALine)
{
    if (FLog)
        FLog->Write(ALine);
}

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
        if (!ABatch) {
            AOutcome.BackgroundPolls = config->BackgroundPolls;
            AOutcome.StatusFault = config->StatusFault;
        }
        // The client marks the element it resends: the batch, for a failed sub-task.
        if (config->Fault && !FaultIgnoredByMarks(*config->Fault, ATask) &&
            !(ABatch && FaultIgnoredByMarks(*config->Fault, ABatch)))
            throw ERefServerFault(*config->Fault);
    }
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
    if (!ABatch)
        AOutcome.LogDetail = context.LogDetail;
    if (config) {
        AddMessages(answer, QStringLiteral("WARNINGS"), QStringLiteral("WARNING"),
                    config->Warnings);
        AddMessages(answer, QStringLiteral("HINTS"), QStringLiteral("HINT"), config->Hints);
    }
    return answer;
}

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
            result.SetAttribute(QStringLiteral("completed"), QStringLiteral("true"));
            outcomes << QStringLiteral("ok");
        } catch (const ERefServerFault& E) {
            const TXMLNode result = answer.AddChild(task.NodeName());
            result.SetAttribute(QStringLiteral("completed"), QStringLiteral("false"));
            SetChildCData(result, QStringLiteral("errStr"), FaultDocument(E.Fault()));
            outcomes << FaultLogText(E.Fault());
            failed = true;
        }
    }
    AOutcome.TaskName = ABatch.NodeName() + u'[' + names.join(u',') + u']';
    AOutcome.LogText = outcomes.join(u',');
    return answer;
}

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
        outcome.Zip = task.Attribute(QStringLiteral("zip_result")).toString() == u"1";
        outcome.Marks = IgnoreMarksText(task);
        if (task.NodeName() == BatchName) {
            outcome.Answer = RunBatch(ASessionID, task, outcome).XML();
            return outcome;
        }
        outcome.TaskName =
            task.NodeName() + u'.' + task.Attribute(QStringLiteral("action")).toString();
        outcome.Answer = RunTask(ASessionID, task, TXMLNode(), outcome).XML();
        outcome.LogText = QStringLiteral("ok");
    } catch (const ERefServerFault& E) {
        outcome.Answer = FaultAnswer(E.Fault());
        outcome.LogText = FaultLogText(E.Fault());
    }
    return outcome;
}

QByteArray TRefServerCore::AnswerBody(const TOutcome& AOutcome) const
{
    QByteArray body = AOutcome.Answer.toUtf8();
    if (AOutcome.Zip)
        CompressPayload(body);
    return body;
}

TRefReply TRefServerCore::Handle(const TRefRequest& ARequest)
{
    TRefReply reply;
    bool ok = true;
    const qint64 sessionID = ARequest.SessionID.isEmpty() ? 0 : ARequest.SessionID.toLongLong(&ok);
    const QString method = ARequest.FrontEnd.isEmpty()
                               ? ARequest.Method
                               : ARequest.Method + QStringLiteral(" via=") + ARequest.FrontEnd;
    QString line = method + QStringLiteral(" session=") + QString::number(sessionID);
    const auto fail = [&](int AStatus, const QString& AText) {
        reply.Status = AStatus;
        reply.Body = AText.toUtf8();
        Log(line + QStringLiteral(" -> http %1 %2").arg(AStatus).arg(AText));
        return reply;
    };
    const auto answer = [&](const QString& AText, const QString& ALogText) {
        reply.Body = AText.toUtf8();
        Log(line + QStringLiteral(" -> ") + ALogText);
        return reply;
    };
    const auto faultAnswer = [&](int ACode, const QString& AMessage) {
        TRefFault fault;
        fault.Code = ACode;
        fault.Message = AMessage;
        return answer(FaultAnswer(fault), FaultLogText(fault));
    };
    if (!ok) {
        line = method + QStringLiteral(" session=?");
        return fail(400, QStringLiteral("Malformed session number"));
    }

    if (ARequest.Method == u"job_process" || ARequest.Method == u"job_start") {
        QByteArray taskBytes = ARequest.TaskInBody
                                   ? ARequest.Body
                                   : ARequest.Params.value(QStringLiteral("task")).toUtf8();
        try {
            DecompressPayload(taskBytes);
        } catch (const Exception& E) {
            return fail(400, QStringLiteral("Unreadable compressed task: ") + E.Message());
        }
        TOutcome outcome = ProcessTask(sessionID, QString::fromUtf8(taskBytes));
        line += QStringLiteral(" task=") +
                (outcome.TaskName.isEmpty() ? QStringLiteral("?") : outcome.TaskName);
        if (!outcome.LogDetail.isEmpty())
            line += u' ' + outcome.LogDetail;
        if (!outcome.Marks.isEmpty())
            line += QStringLiteral(" ignore=") + outcome.Marks;
        const bool start = ARequest.Method == u"job_start";
        if (start || outcome.BackgroundPolls >= 0) {
            const int job =
                FJobs.Add(sessionID, outcome.TaskName, std::max(outcome.BackgroundPolls, 0),
                          AnswerBody(outcome), outcome.StatusFault);
            line += QStringLiteral(" job=%1 (%2)").arg(job).arg(outcome.LogText);
            return start ? answer(QStringLiteral("<JOB job_id=\"%1\"/>").arg(job),
                                  QStringLiteral("started"))
                         : answer(QStringLiteral("job started:%1").arg(job),
                                  QStringLiteral("started"));
        }
        const TRefHostile hostile = FConfig.Distribution.Hostile;
        if (outcome.TaskName == QLatin1String("CLIENTUPDATE.compare_files") &&
            (hostile == TRefHostile::Bomb || hostile == TRefHostile::Silent)) {
            Log(line + QStringLiteral(" -> hostile"));
            if (hostile == TRefHostile::Silent) {
                reply.Hang = true;
                return reply;
            }
            reply.Body = BombPayload(FConfig.Distribution.HostileSize);
            reply.ContentType = "application/octet-stream";
            return reply;
        }
        reply.Body = AnswerBody(outcome);
        if (reply.Body.startsWith(CompressedPayloadMarker))
            reply.ContentType = "application/octet-stream";
        Log(line + QStringLiteral(" -> ") + outcome.LogText +
            (reply.ContentType == "application/octet-stream" ? QStringLiteral(" (compressed)")
                                                             : QString()));
        return reply;
    }

    if (ARequest.Method == u"job_get_status" || ARequest.Method == u"job_cancel" ||
        ARequest.Method == u"job_fetch") {
        int job = 0;
        if (!ParseJobID(ARequest, job))
            return fail(400, QStringLiteral("Malformed job number"));
        line += QStringLiteral(" job=%1").arg(job);
        if (ARequest.Method == u"job_cancel") {
            const bool cancelled = FJobs.Cancel(sessionID, job);
            return answer(
                QStringLiteral("<JOB job_id=\"%1\" ok=\"%2\"/>").arg(job).arg(cancelled ? 1 : 0),
                cancelled ? QStringLiteral("cancelled") : QStringLiteral("not cancelled"));
        }
        if (ARequest.Method == u"job_get_status") {
            if (const int fault = FJobs.StatusFault(sessionID, job))
                return fail(fault, QStringLiteral("Status poll refused by the server's fault "
                                                  "switch"));
            TRefJobStatus status;
            if (!FJobs.Poll(sessionID, job, status))
                return faultAnswer(rscUnknownJob,
                                   QStringLiteral("Задание %1 не найдено.").arg(job));
            const QString progress = QStringLiteral("%1/%2")
                                         .arg(status.GlobalCompletionStatus)
                                         .arg(status.GlobalWorkAmount);
            if (FConfig.StatusAsArray)
                return answer(VariantArrayToText(QVariantList{
                                  status.GlobalWorkAmount, status.GlobalCompletionStatus,
                                  status.GlobalTaskName, status.LocalWorkAmount,
                                  status.LocalCompletionStatus, status.LocalTaskName}),
                              progress);
            const TXMLNode root = NewXMLNode(QStringLiteral("JOB"));
            root.SetAttribute(QStringLiteral("job_id"), job);
            const TXMLNode node = root.AddChild(QStringLiteral("status"));
            node.SetAttribute(QStringLiteral("global_work_amount"), status.GlobalWorkAmount);
            node.SetAttribute(QStringLiteral("global_completion_status"),
                              status.GlobalCompletionStatus);
            node.SetAttribute(QStringLiteral("global_task_name"), status.GlobalTaskName);
            node.SetAttribute(QStringLiteral("local_work_amount"), status.LocalWorkAmount);
            node.SetAttribute(QStringLiteral("local_completion_status"),
                              status.LocalCompletionStatus);
            node.SetAttribute(QStringLiteral("local_task_name"), status.LocalTaskName);
            return answer(root.XML(), progress);
        }
        QByteArray body;
        switch (FJobs.Fetch(sessionID, job, body)) {
        case TRefJobs::TFetch::Done:
            reply.Body = body;
            if (body.startsWith(CompressedPayloadMarker))
                reply.ContentType = "application/octet-stream";
            Log(line + QStringLiteral(" -> fetched"));
            return reply;
        case TRefJobs::TFetch::Running:
            return faultAnswer(rscJobRunning,
                               QStringLiteral("Задание %1 ещё выполняется.").arg(job));
        case TRefJobs::TFetch::Cancelled:
            return faultAnswer(rscJobCancelled, QStringLiteral("Задание %1 отменено.").arg(job));
        case TRefJobs::TFetch::Unknown:
            break;
        }
        return faultAnswer(rscUnknownJob, QStringLiteral("Задание %1 не найдено.").arg(job));
    }

    if (ARequest.Method == u"get_metadata") {
        const QString provider = ARequest.Params.value(QStringLiteral("provider_name"));
        line += QStringLiteral(" provider=") + provider;
        TRefSession session;
        if (!FSessions.Find(sessionID, session))
            return faultAnswer(rscNoSession, QStringLiteral("Сессия не открыта."));
        QString metadata;
        if (FindMetadataAnswer(FConfig, provider, metadata))
            return answer(metadata, QStringLiteral("ok"));
        return faultAnswer(rscUnknownProvider,
                           QStringLiteral("Поставщик данных '%1' не найден.").arg(provider));
    }

    return fail(400, QStringLiteral("Unknown method"));
}
