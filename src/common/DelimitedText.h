#pragma once

// The delimited text of a string list with the delimiter ";" and the quote '"', as the settings
// write path lists ("a;b", "\"C:\\My Folder\";d"): an entry ends at ";" or, outside double
// quotes, at a blank or control character; a quoted entry keeps its blanks and ";" (a doubled
// quote inside stands for one); blanks between entries are skipped, and a ";" at the very end
// adds an empty entry. Stateless, any thread.

#include <QString>
#include <QStringList>

QStringList SplitDelimitedText(const QString& AText);
