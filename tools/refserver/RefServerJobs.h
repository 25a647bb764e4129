#pragma once

// Background jobs of the reference server. A job holds the answer its task already produced and
// gives it out only after a configured number of status polls: with N polls, polls 1 to N-1
// report it incomplete and poll N reports it complete (N = 0 behaves as N = 1). A cancelled job
// reports complete at the next poll and its fetch answers the cancellation error. A fetched job is
// gone. A job may carry an HTTP error status that refuses every status poll of it (the server's
// fault switch for a failing status call). Job numbers count up from 1. Thread-safe.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <mutex>

struct TRefJobStatus
{
    int GlobalWorkAmount = 0;
    int GlobalCompletionStatus = 0;
    QString GlobalTaskName;
    int LocalWorkAmount = 0;
    int LocalCompletionStatus = 0;
    QString LocalTaskName;
};

class TRefJobs final
{
public:
    enum class TFetch { Done, Unknown, Running, Cancelled };

    // A new job of session ASessionID whose answer body (already compressed when allowed) is
    // AAnswer; AStatusFault (0 = none) is the HTTP status its status polls are refused with.
    // Returns its number.
    int Add(qint64 ASessionID, const QString& ATaskName, int APolls, const QByteArray& AAnswer,
            int AStatusFault = 0);
    // The HTTP status refusing the job's status polls; 0 when there is none or no such job.
    int StatusFault(qint64 ASessionID, int AJobID) const;
    // One status poll; false when the session has no such job.
    bool Poll(qint64 ASessionID, int AJobID, TRefJobStatus& AStatus);
    // True when the job existed, was not complete and is now cancelled.
    bool Cancel(qint64 ASessionID, int AJobID);
    // The answer of a complete job, which is removed; Running and Cancelled tell why there is none
    // (a cancelled job is removed too).
    TFetch Fetch(qint64 ASessionID, int AJobID, QByteArray& AAnswer);

private:
    struct TJob
    {
        qint64 SessionID = 0;
        QString TaskName;
        int WorkAmount = 1;
        int Completed = 0;
        bool Cancelled = false;
        int StatusFault = 0;
        QByteArray Answer;
    };

    mutable std::mutex FLock;
    int FLastID = 0;
    QMap<int, TJob> FJobs;
};
