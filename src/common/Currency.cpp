/*
 * Converts TCurrency amounts to and from text by working on the unsigned magnitude of the scaled
 * count, so the most negative value is handled like any other. Writing splits the magnitude into
 * whole units and a four-digit remainder with its trailing zeros dropped. Reading parses the sign,
 * integral digits and fraction digits by hand. It records range overflow apart from syntax, so
 * malformed text raises "not a valid" before any range error.
 */
#include "common/Currency.h"

#include "common/Exceptions.h"

#include <limits>

QString CurrencyToText(TCurrency AValue)
{
    // The magnitude as unsigned, so that the smallest value has one too.
    const bool negative = AValue.Scaled < 0;
    const quint64 magnitude =
        negative ? quint64(0) - quint64(AValue.Scaled) : quint64(AValue.Scaled);
    QString text = QString::number(magnitude / TCurrency::Scale);
    quint64 fraction = magnitude % TCurrency::Scale;
    if (fraction != 0) {
        // The remainder is padded to four digits before the zeros are trimmed, so 1 gives "0001"
        // and 5000 gives "5"; Scaled -5000 thus reads "-0.5".
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

TCurrency TextToCurrency(const QString& AText)
{
    const auto invalid = [&AText] {
        return EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(AText));
    };
    const QString text = AText.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('-') || text[at] == QLatin1Char('+'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    // Accumulated as a magnitude up to 2^63, the smallest negative value included.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 integral = 0;
    int integralDigits = 0;
    bool outOfRange = false;
    for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 128; ++at) {
        ++integralDigits;
        integral = integral * 10 + quint64(text[at].unicode() - '0');
        // limit / Scale is 922337203685477 for either sign, so integral * 10 + digit cannot
        // overflow before this check catches it.
        if (integral > limit / TCurrency::Scale)
            outOfRange = true;
        if (outOfRange)
            integral = 0; // keeps reading for the syntax check without overflowing
    }
    quint64 fraction = 0;
    int fractionDigits = 0;
    if (at < text.size() && (text[at] == QLatin1Char('.') || text[at] == QLatin1Char(','))) {
        for (++at; at < text.size() && text[at].isDigit() && text[at].unicode() < 128; ++at) {
            // A fifth fraction digit is refused even when it is zero: "1.00000" is invalid.
            if (++fractionDigits > 4)
                throw invalid();
            fraction = fraction * 10 + quint64(text[at].unicode() - '0');
        }
    }
    // This refuses trailing text and a sign or separator without digits ("-", "."), while "5." and
    // ".5" pass.
    if (at != text.size() || integralDigits + fractionDigits == 0)
        throw invalid();
    // The fraction is scaled to four places: "1.5" reads fraction 5 and becomes 5000.
    for (int i = fractionDigits; i < 4; ++i)
        fraction *= 10;
    // limit + 1 forces the range error for text whose integral part already overflowed.
    const quint64 magnitude = outOfRange ? limit + 1 : integral * TCurrency::Scale + fraction;
    if (magnitude > limit)
        throw EConvertError(QStringLiteral("'%1' is out of the currency range").arg(AText));
    // Negating in unsigned arithmetic yields -2^63 without signed overflow.
    return TCurrency{negative ? qint64(quint64(0) - magnitude) : qint64(magnitude)};
}
