#include "common/DateTime.h"

#include "common/Exceptions.h"
#include "common/IntegerConversion.h"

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

namespace {

const QString& MidnightText()
{
    static const QString text = QStringLiteral("00:00:00.000");
    return text;
}

// The number written by ACount characters from AFrom, each taken as a digit by its code.
// Non-digits give values that the range checks of EncodeDate/EncodeTime then refuse.
int PositionalNumber(const QString& AText, qsizetype AFrom, int ACount)
{
    int result = 0;
    for (int i = 0; i < ACount; ++i)
        result = result * 10 + (AText.at(AFrom + i).unicode() - u'0');
    return result;
}

TDateTime ISODate(const QString& AText)
{
    return EncodeDate(PositionalNumber(AText, 0, 4), PositionalNumber(AText, 5, 2),
                      PositionalNumber(AText, 8, 2));
}

// The time part starting at AFrom, "HH:MM:SS." followed by the millisecond digits.
TDateTime ISOTime(const QString& AText, qsizetype AFrom)
{
    return EncodeTime(PositionalNumber(AText, AFrom, 2), PositionalNumber(AText, AFrom + 3, 2),
                      PositionalNumber(AText, AFrom + 6, 2), StrToInt(AText.mid(AFrom + 9)));
}

} // namespace

QString DateTimeToISO(TDateTime AValue)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(AValue, year, month, day);
    DecodeTime(AValue, hour, minute, second, msec);
    const QString date = QString::asprintf("%.4d-%.2d-%.2d", year, month, day);
    const QString time = QString::asprintf("%.2d:%.2d:%.2d.%.3d", hour, minute, second, msec);
    if (date != QLatin1String("1899-12-30"))
        return time == MidnightText() ? date : date + u'T' + time;
    return time == MidnightText() ? QString() : time;
}

// By length: 0, 10 (date), 12 (time, milliseconds from position 9), 21-23 (date and time,
// milliseconds from position 20), 24-29 (cut to 23). Separator positions are skipped whatever they
// hold and digits are not checked: a bad one shows as a component out of range.
TDateTime ISOToDateTime(const QString& AText)
{
    const qsizetype length = AText.size();
    if (length == 0)
        return 0;
    if (length == 10)
        return ISODate(AText);
    if (length == 12)
        return ISOTime(AText, 0);
    if (length >= 21 && length <= 29) {
        const QString text = AText.left(23);
        // The time of day is added away from the base date, so that a date before 1899-12-30
        // keeps its time in the magnitude of the fraction as DecodeTime reads it.
        const TDateTime date = ISODate(text);
        const TDateTime time = ISOTime(text, 11);
        return date >= 0 ? date + time : date - time;
    }
    throw Exception(QStringLiteral("Can not convert string to TDateTime: %1").arg(AText));
}
