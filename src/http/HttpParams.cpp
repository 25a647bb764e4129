/*
 * Keeps form parameters in a vector that grows in blocks of eight while FCount counts the used
 * slots, and turns them into a query string. SetValue and AddParams go through the
 * case-insensitive IndexOf, so a repeated name overwrites in place and keeps its first position.
 * Encode joins the entries in order, sending date values to FormatRequestDateTime and all others
 * to UrlEscape.
 */
#include "http/HttpParams.h"

#include "common/Exceptions.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace {

constexpr int GrowStep = 8;

bool IsEscaped(char16_t AChar)
{
    return (AChar >= 0x20 && AChar <= 0x2F) || (AChar >= 0x3A && AChar <= 0x3F) ||
           (AChar >= 0x5B && AChar <= 0x60) || (AChar >= 0x7B && AChar <= 0x7E);
}

bool IsDateTimeValue(const QVariant& AValue)
{
    const int type = AValue.typeId();
    return type == QMetaType::QDateTime || type == QMetaType::QDate;
}

TDateTime DateTimeValue(const QVariant& AValue)
{
    // A QDate is taken as the start of that day in local time before conversion.
    if (AValue.typeId() == QMetaType::QDate)
        return QDateTimeToDateTime(AValue.toDate().startOfDay());
    return QDateTimeToDateTime(AValue.toDateTime());
}

QString TwoDigits(int AValue)
{
    // Pads to at least two digits; a wider value such as 123 is kept whole, not cut.
    return QString::number(AValue).rightJustified(2, QLatin1Char('0'));
}

} // namespace

void TfxHttpParams::Clear()
{
    FParams.clear();
    FCount = 0;
}

void TfxHttpParams::SetValue(const QString& AName, const QVariant& AValue)
{
    int index = 0;
    // Names match without regard to case, so setting "ID" after "id" replaces the value but keeps
    // the first spelling.
    if (IndexOf(AName, index)) {
        FParams[index].Value = AValue;
        return;
    }
    // The vector is full exactly when FCount is a multiple of eight: at FCount 8 it grows from 8
    // to 16 slots, and the slots past FCount hold empty entries.
    if (FCount % GrowStep == 0)
        FParams.resize(static_cast<std::size_t>(FCount + GrowStep));
    FParams[FCount] = TfxHttpParam{AName, AValue};
    ++FCount;
}

bool TfxHttpParams::IndexOf(const QString& AName, int& AIndex) const
{
    for (int i = 0; i < FCount; ++i) {
        if (FParams[i].Name.compare(AName, Qt::CaseInsensitive) == 0) {
            AIndex = i;
            return true;
        }
    }
    // On a miss AIndex is always set to -1, never left as passed in.
    AIndex = -1;
    return false;
}

const TfxHttpParam& TfxHttpParams::Item(int AIndex) const
{
    // Checked against FCount, not the vector size, because the slots beyond FCount are padding
    // from growth.
    if (AIndex < 0 || AIndex >= FCount)
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
    return FParams[AIndex];
}

void TfxHttpParams::AddParams(const TfxHttpParams& ASource)
{
    for (int i = 0; i < ASource.FCount; ++i)
        SetValue(ASource.FParams[i].Name, ASource.FParams[i].Value);
}

QString TfxHttpParams::Encode() const
{
    QString result;
    for (int i = 0; i < FCount; ++i) {
        const TfxHttpParam& param = FParams[i];
        if (!param.Name.isEmpty()) {
            if (!result.isEmpty())
                result += QLatin1Char('&');
            result += param.Name;
        }
        // A null value writes only the name: a=1, b null and c "x y" give "a=1&b&c=x%20y".
        if (param.Value.isNull())
            continue;
        result += QLatin1Char('=');
        if (IsDateTimeValue(param.Value))
            result += FormatRequestDateTime(DateTimeValue(param.Value));
        else
            result += UrlEscape(param.Value.toString());
    }
    return result;
}

QString UrlEscape(const QString& AText)
{
    static const char HexDigits[] = "0123456789ABCDEF";
    // Most values (numbers, names) need no escape: they are handed back without a copy.
    const auto first = std::find_if(AText.cbegin(), AText.cend(),
                                    [](QChar AChar) { return IsEscaped(AChar.unicode()); });
    if (first == AText.cend())
        return AText;
    QString result;
    // Each escaped character becomes three, so this covers the worst case.
    result.reserve(AText.size() * 3);
    for (const QChar c : AText) {
        const char16_t code = c.unicode();
        if (IsEscaped(code)) {
            result += QLatin1Char('%');
            // Every escaped code is at most 0x7E, so the high nibble is 2 to 7 and stays inside
            // the table.
            result += QLatin1Char(HexDigits[code >> 4]);
            result += QLatin1Char(HexDigits[code & 0x0F]);
        } else {
            result += c;
        }
    }
    return result;
}

QString FormatRequestDateTime(TDateTime AValue)
{
    // The whole part is the date and the fraction the time; only positive parts count, so 0 and
    // negative values fall to the full form.
    const double datePart = std::trunc(AValue);
    const bool hasDate = datePart > 0;
    const bool hasTime = AValue - datePart > 0;
    // A whole number prints only the date, a value between 0 and 1 only the time, and a value with
    // neither part both.
    const bool full = !hasDate && !hasTime;

    int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
    DecodeDate(AValue, year, month, day);
    DecodeTime(AValue, hour, min, sec, msec);

    QString result;
    if (hasDate || full)
        result = QString::number(year).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') +
                 TwoDigits(month) + QLatin1Char('-') + TwoDigits(day);
    if (hasTime || full) {
        if (!result.isEmpty())
            result += QLatin1Char('T');
        result += TwoDigits(hour) + QLatin1Char(':') + TwoDigits(min) + QLatin1Char(':') +
                  TwoDigits(sec) + QLatin1Char('.') +
                  QString::number(msec).rightJustified(3, QLatin1Char('0'));
    }
    return result;
}
