#pragma once

// The process-wide formats of dates, times and numbers shown to the user: the system locale's
// until the start-up sets them once, before other threads run; then read-only from any thread.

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

// "dd.MM.yyyy", "hh:mm:ss", decimal "." and thousands " ".
TDisplayFormats FixedDisplayFormats();

// In the formats in force; empty for an invalid value.
QString DateToDisplayText(const QDate& ADate);
QString TimeToDisplayText(const QTime& ATime);
QString DateTimeToDisplayText(const QDateTime& ADateTime);
// Grouped thousands and ADecimals decimals: 1234567.891, 2 -> "1 234 567.89".
QString FloatToDisplayText(double AValue, int ADecimals);
