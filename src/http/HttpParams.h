#pragma once

// Form parameters of an HTTP request and their encoding. Plain values; any thread.

#include "common/DateTime.h"

#include <QString>
#include <QVariant>
#include <vector>

// Value: text, a 32/64-bit integer, a QDateTime or QDate, or null.
struct TfxHttpParam
{
    QString Name;
    QVariant Value;
};

// An ordered list of form parameters with names unique without regard to case.
class TfxHttpParams
{
public:
    void Clear();
    // Replaces the value of an existing name in place, or appends.
    void SetValue(const QString& AName, const QVariant& AValue);
    bool IndexOf(const QString& AName, int& AIndex) const;
    // Raises Exception outside 0..Count()-1.
    const TfxHttpParam& Item(int AIndex) const;
    // SetValue for each entry of ASource in order.
    void AddParams(const TfxHttpParams& ASource);
    // "name=value" joined with "&": names and date-times (FormatRequestDateTime) unescaped,
    // other values through UrlEscape, a null value as the bare name.
    QString Encode() const;

    int Count() const { return FCount; }
    // Grows in steps of 8.
    int Capacity() const { return static_cast<int>(FParams.size()); }

private:
    std::vector<TfxHttpParam> FParams;
    int FCount = 0;
};

// Escapes blank and ASCII punctuation (0x20-0x2F, 0x3A-0x3F, 0x5B-0x60, 0x7B-0x7E) as "%XX" with
// upper-case digits; letters, digits, control characters, 0x7F and non-ASCII pass unchanged.
QString UrlEscape(const QString& AText);

// "YYYY-MM-DD" and/or "HH:MM:SS.ZZZ" (joined with "T") for the positive parts; a value with
// neither is written in full, so the text is never empty.
QString FormatRequestDateTime(TDateTime AValue);
