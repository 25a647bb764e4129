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
