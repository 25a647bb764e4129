#pragma once

// Date-time helpers. A TDateTime counts local days since 1899-12-30, the fraction being the time
// of day; a negative value keeps the time in the fraction's magnitude (-1.25 is 1899-12-29 06:00).
// Stateless; any thread.

#include <QDateTime>

using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = HoursPerDay * 60;
constexpr int SecsPerDay = MinsPerDay * 60;
constexpr int MSecsPerDay = SecsPerDay * 1000;

// Raise EConvertError for a component out of range (year 1..9999).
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

// File times as the application server exchanges them: "YYYY-MM-DDTHH:MM:SS.ZZZ", the date
// alone at midnight, the time alone on 1899-12-30, empty for 0.
QString DateTimeToISO(TDateTime AValue);

// Reads such a text by position (finer fractions and zone suffixes dropped). Raises Exception for
// a length it does not know, EConvertError for a component out of range or bad milliseconds.
TDateTime ISOToDateTime(const QString& AText);
