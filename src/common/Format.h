#pragma once

// Format: a text with values put into its place holders, in the manner of the classic
// "Format(pattern, [values])" of the original platform, which the messages of this system are
// written for.
//
// A place holder is "%" [index ":"] ["-"] [width] ["." precision] type, where index picks the
// value (0-based; the following place holders continue after it), "-" justifies left within
// width, and width or precision may be "*" to take them from the next value (an integer). Types:
//   d  integer; precision = minimum number of digits (zero-padded)
//   u  as d, for a value that is not negative
//   x  integer in upper-case hexadecimal; precision = minimum number of digits
//   s  text (a QString, a character or a QByteArray as UTF-8); precision = maximum length
//   f  fixed point, precision decimals (default 2)
//   n  as f, with a blank between groups of thousands
//   e  scientific "d.dddE+ddd", precision significant digits (default 15)
//   g  the shorter of fixed and scientific, precision significant digits (default 15)
// "%%" stands for one "%". The decimal separator is ".". Type letters may be upper case.
//
// Raises EConvertError "Format '<pattern>' invalid or incompatible with argument" for a
// malformed place holder or a value of the wrong kind, and "No argument for format '<pattern>'"
// when a place holder has no value. Values left over are ignored. Stateless; any thread.

#include <QString>
#include <QVariantList>

QString Format(const QString& AFormat, const QVariantList& AArgs);
