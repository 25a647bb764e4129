/*
 * Converts with QString's base-10 parsing and raises the shared EConvertError whenever Qt reports
 * failure, such as empty text or values out of range.
 */
#include "IntegerConversion.h"

#include "Exceptions.h"

void RaiseNotAnInteger(const QString& AText)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
}

int StrToInt(const QString& AText)
{
    bool ok = false;
    const int value = AText.toInt(&ok, 10);
    if (!ok)
        RaiseNotAnInteger(AText);
    return value;
}

qint64 StrToInt64(const QString& AText)
{
    bool ok = false;
    const qint64 value = AText.toLongLong(&ok, 10);
    if (!ok)
        RaiseNotAnInteger(AText);
    return value;
}
