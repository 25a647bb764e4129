#pragma once

// Outside text (a file name, a server's message) made safe for a terminal or a line-based log:
// every control character is shown escaped ("\n", "\r", "\t", "\x1B", "\u009B"), so that the text
// can neither begin a line of its own, nor move the cursor, colour the terminal or turn the
// direction of what follows. Escaped: C0 (U+0000..U+001F), DEL, C1 (U+0080..U+009F), the line and
// paragraph separators and the bidirectional controls (U+200E/F, U+202A..U+202E,
// U+2066..U+2069). A backslash stays as it is. Stateless, any thread.

#include <QString>
#include <QStringView>

enum class TControlEscape {
    All,           // names and single values: nothing is kept
    KeepLineBreaks // messages: their own line breaks ("\r", "\n") and tabs stay; names
                   // inside them are escaped with All where they are put in
};

QString EscapeControlCharacters(QStringView AText, TControlEscape AMode = TControlEscape::All);

// Writes AText and "\n" to standard error (KeepLineBreaks) and flushes.
// Never raises.
void WriteErrorLine(const QString& AText) noexcept;
