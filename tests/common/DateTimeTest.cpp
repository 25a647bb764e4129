/*
 * Tests decoding, encoding and conversion of TDateTime, a count of days from 1899-12-30 whose
 * fraction is the time of day. The decode cases cover negative values, where the time comes from
 * the fraction's magnitude, as well as rounding to the nearest millisecond. The encoders reject
 * out-of-range components with EConvertError. Conversions to and from a local QDateTime keep
 * millisecond precision, including before the base date.
 */
#include "common/DateTime.h"
#include "common/Exceptions.h"

#include <gtest/gtest.h>

namespace {

struct DateCase
{
    const char* Name;
    TDateTime Value;
    int Year, Month, Day, Hour, Min, Sec, MSec;
};

// 50589250 ms is 14*3600000 + 3*60000 + 9*1000 + 250, that is 14:03:09.250. A value 1e-12 below
// 43602 decodes as midnight of 2019-05-17, not as the day before.
const DateCase DateCases[] = {
    {"BaseDate", 0.0, 1899, 12, 30, 0, 0, 0, 0},
    {"NoonOfBaseDate", 0.5, 1899, 12, 30, 12, 0, 0, 0},
    {"DayBeforeBaseAtSixKeepsTimeInFraction", -1.25, 1899, 12, 29, 6, 0, 0, 0},
    {"ModernDate", 43602.0, 2019, 5, 17, 0, 0, 0, 0},
    {"MillisecondsRoundToNearest", 43602.0 + 50589250.0 / MSecsPerDay, 2019, 5, 17, 14, 3, 9, 250},
    {"FractionJustBelowMidnightRollsOver", 43602.0 - 1e-12, 2019, 5, 17, 0, 0, 0, 0},
};

} // namespace

TEST(DateTimeTest, DecodesDateAndTimeParts)
{
    for (const auto& c : DateCases) {
        SCOPED_TRACE(c.Name);
        int y, m, d, h, n, s, z;
        DecodeDate(c.Value, y, m, d);
        DecodeTime(c.Value, h, n, s, z);
        EXPECT_EQ(y, c.Year);
        EXPECT_EQ(m, c.Month);
        EXPECT_EQ(d, c.Day);
        EXPECT_EQ(h, c.Hour);
        EXPECT_EQ(n, c.Min);
        EXPECT_EQ(s, c.Sec);
        EXPECT_EQ(z, c.MSec);
    }
}

// Year 0, a February 29 in a non-leap year, minute 60, hour 24 and 1000 ms are each rejected; only
// the month case has its message checked.
TEST(DateTimeTest, EncodeRejectsComponentsOutOfRange)
{
    EXPECT_DOUBLE_EQ(EncodeDate(2019, 5, 17), 43602.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeDate(2019, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(2019, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(23, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    try {
        EncodeDate(2019, 13, 1);
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid argument to date encode"));
    }
}

TEST(DateTimeTest, RoundTripsThroughQDateTimeToTheMillisecond)
{
    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime);
    const TDateTime value = QDateTimeToDateTime(local);
    EXPECT_EQ(DateTimeToQDateTime(value), local);
    const QDateTime beforeBase(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime);
    EXPECT_DOUBLE_EQ(QDateTimeToDateTime(beforeBase), -1.25);
    EXPECT_EQ(DateTimeToQDateTime(-1.25), beforeBase);
}

// Now is bracketed by two readings of the system clock, with one millisecond of slack on each side
// for the millisecond conversion.
TEST(DateTimeTest, NowIsTheCurrentLocalTime)
{
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const QDateTime now = DateTimeToQDateTime(Now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, QDateTime::currentDateTime().addMSecs(1));
}
