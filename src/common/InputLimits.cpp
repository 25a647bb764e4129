/*
 * Keeps the process-wide limits in one mutex-guarded instance. Readers get a copy and writers
 * replace the whole struct, so no half update is seen.
 */
#include "common/InputLimits.h"

#include <mutex>

namespace {

std::mutex LimitsLock;
TInputLimits Limits;

} // namespace

TInputLimits InputLimits()
{
    const std::lock_guard<std::mutex> guard(LimitsLock);
    return Limits;
}

void SetInputLimits(const TInputLimits& ALimits)
{
    const std::lock_guard<std::mutex> guard(LimitsLock);
    Limits = ALimits;
}

QString LimitExceededMessage(const QString& AWhat, qint64 ALimit, const QString& AUnit)
{
    return QStringLiteral("%1 exceeds the limit of %2 %3.").arg(AWhat).arg(ALimit).arg(AUnit);
}
