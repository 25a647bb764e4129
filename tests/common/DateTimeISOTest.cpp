/*
 * Tests the ISO text form of TDateTime in both directions. DateTimeToISO writes the date, the time
 * or both, depending on which parts are nonzero. ISOToDateTime picks a layout by the text's length
 * and raises on any other length. Table cases run under SCOPED_TRACE names, and two random round
 * trips check that whole milliseconds come back exactly and that other values round to the nearest
 * millisecond. Before the base date, the day is the integer part and the time of day is the
 * magnitude of the negative fraction.
 */
#include "common/DateTime.h"
#include "common/Exceptions.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace {

// For a negative date the time is subtracted, so the fraction's magnitude still holds the time of
// day: At(1899, 12, 29, 6) is -1 - 0.25 = -1.25.
TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMin = 0, int ASec = 0,
             int AMSec = 0)
{
    const TDateTime date = EncodeDate(AYear, AMonth, ADay);
    const TDateTime time = EncodeTime(AHour, AMin, ASec, AMSec);
    return date >= 0 ? date + time : date - time;
}

struct ToISOCase
{
    const char* Name;
    TDateTime Value;
    const char* Text;
};

// Midnight prints only the date, zero prints empty text, and a value whose date part is zero
// prints only the time. A value 1e-12 below midnight of the 17th rounds up to that midnight and
// prints as the date alone, rather than as the 16th at 24:00.
const ToISOCase ToISOCases[] = {
    {"MidnightGivesOnlyTheDate", At(2019, 5, 17), "2019-05-17"},
    {"DateAndTime", At(2019, 5, 17, 14, 3, 9, 250), "2019-05-17T14:03:09.250"},
    {"PureTimeOnTheBaseDate", 0.5, "12:00:00.000"},
    {"ZeroGivesEmptyText", 0.0, ""},
    {"OneMillisecondAfterMidnightIsNotMidnight", At(2019, 5, 17, 0, 0, 0, 1),
     "2019-05-17T00:00:00.001"},
    {"BaseDateWithOneMillisecond", EncodeTime(0, 0, 0, 1), "00:00:00.001"},
    {"FractionRoundingUpToMidnightGivesTheNextDate", At(2019, 5, 17) - 1e-12, "2019-05-17"},
    {"DateBeforeTheBaseKeepsItsTime", -1.25, "1899-12-29T06:00:00.000"},
    {"FirstYearIsWrittenWithFourDigits", At(1, 1, 1), "0001-01-01"},
    {"LastMillisecondOfTheRange", At(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59.999"},
};

struct FromISOCase
{
    const char* Name;
    const char* Text;
    TDateTime Value;
};

// Fraction digits are read as an integer count of milliseconds, so ".5" is 5 ms, not 500. Digits
// past the third are cut, not rounded, and neither the zone suffix nor the separator characters
// are checked.
const FromISOCase FromISOCases[] = {
    {"EmptyTextIsZero", "", 0.0},
    {"DateAloneIsMidnight", "2019-05-17", At(2019, 5, 17)},
    {"TimeAlone", "14:03:09.250", EncodeTime(14, 3, 9, 250)},
    {"DateAndTime", "2019-05-17T14:03:09.250", At(2019, 5, 17, 14, 3, 9, 250)},
    {"OneFractionDigitIsAnIntegerOfMilliseconds", "2019-05-17T14:03:09.5",
     At(2019, 5, 17, 14, 3, 9, 5)},
    {"TwoFractionDigits", "2019-05-17T14:03:09.25", At(2019, 5, 17, 14, 3, 9, 25)},
    {"ZoneSuffixIsIgnored", "2019-05-17T14:03:09.250+03:00", At(2019, 5, 17, 14, 3, 9, 250)},
    {"UtcSuffixIsIgnored", "2019-05-17T14:03:09.250Z", At(2019, 5, 17, 14, 3, 9, 250)},
    {"FinerFractionIsCutToMilliseconds", "2019-05-17T14:03:09.2509999",
     At(2019, 5, 17, 14, 3, 9, 250)},
    {"SeparatorsAreNotChecked", "2019/05/17 14-03-09,250", At(2019, 5, 17, 14, 3, 9, 250)},
    {"DateBeforeTheBaseKeepsItsTime", "1899-12-29T06:00:00.000", -1.25},
    {"BaseDateWithTime", "1899-12-30T12:00:00.000", 0.5},
};

struct BadISOCase
{
    const char* Name;
    const char* Text;
    bool ConvertError; // EConvertError rather than the general Exception
    const char* Message;
};

// A text whose length fits no layout raises the general Exception, naming the whole text. A text
// of valid length with bad components raises EConvertError from the date or time encoder, or from
// the integer reader when the fraction is not an integer ("2x5").
const BadISOCase BadISOCases[] = {
    {"TwentyCharactersWithoutFraction", "2019-05-17T14:03:09Z", false,
     "Can not convert string to TDateTime: 2019-05-17T14:03:09Z"},
    {"OneCharacter", "1", false, "Can not convert string to TDateTime: 1"},
    {"DateWithOneMoreCharacter", "2019-05-17T", false,
     "Can not convert string to TDateTime: 2019-05-17T"},
    {"TimeWithoutMilliseconds", "14:03:09", false, "Can not convert string to TDateTime: 14:03:09"},
    {"ThirtyCharacters", "2019-05-17T14:03:09.250+03:00Z", false,
     "Can not convert string to TDateTime: 2019-05-17T14:03:09.250+03:00Z"},
    {"MonthThirteen", "2019-13-17", true, "Invalid argument to date encode"},
    {"NoTwentyNinthOfFebruary", "2019-02-29T00:00:00.000", true, "Invalid argument to date encode"},
    {"LetterInTheMonthIsNoDigit", "2019-0a-17", true, "Invalid argument to date encode"},
    {"MinuteSixty", "12:60:00.000", true, "Invalid argument to time encode"},
    {"HourTwentyFour", "2019-05-17T24:00:00.000", true, "Invalid argument to time encode"},
    {"NegativeMilliseconds", "12:00:00.-01", true, "Invalid argument to time encode"},
    {"MillisecondsNotAnInteger", "12:00:00.abc", true, "'abc' is not a valid integer value"},
    {"FractionNotAnInteger", "2019-05-17T14:03:09.2x5", true, "'2x5' is not a valid integer value"},
};

} // namespace

TEST(DateTimeISOTest, FormatsDateAndTimeParts)
{
    for (const auto& c : ToISOCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DateTimeToISO(c.Value), QString::fromLatin1(c.Text));
    }
}

// The layout is chosen by length alone, so each table text's length selects date only, time only,
// or date and time, with an optional suffix.
TEST(DateTimeISOTest, ReadsEveryLayoutByLength)
{
    for (const auto& c : FromISOCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ISOToDateTime(QString::fromLatin1(c.Text)), c.Value);
    }
}

TEST(DateTimeISOTest, RejectsOtherLengthsAndComponentsOutOfRange)
{
    for (const auto& c : BadISOCases) {
        SCOPED_TRACE(c.Name);
        try {
            ISOToDateTime(QString::fromLatin1(c.Text));
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.ClassName(), c.ConvertError ? QStringLiteral("EConvertError")
                                                    : QStringLiteral("Exception"));
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
        }
    }
}

// Every value that counts whole milliseconds comes back exactly; dates before the base date too,
// whose time of day lies in the magnitude of a negative fraction.
TEST(DateTimeISOTest, RoundTripsToTheMillisecond)
{
    // Every tenth value uses day 0 (pure times) and every seventh a zero time (midnights), so both
    // special layouts are hit. Each value is built like At, with the fraction subtracted on
    // negative days.
    std::mt19937 random(20190517);
    const int firstDay = static_cast<int>(EncodeDate(1, 1, 1));
    const int lastDay = static_cast<int>(EncodeDate(9999, 12, 31));
    std::uniform_int_distribution<int> days(firstDay, lastDay);
    std::uniform_int_distribution<int> msecs(0, MSecsPerDay - 1);
    for (int i = 0; i < 20000; ++i) {
        const int day = i % 10 == 0 ? 0 : days(random);
        const int msec = i % 7 == 0 ? 0 : msecs(random);
        // msec / MSecsPerDay is exact enough that the writer and reader should recover the same
        // double; EXPECT_EQ demands bit equality.
        const double fraction = static_cast<double>(msec) / MSecsPerDay;
        const TDateTime value = day >= 0 ? day + fraction : day - fraction;
        const QString text = DateTimeToISO(value);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ISOToDateTime(text), value);
    }
}

// A value between milliseconds comes back as the nearest millisecond of the same moment.
TEST(DateTimeISOTest, RoundTripRoundsToTheNearestMillisecond)
{
    // Random real values from day 1 to the last date mostly fall between milliseconds.
    std::mt19937 random(43602);
    std::uniform_real_distribution<double> values(1.0, EncodeDate(9999, 12, 31));
    for (int i = 0; i < 5000; ++i) {
        const TDateTime value = values(random);
        const TDateTime back = ISOToDateTime(DateTimeToISO(value));
        int y1, m1, d1, h1, n1, s1, z1, y2, m2, d2, h2, n2, s2, z2;
        DecodeDate(value, y1, m1, d1);
        DecodeTime(value, h1, n1, s1, z1);
        DecodeDate(back, y2, m2, d2);
        DecodeTime(back, h2, n2, s2, z2);
        SCOPED_TRACE(DateTimeToISO(value).toStdString());
        // Comparing decoded components proves both values name the same millisecond. The
        // EXPECT_NEAR bound is half a millisecond in days, plus slack for floating error.
        EXPECT_EQ(std::tie(y1, m1, d1, h1, n1, s1, z1), std::tie(y2, m2, d2, h2, n2, s2, z2));
        EXPECT_NEAR(back, value, 0.5 / MSecsPerDay + 1e-9);
    }
}
