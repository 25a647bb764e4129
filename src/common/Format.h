#pragma once

// Format: values put into a pattern's place holders, as the classic "Format(pattern, [values])"
// the system's messages are written for. A place holder is
// "%" [index ":"] ["-"] [width] ["." precision] type: index picks the value (0-based; later place
// holders continue after it), "-" justifies left, width or precision "*" takes the next value.
//   d  integer; precision = minimum number of digits (zero-padded)
//   u  as d, for a value that is not negative
//   x  integer in upper-case hexadecimal; precision = minimum number of digits
//   s  text (a QString, a character or a QByteArray as UTF-8); precision = maximum length
//   f  fixed point, precision decimals (default 2)
//   n  as f, with a blank between groups of thousands
//   e  scientific "d.dddE+ddd", precision significant digits (default 15)
//   g  the shorter of fixed and scientific, precision significant digits (default 15)
// "%%" is "%"; the decimal separator is "."; type letters may be upper case. Raises EConvertError
// for a malformed place holder, a value of the wrong kind or a missing value; extra values are
// ignored. Any thread.

#include <QString>
#include <QVariantList>

QString Format(const QString& AFormat, const QVariantList& AArgs);
