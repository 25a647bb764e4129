#pragma once

// TCurrency: the server's fixed-point amount, four decimal places, held as the amount times 10000
// in a signed 64-bit integer (so that versions and sums travel without rounding).
//
// Text form, both ways: an optional "-", the integral digits, and, when the amount has a
// fraction, "." and its digits without trailing zeros ("42", "-0.5", "1.0001"). The reader also
// takes "," as the decimal separator, a leading "+", surrounding blanks and up to four fractional
// digits; anything else, more than four fractional digits included, raises EConvertError
// "'%s' is not a valid floating point value", and a value outside the range raises
// EConvertError "'%s' is out of the currency range".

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
