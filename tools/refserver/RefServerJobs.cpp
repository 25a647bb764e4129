/*
 * Keeps the jobs of all sessions in one map guarded by a single mutex, numbered upward from 1.
 * Every call checks that the job belongs to the asking session, so another session's number
 * behaves as unknown. Add stores an already produced answer, Poll advances progress, Cancel marks
 * the job, and Fetch hands out the answer and removes it.
 */
#include "RefServerJobs.h"

#include <algorithm>

int TRefJobs::Add(qint64 ASessionID, const QString& ATaskName, int APolls,
                  const QByteArray& AAnswer, int AStatusFault)
{
    const std::lock_guard<std::mutex> guard(FLock);
    TJob job;
    job.SessionID = ASessionID;
    job.TaskName = ATaskName;
    // Polls of 0 or less count as 1, so the first poll completes the job.
    job.WorkAmount = std::max(APolls, 1);
    job.StatusFault = AStatusFault;
    job.Answer = AAnswer;
    FJobs.insert(++FLastID, job);
    return FLastID;
}

int TRefJobs::StatusFault(qint64 ASessionID, int AJobID) const
{
    const std::lock_guard<std::mutex> guard(FLock);
    const auto it = FJobs.constFind(AJobID);
    return it == FJobs.constEnd() || it->SessionID != ASessionID ? 0 : it->StatusFault;
}

bool TRefJobs::Poll(qint64 ASessionID, int AJobID, TRefJobStatus& AStatus)
{
    const std::lock_guard<std::mutex> guard(FLock);
    const auto it = FJobs.find(AJobID);
    if (it == FJobs.end() || it->SessionID != ASessionID)
        return false;
    // With 3 polls, successive polls report 1, 2 and 3 of 3 and then stay at 3; a cancelled job
    // jumps straight to complete.
    it->Completed = it->Cancelled ? it->WorkAmount : std::min(it->Completed + 1, it->WorkAmount);
    AStatus = TRefJobStatus{it->WorkAmount, it->Completed, it->TaskName,
                            it->WorkAmount, it->Completed, QString()};
    return true;
}

bool TRefJobs::Cancel(qint64 ASessionID, int AJobID)
{
    const std::lock_guard<std::mutex> guard(FLock);
    const auto it = FJobs.find(AJobID);
    if (it == FJobs.end() || it->SessionID != ASessionID || it->Cancelled ||
        it->Completed >= it->WorkAmount)
        return false;
    it->Cancelled = true;
    return true;
}

TRefJobs::TFetch TRefJobs::Fetch(qint64 ASessionID, int AJobID, QByteArray& AAnswer)
{
    const std::lock_guard<std::mutex> guard(FLock);
    const auto it = FJobs.find(AJobID);
    if (it == FJobs.end() || it->SessionID != ASessionID)
        return TFetch::Unknown;
    if (it->Cancelled) {
        FJobs.erase(it);
        return TFetch::Cancelled;
    }
    if (it->Completed < it->WorkAmount)
        return TFetch::Running;
    AAnswer = it->Answer;
    FJobs.erase(it);
    return TFetch::Done;
}
