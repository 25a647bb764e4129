#pragma once

// The process-wide display formats: how dates, times and numbers are written for the user.
//
// Until the start-up fixes them (InitDisplayFormats, app/ProcessEnvironment.h) they follow the
// system locale. The start-up sets them once on the main thread before any other thread runs;
// afterwards they are only read, from any thread, and never follow later changes of the
// system settings. Raises nothing.

#include <QDate>
#include <QString>
#include <QTime>

struct TDisplayFormats
{
    // Qt date format of a short date, e.g. "dd.MM.yyyy".
    QString ShortDateFormat;
    // Qt time format of a time with seconds, e.g. "hh:mm:ss" (24-hour).
    QString LongTimeFormat;
    QChar DateSeparator;
    QChar TimeSeparator;
    QChar DecimalSeparator;
    // Groups of three integer digits are separated by it; a null QChar means no grouping.
    QChar ThousandSeparator;
};

// The formats in force.
const TDisplayFormats& DisplayFormats();
// Replaces them; start-up (and tests) only.
void SetDisplayFormats(const TDisplayFormats& AFormats);

// The fixed formats of this program: "dd.MM.yyyy", "hh:mm:ss", ".", ":", decimal "." and
// thousands " " (a blank).
TDisplayFormats FixedDisplayFormats();

// A date, a time, a date and time (date, blank, time) in the formats in force; an invalid value
// gives an empty text.
QString DateToDisplayText(const QDate& ADate);
QString TimeToDisplayText(const QTime& ATime);
QString DateTimeToDisplayText(const QDateTime& ADateTime);
// A number with ADecimals digits after the decimal separator (0: none) and grouped thousands,
// e.g. 1234567.891 with 2 decimals -> "1 234 567.89"; a minus sign for negative values.
QString FloatToDisplayText(double AValue, int ADecimals);
