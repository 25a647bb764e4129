#pragma once

// Form parameters of an HTTP request and the texts they are encoded with. Stateless helpers and a
// plain value list: any thread, no sharing.

#include "common/DateTime.h"

#include <QString>
#include <QVariant>
#include <vector>

// One form parameter. Value is text, a 32- or 64-bit integer, a date-time (a QDateTime, or a QDate
// for midnight of that day) or null (an invalid or null QVariant).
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
    // Replaces the value of an existing name (keeping its place) or appends a new entry. The
    // array grows in steps of 8 entries.
    void SetValue(const QString& AName, const QVariant& AValue);
    bool IndexOf(const QString& AName, int& AIndex) const;
    // Raises Exception "List index out of bounds (N)" outside 0..Count()-1.
    const TfxHttpParam& Item(int AIndex) const;
    // SetValue for each entry of ASource in order.
    void AddParams(const TfxHttpParams& ASource);
    // The form text: name=value pairs joined with "&". Names are not escaped; a null value leaves
    // the name alone, without "="; a date-time value is written by FormatRequestDateTime and not
    // escaped; any other value is its ordinary text passed through UrlEscape.
    QString Encode() const;

    int Count() const { return FCount; }
    // The length of the array behind the list (a multiple of 8).
    int Capacity() const { return static_cast<int>(FParams.size()); }

private:
    std::vector<TfxHttpParam> FParams;
    int FCount = 0;
};

// Escapes blank and ASCII punctuation (0x20-0x2F, 0x3A-0x3F, 0x5B-0x60, 0x7B-0x7E) as "%XX" with
// upper-case digits; letters, digits, control characters, 0x7F and non-ASCII pass unchanged.
QString UrlEscape(const QString& AText);

// "YYYY-MM-DD" when the date part is positive, then "HH:MM:SS.ZZZ" when the time of day is
// positive, the two joined with "T". A value with neither (zero or negative) is written in full,
// "YYYY-MM-DDTHH:MM:SS.ZZZ", so that no value gives an empty text.
QString FormatRequestDateTime(TDateTime AValue);
