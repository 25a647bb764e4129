/*
 * Escapes control, line-separator and bidirectional characters in text before it reaches a
 * terminal or log, and writes error lines through that escaping. IsEscaped decides per UTF-16
 * unit, EscapeOf gives the replacement, and EscapeControlCharacters copies only when something
 * needs escaping.
 */
#include "common/SafeText.h"

#include <cstdio>

namespace {

bool IsEscaped(char16_t ACode, TControlEscape AMode)
{
    // In KeepLineBreaks mode, tab, CR and LF are exempted before the range test.
    if (AMode == TControlEscape::KeepLineBreaks &&
        (ACode == u'\t' || ACode == u'\r' || ACode == u'\n'))
        return false;
    return ACode < 0x20 || (ACode >= 0x7F && ACode <= 0x9F) || ACode == 0x200E || ACode == 0x200F ||
           ACode == 0x2028 || ACode == 0x2029 || (ACode >= 0x202A && ACode <= 0x202E) ||
           (ACode >= 0x2066 && ACode <= 0x2069);
}

QString EscapeOf(char16_t ACode)
{
    switch (ACode) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    const bool narrow = ACode < 0x80;
    const QString digits =
        QString::number(uint(ACode), 16).toUpper().rightJustified(narrow ? 2 : 4, QLatin1Char('0'));
    return (narrow ? QStringLiteral("\\x") : QStringLiteral("\\u")) + digits;
}

} // namespace

QString EscapeControlCharacters(QStringView AText, TControlEscape AMode)
{
    qsizetype first = 0;
    // Text with nothing to escape is returned as a plain copy.
    while (first < AText.size() && !IsEscaped(AText[first].unicode(), AMode))
        ++first;
    if (first == AText.size())
        return AText.toString();
    QString result = AText.left(first).toString();
    result.reserve(AText.size() + 8);
    for (qsizetype i = first; i < AText.size(); ++i) {
        const char16_t code = AText[i].unicode();
        if (IsEscaped(code, AMode))
            result += EscapeOf(code);
        else
            result += AText[i];
    }
    return result;
}

void WriteErrorLine(const QString& AText) noexcept
{
    // Converting and allocating can throw, and the catch keeps the noexcept promise.
    try {
        const QByteArray line =
            EscapeControlCharacters(AText, TControlEscape::KeepLineBreaks).toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Telling is all this does.
    }
}
