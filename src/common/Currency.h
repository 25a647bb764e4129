#pragma once

// TCurrency: the server's fixed-point amount with four decimals, as a 64-bit count of 1/10000, so
// versions and sums travel without rounding. Text form "42", "-0.5", "1.0001" (no trailing
// zeros); the reader also takes ",", "+" and blanks around, and raises EConvertError for more than
// four decimals, other text, or a value out of range.

#include <QString>
#include <QtGlobal>

struct TCurrency
{
    static constexpr qint64 Scale = 10000;

    qint64 Scaled = 0; // the amount times Scale

    static constexpr TCurrency FromInteger(qint64 AValue) { return TCurrency{AValue * Scale}; }
    friend bool operator==(TCurrency, TCurrency) = default;
};

QString CurrencyToText(TCurrency AValue);
TCurrency TextToCurrency(const QString& AText);
