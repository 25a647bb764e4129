#pragma once

// Decimal text to integers with the one message of the system for text that is not a number:
// EConvertError "'<text>' is not a valid integer value".

#include <QString>

// Raises that EConvertError for AText.
[[noreturn]] void RaiseNotAnInteger(const QString& AText);

// AText as a decimal integer (a sign and blanks around it allowed); the EConvertError above
// otherwise, also when the value does not fit.
int StrToInt(const QString& AText);
qint64 StrToInt64(const QString& AText);
