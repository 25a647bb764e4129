#include "common/DateTime.h"

#include "common/Exceptions.h"

#include <cmath>

namespace {

const QDate& BaseDate()
{
    static const QDate base(1899, 12, 30);
    return base;
}

// The value as whole days from the base date and milliseconds into that day.
void SplitValue(TDateTime AValue, qint64& ADays, int& AMSecs)
{
    const double whole = std::trunc(AValue);
    qint64 msecs = std::llround(std::fabs(AValue - whole) * MSecsPerDay);
    ADays = static_cast<qint64>(whole);
    if (msecs >= MSecsPerDay) {
        // The fraction rounded up to a whole day: that is midnight of the next day away from
        // the base date.
        msecs -= MSecsPerDay;
        ADays += AValue < 0 ? -1 : 1;
    }
    AMSecs = static_cast<int>(msecs);
}

TDateTime JoinValue(qint64 ADays, int AMSecs)
{
    const double fraction = static_cast<double>(AMSecs) / MSecsPerDay;
    return ADays >= 0 ? static_cast<double>(ADays) + fraction
                      : static_cast<double>(ADays) - fraction;
}

} // namespace

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AValue)
{
    if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1)
        return false;
    const QDate date(AYear, AMonth, ADay);
    if (!date.isValid())
        return false;
    AValue = static_cast<double>(BaseDate().daysTo(date));
    return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& AValue)
{
    if (AHour < 0 || AHour >= HoursPerDay || AMin < 0 || AMin >= 60 || ASec < 0 || ASec >= 60 ||
        AMSec < 0 || AMSec >= 1000)
        return false;
    const int msecs = ((AHour * 60 + AMin) * 60 + ASec) * 1000 + AMSec;
    AValue = static_cast<double>(msecs) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay)
{
    TDateTime value = 0;
    if (!TryEncodeDate(AYear, AMonth, ADay, value))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return value;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec)
{
    TDateTime value = 0;
    if (!TryEncodeTime(AHour, AMin, ASec, AMSec, value))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return value;
}

void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay)
{
    qint64 days = 0;
    int msecs = 0;
    SplitValue(AValue, days, msecs);
    BaseDate().addDays(days).getDate(&AYear, &AMonth, &ADay);
}

void DecodeTime(TDateTime AValue, int& AHour, int& AMin, int& ASec, int& AMSec)
{
    qint64 days = 0;
    int msecs = 0;
    SplitValue(AValue, days, msecs);
    AHour = msecs / 3600000;
    AMin = msecs / 60000 % 60;
    ASec = msecs / 1000 % 60;
    AMSec = msecs % 1000;
}

QDateTime DateTimeToQDateTime(TDateTime AValue)
{
    qint64 days = 0;
    int msecs = 0;
    SplitValue(AValue, days, msecs);
    return QDateTime(BaseDate().addDays(days), QTime::fromMSecsSinceStartOfDay(msecs),
                     Qt::LocalTime);
}

TDateTime QDateTimeToDateTime(const QDateTime& AValue)
{
    const QDateTime local = AValue.toLocalTime();
    return JoinValue(BaseDate().daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

TDateTime Now()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}
