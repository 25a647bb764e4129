#pragma once

// TScriptedConnection: a server connection back-end that answers from a script, for the tests
// of the session, jobs, tasks and errors. It stands at the boundary the session owns (the real
// back-ends are tested against real servers elsewhere) and records every call in order.
//
// ProcessJob answers by the task's "action" attribute (the root element's name when there is
// none): the answers given for that key are used in order, the last one again and again. An
// answer starting with "!" is raised instead, as ENError with code -1 (or "!E_ABORT:" for the
// lost-connection code). Status answers come from a queue, the fetched answer from one value.
// Job operations may come from worker threads: everything is behind one lock.

#include "common/Exceptions.h"
#include "common/HResult.h"
#include "common/NError.h"
#include "common/XmlHelpers.h"
#include "server/NServerConnection.h"

#include <QMap>
#include <QStringList>
#include <QVariant>
#include <deque>
#include <functional>
#include <mutex>

class TScriptedConnection final : public INServerConnection
{
public:
    // Answers for the tasks with this "action" (or root name), in order.
    void Answer(const QString& AKey, const QStringList& AAnswers)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FAnswers[AKey] = AAnswers;
    }
    void Answer(const QString& AKey, const QString& AAnswer) { Answer(AKey, QStringList{AAnswer}); }
    // The statuses GetJobStatus returns, in order; a QVariant holding a QString starting with
    // "!" is raised as above.
    void QueueStatus(const QVariant& AStatus)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FStatuses.push_back(AStatus);
    }
    void SetFetchAnswer(const QString& AAnswer)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FFetchAnswer = AAnswer;
    }
    // Runs for every status call, on the worker's thread, before the answer is taken.
    void SetOnStatus(std::function<void(int)> AProc)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FOnStatus = std::move(AProc);
    }
    void SetDisconnectFailure(bool AValue) { FDisconnectFails = AValue; }
    // The value GetMetadata returns.
    void SetMetadata(const QVariant& AValue)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FMetadata = AValue;
    }

    QStringList Calls() const
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return FCalls;
    }
    // The tasks ProcessJob received, parsed.
    QList<TXMLNode> Tasks() const
    {
        const std::lock_guard<std::mutex> guard(FLock);
        QList<TXMLNode> result;
        for (const QString& text : FTaskTexts)
            result.append(LoadXMLNode(text));
        return result;
    }
    QStringList TaskTexts() const
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return FTaskTexts;
    }
    QList<bool> CompressionFlags() const
    {
        const std::lock_guard<std::mutex> guard(FLock);
        return FCompression;
    }

    // The status text in the server's XML form.
    static QString StatusXML(int AWork, int ADone, const QString& AName = QStringLiteral("step"))
    {
        return QStringLiteral("<JOB><status global_work_amount=\"%1\" "
                              "global_completion_status=\"%2\" global_task_name=\"%3\" "
                              "local_work_amount=\"0\" local_completion_status=\"0\" "
                              "local_task_name=\"\"/></JOB>")
            .arg(AWork)
            .arg(ADone)
            .arg(AName);
    }

    void GetConnectionMode(QString& AMode) override { AMode = QStringLiteral("SCRIPTED"); }
    void Connect(const QString& AUserName, bool ACertLogin) override
    {
        Record(QStringLiteral("Connect %1 %2").arg(AUserName).arg(ACertLogin));
    }
    void Disconnect() override
    {
        Record(QStringLiteral("Disconnect"));
        if (FDisconnectFails)
            throw Exception(QStringLiteral("disconnect failed"));
    }
    void SetSessionID(qint64 ASessionID) override
    {
        Record(QStringLiteral("SetSessionID %1").arg(ASessionID));
    }
    void PrepareLogout() override { Record(QStringLiteral("PrepareLogout")); }
    void ProcessJob(const QString& ATask, bool AClientCompression, QString& AData) override
    {
        const TXMLNode task = LoadXMLNode(ATask);
        QString key = task.Attribute(QStringLiteral("action")).toString();
        if (key.isEmpty())
            key = task.NodeName();
        QString answer;
        {
            const std::lock_guard<std::mutex> guard(FLock);
            FCalls.append(QStringLiteral("ProcessJob ") + key);
            FTaskTexts.append(ATask);
            FCompression.append(AClientCompression);
            QStringList& answers = FAnswers[key];
            if (answers.isEmpty())
                throw Exception(QStringLiteral("no scripted answer for ") + key);
            answer = answers.size() > 1 ? answers.takeFirst() : answers.first();
        }
        AData = Deliver(answer);
    }
    int StartJob(const QString&) override
    {
        Record(QStringLiteral("StartJob"));
        return -1;
    }
    bool CancelJob(int AJob_ID) override
    {
        Record(QStringLiteral("CancelJob %1").arg(AJob_ID));
        return true;
    }
    void GetJobStatus(int AJob_ID, QVariant& AStatus) override
    {
        std::function<void(int)> onStatus;
        {
            const std::lock_guard<std::mutex> guard(FLock);
            FCalls.append(QStringLiteral("GetJobStatus %1").arg(AJob_ID));
            onStatus = FOnStatus;
        }
        if (onStatus)
            onStatus(AJob_ID);
        QVariant status;
        {
            const std::lock_guard<std::mutex> guard(FLock);
            if (FStatuses.empty())
                throw Exception(QStringLiteral("no scripted status"));
            status = FStatuses.front();
            FStatuses.pop_front();
        }
        if (status.typeId() == QMetaType::QString)
            AStatus = Deliver(status.toString());
        else
            AStatus = status;
    }
    void FetchJob(int AJob_ID, QString& AData) override
    {
        QString answer;
        {
            const std::lock_guard<std::mutex> guard(FLock);
            FCalls.append(QStringLiteral("FetchJob %1").arg(AJob_ID));
            answer = FFetchAnswer;
        }
        AData = Deliver(answer);
    }
    void GetMetadata(const QString& AProviderName, QVariant& AData) override
    {
        Record(QStringLiteral("GetMetadata ") + AProviderName);
        const std::lock_guard<std::mutex> guard(FLock);
        AData = FMetadata;
    }

private:
    void Record(const QString& ACall)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FCalls.append(ACall);
    }
    static QString Deliver(const QString& AAnswer)
    {
        static const QString LostPrefix = QStringLiteral("!E_ABORT:");
        if (AAnswer.startsWith(LostPrefix))
            throw ENError(AAnswer.mid(LostPrefix.size()), E_ABORT);
        if (AAnswer.startsWith(QLatin1Char('!')))
            throw ENError(AAnswer.mid(1), -1);
        return AAnswer;
    }

    mutable std::mutex FLock;
    QMap<QString, QStringList> FAnswers;
    std::deque<QVariant> FStatuses;
    QString FFetchAnswer;
    QVariant FMetadata;
    std::function<void(int)> FOnStatus;
    bool FDisconnectFails = false;
    QStringList FCalls;
    QStringList FTaskTexts;
    QList<bool> FCompression;
};
