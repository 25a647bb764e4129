#pragma once

// TNServerJobStatus: one status report of a background job on the application server. A job
// counts as finished when globalCompletionStatus >= globalWorkAmount.

#include <QString>

struct TNServerJobStatus
{
    int globalWorkAmount = 0;
    int globalCompletionStatus = 0;
    QString globalTaskName;
    int localWorkAmount = 0;
    int localCompletionStatus = 0;
    QString localTaskName;

    bool Finished() const noexcept { return globalCompletionStatus >= globalWorkAmount; }
    friend bool operator==(const TNServerJobStatus&, const TNServerJobStatus&) = default;
};
