#pragma once

// The one set of date-time helpers of the system. A TDateTime counts days since 1899-12-30 in
// local time, the fraction being the time of day. A negative value keeps its date in the whole
// part and the time of day in the magnitude of the fraction (-1.25 is 1899-12-29 06:00).
// Everything here is stateless and may run on any thread.

#include <QDateTime>

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = HoursPerDay * 60;
constexpr int SecsPerDay = MinsPerDay * 60;
constexpr int MSecsPerDay = SecsPerDay * 1000;

// Raise EConvertError ("Invalid argument to date encode" / "... time encode") for a component
// out of range: a year outside 1..9999, a month of 13, a minute of 60, milliseconds over 999.
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AValue);
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& AValue);

// Split a value into its parts; the time of day is rounded to the nearest millisecond.
void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime AValue, int& AHour, int& AMin, int& ASec, int& AMSec);

// Conversions to and from Qt's local date-time.
QDateTime DateTimeToQDateTime(TDateTime AValue);
TDateTime QDateTimeToDateTime(const QDateTime& AValue);

// The current local date and time.
TDateTime Now();

// The ISO-like text in which file times travel to and from the application server:
// "YYYY-MM-DDTHH:MM:SS.ZZZ"; only the date when the time is midnight, only the time when the date
// is the base date 1899-12-30, empty text for 0.
QString DateTimeToISO(TDateTime AValue);

// The value of such a text, read by position according to its length: 0 (0), 10 (date), 12
// (time, milliseconds from position 9), 21 to 23 (date and time, milliseconds from position 20)
// or 24 to 29 characters (cut to 23, which drops finer fractions and zone suffixes). The
// separator positions are skipped whatever they hold and the other characters are taken as
// digits without a check; a component out of range then raises EConvertError.
// Raises Exception "Can not convert string to TDateTime: <text>" for any other length, and
// EConvertError when the millisecond part is not an integer.
TDateTime ISOToDateTime(const QString& AText);
