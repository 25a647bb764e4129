/*
 * Implements Format in one pass over the pattern. Literal characters are copied as they are. Each
 * place holder is parsed into index, justification, width, precision and type, then takes one
 * value, which FormatInteger, FormatFloat or the text branch renders before width padding.
 * argIndex is the one shared cursor: every value taken, a "*" one included, moves it on, and an
 * "index:" resets it. Every error throws EConvertError with the whole pattern in its message.
 */
#include "common/Format.h"

#include "common/Exceptions.h"

#include <QByteArray>
#include <QChar>
#include <QMetaType>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void RaiseInvalid(const QString& AFormat)
{
    throw EConvertError(
        QStringLiteral("Format '%1' invalid or incompatible with argument").arg(AFormat));
}

[[noreturn]] void RaiseMissing(const QString& AFormat)
{
    throw EConvertError(QStringLiteral("No argument for format '%1'").arg(AFormat));
}

// These are the kinds accepted by d, u, x and "*". A char value is not among them; it is accepted
// only by s.
bool IsIntegerValue(const QVariant& AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// An integer value given to f, n, e or g raises; it is not converted.
bool IsFloatValue(const QVariant& AValue)
{
    return AValue.typeId() == QMetaType::Double || AValue.typeId() == QMetaType::Float;
}

// Digits of a magnitude, left-padded with zeros to AMinDigits.
QString PadDigits(QString ADigits, int AMinDigits)
{
    // For example, "FF" padded to 4 gives "00FF". Longer digits are never cut, and a precision of
    // -1 leaves them as they are.
    if (ADigits.size() < AMinDigits)
        ADigits.prepend(QString(AMinDigits - ADigits.size(), QLatin1Char('0')));
    return ADigits;
}

// d: signed decimal. u and x: a negative value shows its bit pattern (32 bits when it fits
// them), as the classic formatter does.
QString FormatInteger(const QVariant& AValue, QChar AType, int APrecision)
{
    const int typeId = AValue.typeId();
    const bool unsignedValue = typeId == QMetaType::UInt || typeId == QMetaType::ULong ||
                               typeId == QMetaType::ULongLong || typeId == QMetaType::UShort ||
                               typeId == QMetaType::UChar;
    quint64 magnitude = 0;
    bool negative = false;
    if (unsignedValue) {
        magnitude = AValue.toULongLong();
    } else {
        const qlonglong value = AValue.toLongLong();
        if (value >= 0)
            magnitude = static_cast<quint64>(value);
        else if (AType != QLatin1Char('d'))
            magnitude = value >= std::numeric_limits<qint32>::min() ? static_cast<quint32>(value)
                                                                    : static_cast<quint64>(value);
        else {
            negative = true;
            // The magnitude of the most negative value does not fit a signed number.
            magnitude = static_cast<quint64>(-(value + 1)) + 1;
        }
    }
    const QString digits = PadDigits(
        QString::number(magnitude, AType == QLatin1Char('x') ? 16 : 10).toUpper(), APrecision);
    return negative ? QLatin1Char('-') + digits : digits;
}

// Inserts blanks every three digits from the right of the integer part, leaving the sign and
// fraction as they are. For example, "-1234567.89" gives "-1 234 567.89".
QString GroupThousands(const QString& AFixed)
{
    const qsizetype point = AFixed.indexOf(QLatin1Char('.'));
    const qsizetype start = AFixed.startsWith(QLatin1Char('-')) ? 1 : 0;
    QString integral = AFixed.mid(start, (point < 0 ? AFixed.size() : point) - start);
    for (qsizetype i = integral.size() - 3; i > 0; i -= 3)
        integral.insert(i, QLatin1Char(' '));
    return AFixed.left(start) + integral + (point < 0 ? QString() : AFixed.mid(point));
}

// "1.5e-10" -> "1.5E-10", "1e+20" -> "1E20": the exponent without "+" and leading zeros.
QString GeneralExponent(const QString& AText)
{
    const qsizetype e = AText.indexOf(QLatin1Char('e'));
    if (e < 0)
        return AText;
    QString exponent = AText.mid(e + 1);
    QString sign;
    if (exponent.startsWith(QLatin1Char('-')))
        sign = QStringLiteral("-");
    exponent.remove(
        0, exponent.startsWith(QLatin1Char('-')) || exponent.startsWith(QLatin1Char('+')) ? 1 : 0);
    // One digit is always kept, so "e+00" becomes "E0".
    while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0')))
        exponent.remove(0, 1);
    return AText.left(e) + QLatin1Char('E') + sign + exponent;
}

QString FormatFloat(double AValue, QChar AType, int APrecision)
{
    // NaN and infinity are handled before the type switch, so every float type gives these same
    // texts.
    if (std::isnan(AValue))
        return QStringLiteral("NAN");
    if (std::isinf(AValue))
        return AValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    switch (AType.unicode()) {
    case 'f':
        return QString::number(AValue, 'f', APrecision < 0 ? 2 : APrecision);
    case 'n':
        return GroupThousands(QString::number(AValue, 'f', APrecision < 0 ? 2 : APrecision));
    case 'e': {
        // Precision counts significant digits, clamped to 1..18, so the 'e' form gets one decimal
        // fewer than that.
        const int digits = APrecision < 0 ? 15 : qBound(1, APrecision, 18);
        QString text = QString::number(AValue, 'e', digits - 1); // "1.2345e+03"
        const qsizetype e = text.indexOf(QLatin1Char('e'));
        QString exponent = text.mid(e + 2);
        // For example, 1234.5 with precision 5 becomes "1.2345e+03" and then "1.2345E+003". The
        // exponent is padded to at least three digits after its sign.
        return text.left(e) + QLatin1Char('E') + text.at(e + 1) + PadDigits(exponent, 3);
    }
    default: { // 'g'
        const int digits = APrecision < 0 ? 15 : qBound(1, APrecision, 18);
        return GeneralExponent(QString::number(AValue, 'g', digits));
    }
    }
}

} // namespace

QString Format(const QString& AFormat, const QVariantList& AArgs)
{
    QString result;
    qsizetype argIndex = 0;
    const qsizetype length = AFormat.size();
    qsizetype i = 0;

    auto nextArg = [&]() -> const QVariant& {
        if (argIndex >= AArgs.size())
            RaiseMissing(AFormat);
        return AArgs.at(argIndex++);
    };
    // A run of digits or "*" at i; -1 when there is neither.
    auto readNumber = [&]() -> int {
        if (i < length && AFormat.at(i) == QLatin1Char('*')) {
            ++i;
            const QVariant& value = nextArg();
            if (!IsIntegerValue(value))
                RaiseInvalid(AFormat);
            return static_cast<int>(value.toLongLong());
        }
        if (i >= length || !AFormat.at(i).isDigit())
            return -1;
        qint64 number = 0;
        while (i < length && AFormat.at(i).isDigit()) {
            number = number * 10 + AFormat.at(i).digitValue();
            // The check runs after each digit and the sum is kept in 64 bits, so the sum cannot
            // overflow before it raises.
            if (number > std::numeric_limits<int>::max())
                RaiseInvalid(AFormat);
            ++i;
        }
        return static_cast<int>(number);
    };

    while (i < length) {
        const QChar c = AFormat.at(i++);
        if (c != QLatin1Char('%')) {
            result += c;
            continue;
        }
        if (i < length && AFormat.at(i) == QLatin1Char('%')) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        // A number followed by ":" is the value index.
        int width = readNumber();
        if (i < length && AFormat.at(i) == QLatin1Char(':')) {
            if (width < 0)
                RaiseInvalid(AFormat);
            // An index past the last value is accepted here; nextArg raises when the value is
            // taken.
            argIndex = width;
            ++i;
            width = -1;
        }
        bool leftJustify = false;
        // The "-" is accepted only where no width has been read yet. So "%5-d" ends with "-" read
        // as the type and raises.
        if (width < 0 && i < length && AFormat.at(i) == QLatin1Char('-')) {
            leftJustify = true;
            ++i;
        }
        if (width < 0)
            width = readNumber();
        int precision = -1;
        if (i < length && AFormat.at(i) == QLatin1Char('.')) {
            ++i;
            // A "." must be followed by digits or "*". A negative "*" precision raises as well.
            precision = readNumber();
            if (precision < 0)
                RaiseInvalid(AFormat);
        }
        if (i >= length)
            RaiseInvalid(AFormat);
        const QChar type = AFormat.at(i++).toLower();
        // The formatted value is taken after any "*" values, so those come before it in the list.
        const QVariant& value = nextArg();

        QString text;
        switch (type.unicode()) {
        case 'd':
        case 'u':
        case 'x':
            if (!IsIntegerValue(value))
                RaiseInvalid(AFormat);
            text = FormatInteger(value, type, precision);
            break;
        case 's':
            if (value.typeId() == QMetaType::QString)
                text = value.toString();
            else if (value.typeId() == QMetaType::QChar || value.typeId() == QMetaType::Char)
                text = value.toString();
            else if (value.typeId() == QMetaType::QByteArray)
                text = QString::fromUtf8(value.toByteArray());
            else
                RaiseInvalid(AFormat);
            if (precision >= 0 && text.size() > precision)
                text.truncate(precision);
            break;
        case 'f':
        case 'n':
        case 'e':
        case 'g':
            if (!IsFloatValue(value))
                RaiseInvalid(AFormat);
            text = FormatFloat(value.toDouble(), type, precision);
            break;
        default:
            RaiseInvalid(AFormat);
        }
        // Blanks pad up to the width. A negative width, or text already wider, leaves the text as
        // it is; for example, "%-5s" with "ab" gives "ab   ".
        if (width > text.size()) {
            const QString padding(width - text.size(), QLatin1Char(' '));
            text = leftJustify ? text + padding : padding + text;
        }
        result += text;
    }
    return result;
}
