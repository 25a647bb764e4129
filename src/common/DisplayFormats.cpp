/*
 * Holds one process-wide TDisplayFormats in a function-local static, filled from the system locale
 * on first use, and formats dates, times and numbers with it. Readers get a reference to the
 * stored value, so SetDisplayFormats changes what every later call prints. Dates and times are
 * written through the C locale using the stored format strings. Numbers are printed plain by Qt,
 * then regrouped and given the stored separators.
 */
#include "common/DisplayFormats.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace {

TDisplayFormats SystemDisplayFormats()
{
    const QLocale locale = QLocale::system();
    TDisplayFormats formats;
    formats.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    formats.LongTimeFormat = locale.timeFormat(QLocale::LongFormat);
    // The date and time separators are fixed rather than taken from the locale.
    formats.DateSeparator = QLatin1Char('.');
    formats.TimeSeparator = QLatin1Char(':');
    const QString decimal = locale.decimalPoint();
    // A locale symbol that is not a single character falls back to "." for the decimal point and
    // to null, meaning no grouping, for thousands.
    formats.DecimalSeparator = decimal.size() == 1 ? decimal.at(0) : QLatin1Char('.');
    const QString group = locale.groupSeparator();
    formats.ThousandSeparator = group.size() == 1 ? group.at(0) : QChar();
    return formats;
}

TDisplayFormats& CurrentFormats()
{
    // The static is built from the system locale on the first call only.
    static TDisplayFormats formats = SystemDisplayFormats();
    return formats;
}

} // namespace

const TDisplayFormats& DisplayFormats()
{
    return CurrentFormats();
}

void SetDisplayFormats(const TDisplayFormats& AFormats)
{
    // References already returned by DisplayFormats see the new values.
    CurrentFormats() = AFormats;
}

TDisplayFormats FixedDisplayFormats()
{
    TDisplayFormats formats;
    formats.DateSeparator = QLatin1Char('.');
    formats.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    formats.TimeSeparator = QLatin1Char(':');
    formats.LongTimeFormat = QStringLiteral("hh:mm:ss");
    formats.DecimalSeparator = QLatin1Char('.');
    formats.ThousandSeparator = QLatin1Char(' ');
    return formats;
}

QString DateToDisplayText(const QDate& ADate)
{
    // The C locale keeps month and day names (if a format asks for them) independent of the
    // system language.
    return ADate.isValid() ? QLocale::c().toString(ADate, DisplayFormats().ShortDateFormat)
                           : QString();
}

QString TimeToDisplayText(const QTime& ATime)
{
    return ATime.isValid() ? QLocale::c().toString(ATime, DisplayFormats().LongTimeFormat)
                           : QString();
}

QString DateTimeToDisplayText(const QDateTime& ADateTime)
{
    if (!ADateTime.isValid())
        return QString();
    // Both halves use the formats in force at the time of the call.
    return DateToDisplayText(ADateTime.date()) + QLatin1Char(' ') +
           TimeToDisplayText(ADateTime.time());
}

QString FloatToDisplayText(double AValue, int ADecimals)
{
    const TDisplayFormats& formats = DisplayFormats();
    // 'f' in the C locale: digits, "-" and "." only, which are then replaced one by one.
    const QString plain = QString::number(AValue, 'f', qMax(0, ADecimals));
    const bool negative = plain.startsWith(QLatin1Char('-'));
    const QString digits = negative ? plain.mid(1) : plain;
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    const QString integral = point < 0 ? digits : digits.left(point);
    QString result;
    for (qsizetype i = 0; i < integral.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits from its position
        // to the end: "1234567" gets one before "2" and "5", giving "1 234 567".
        if (i > 0 && (integral.size() - i) % 3 == 0 && !formats.ThousandSeparator.isNull())
            result.append(formats.ThousandSeparator);
        result.append(integral.at(i));
    }
    if (point >= 0)
        result += formats.DecimalSeparator + digits.mid(point + 1);
    // "-0.00" reads as zero.
    const bool zero = std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
        return c == QLatin1Char('0') || c == QLatin1Char('.');
    });
    return negative && !zero ? QLatin1Char('-') + result : result;
}
