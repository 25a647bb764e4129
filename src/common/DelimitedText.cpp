/*
 * Splits a ";"-separated, optionally quoted text into a list in one forward scan, sharing its
 * position with a blank-skipping helper.
 */
#include "common/DelimitedText.h"

namespace {

bool IsBlankOrControl(QChar AChar)
{
    // Code 0 is left out so that the main loop can treat a NUL as the end of the text.
    return AChar.unicode() >= 1 && AChar.unicode() <= u' ';
}

} // namespace

QStringList SplitDelimitedText(const QString& AText)
{
    const QChar delimiter = QLatin1Char(';');
    const QChar quote = QLatin1Char('"');
    QStringList result;
    const qsizetype size = AText.size();
    qsizetype pos = 0;
    auto skipBlanks = [&] {
        while (pos < size && IsBlankOrControl(AText.at(pos)))
            ++pos;
    };
    skipBlanks();
    // Anything after a NUL character is ignored.
    while (pos < size && AText.at(pos) != QChar(0)) {
        QString entry;
        if (AText.at(pos) == quote) {
            ++pos;
            while (pos < size) {
                if (AText.at(pos) == quote) {
                    // A doubled quote adds one quote to the entry; a single quote closes it.
                    if (pos + 1 < size && AText.at(pos + 1) == quote) {
                        entry += quote;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                // An unterminated quote takes everything up to the end of the text.
                entry += AText.at(pos++);
            }
        } else {
            const qsizetype start = pos;
            while (pos < size && AText.at(pos).unicode() > u' ' && AText.at(pos) != delimiter)
                ++pos;
            entry = AText.mid(start, pos - start);
        }
        result.append(entry);
        skipBlanks();
        if (pos < size && AText.at(pos) == delimiter) {
            // Only a ";" as the very last character adds an empty entry: "a;" gives "a" and "",
            // while "a; " gives just "a".
            if (pos + 1 >= size)
                result.append(QString());
            ++pos;
            skipBlanks();
        }
    }
    return result;
}
