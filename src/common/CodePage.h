#pragma once

// Text in a single-byte Windows code page, through the C library's iconv. The one use is the
// password digest: servers hold digests made over the password's bytes in the ANSI code page of
// the Windows systems they were set up with.

#include <QByteArray>
#include <QString>

// The code page of the password digest unless a setting names another.
inline const QString DefaultPasswordCodePage = QStringLiteral("WINDOWS-1251");

// AText in the code page ACodePage (an iconv name such as "WINDOWS-1251" or "CP1252"). False when
// AText holds a character that the code page lacks. Raises `Exception` when iconv does not know
// the code page.
bool EncodeInCodePage(const QString& AText, const QString& ACodePage, QByteArray& AResult);
