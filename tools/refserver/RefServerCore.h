#pragma once

// The operations of the reference server, independent of HTTP: one request in, one answer out.
//
// Operations ("method") and their answers (UTF-8 text unless compressed):
//   job_process   the task answered at once: the answer text, or an error form; a task
//                 configured for the background: "job started:<job>"
//                 A batch (root element "TASK", signed as a whole) runs its sub-task elements
//                 in order and answers <TASK> with one element per sub-task: the sub-task's
//                 answer with completed="true"; for the first that fails an element of its name
//                 with completed="false" and the error document in a CDATA child "errStr"; the
//                 ones after it are not run and come back as empty elements without
//                 "completed". Ignore marks on the batch element count for every sub-task.
//   job_start     the task always as a background job: <JOB job_id="<job>"/>
//   job_get_status <JOB job_id=".."><status global_work_amount=".." global_completion_status=".."
//                 global_task_name="PROVIDER.action" local_work_amount=".."
//                 local_completion_status=".." local_task_name=""/></JOB>
//                 (with status_form=array: the six values as array text); a job whose task
//                 has status_fault=N gets HTTP status N instead
//   job_cancel    <JOB job_id=".." ok="1"/>, ok="0" when there was nothing to cancel
//   job_fetch     the job's answer; error forms for an unknown, running or cancelled job
//   get_metadata  the metadata of "provider_name", of a data set or a [metadata] file
//                 (RefServerDataSet.h); an error form for an unknown one
// An unknown operation or a malformed session number gets HTTP status 400.
//
// An answer (of job_process or job_fetch) is compressed when the task asked for it with
// zip_result="1" and it is longer than the compression threshold. A hostile distribution
// (RefServerConfig.h) answers compare_files with a decompression bomb, or not at all.
//
// Thread-safe: the HTTP server calls Handle from several threads at once.

#include "RefServerConfig.h"
#include "RefServerJobs.h"
#include "RefServerLog.h"
#include "RefServerSessions.h"
#include "RefServerTaskTable.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>

struct TRefRequest
{
    QString FrontEnd; // empty: HTTP; otherwise named in the log line ("via=corba")
    QString Method;
    QString SessionID;             // as received; empty = 0
    QMap<QString, QString> Params; // the other form parameters
    bool TaskInBody = false;       // the task came as the (possibly compressed) body
    QByteArray Body;
};

struct TRefReply
{
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "text/plain; charset=utf-8";
    bool Hang = false; // never answer: hold the connection until the server stops
};

// The "TRUST_CODE" the server expects on a task: the MD5 digest (lower-case hexadecimal) of the
// UTF-8 bytes of the element's name followed by its attributes "action", "ID", "VERSION",
// "DOCUMENT_ID", "DOCUMENTCLASS_ID" and "ref_name". The server computes it on its own rather than
// with the client's TaskTrustCode (whose name it must not take: both link into the end-to-end
// tests), so that the check catches a client that signs wrongly.
QString RefServerTrustCode(const TXMLNode& ATask);

class TRefServerCore final
{
public:
    // ALog may be null (nothing is logged).
    TRefServerCore(TRefServerConfig AConfig, TRefTaskTable ATable,
                   std::shared_ptr<TRefServerLog> ALog);

    TRefReply Handle(const TRefRequest& ARequest);

    const TRefServerConfig& Config() const noexcept { return FConfig; }
    TRefSessions& Sessions() noexcept { return FSessions; }

private:
    struct TOutcome
    {
        QString TaskName;  // "PROVIDER.action", or empty when the task could not be read
        QString LogDetail; // the handler's addition to the log line
        QString Answer;
        QString LogText;
        QString Marks; // the task's ignore marks, for the log
        bool Zip = false;
        int BackgroundPolls = -1;
        int StatusFault = 0;
    };

    // The request methods and their handlers, as the task table holds the tasks' ones.
    struct TExchange;
    using TMethodHandler = TRefReply (TRefServerCore::*)(const TRefRequest&, TExchange&);
    static const QMap<QString, TMethodHandler>& MethodTable();
    // job_process and job_start: the task, answered at once or as a job.
    TRefReply HandleJobTask(const TRefRequest& ARequest, TExchange& AExchange);
    TRefReply HandleJobStatus(const TRefRequest& ARequest, TExchange& AExchange);
    TRefReply HandleJobCancel(const TRefRequest& ARequest, TExchange& AExchange);
    TRefReply HandleJobFetch(const TRefRequest& ARequest, TExchange& AExchange);
    TRefReply HandleMetadata(const TRefRequest& ARequest, TExchange& AExchange);

    TOutcome ProcessTask(qint64 ASessionID, const QString& ATaskText);
    // One task element (ABatch: the batch it belongs to, or null); its answer's root element.
    // Raises ERefServerFault.
    TXMLNode RunTask(qint64 ASessionID, const TXMLNode& ATask, const TXMLNode& ABatch,
                     TOutcome& AOutcome);
    // A batch: its sub-tasks in order until the first failure; the batch answer.
    TXMLNode RunBatch(qint64 ASessionID, const TXMLNode& ABatch, TOutcome& AOutcome);
    QByteArray AnswerBody(const TOutcome& AOutcome) const;
    void Log(const QString& ALine);

    const TRefServerConfig FConfig;
    const TRefTaskTable FTable;
    std::shared_ptr<TRefServerLog> FLog;
    TRefSessions FSessions;
    TRefJobs FJobs;
};
