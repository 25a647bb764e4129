#include "runtime/CommandLine.h"

namespace {

QStringList SwitchList;

const QChar NameValueSeparator = QLatin1Char(':');
const QChar QuoteChar = QLatin1Char('"');

bool SameText(const QString& AA, const QString& AB)
{
    return AA.compare(AB, Qt::CaseInsensitive) == 0;
}

// Index of the first entry whose name part equals AName, or -1.
qsizetype IndexOfName(const QString& AName)
{
    for (qsizetype i = 0; i < SwitchList.size(); ++i) {
        // A bare switch has no name part and never matches here.
        const QString& entry = SwitchList.at(i);
        const qsizetype separator = entry.indexOf(NameValueSeparator);
        if (separator >= 0 && SameText(entry.left(separator), AName))
            return i;
    }
    return -1;
}

// Index of the first entry equal to AEntry as a whole, or -1.
qsizetype IndexOfEntry(const QString& AEntry)
{
    for (qsizetype i = 0; i < SwitchList.size(); ++i) {
        if (SameText(SwitchList.at(i), AEntry))
            return i;
    }
    return -1;
}

bool NeedsQuotes(const QString& AEntry)
{
    for (const QChar ch : AEntry) {
        // Blanks and every control character below it, as well as the quote itself.
        if (ch.unicode() <= u' ' || ch == QuoteChar)
            return true;
    }
    return false;
}

QString Quoted(const QString& AEntry)
{
    QString inner = AEntry;
    inner.replace(QuoteChar, QStringLiteral("\"\""));
    return QuoteChar + inner + QuoteChar;
}

} // namespace

void ParseCommandLine(const QStringList& AArguments)
{
    SwitchList = AArguments;
}

void ParseCommandLine(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    ParseCommandLine(arguments);
}

QStringList GetSwitchList()
{
    return SwitchList;
}

bool HasSwitch(const QString& AName)
{
    return IndexOfName(AName) >= 0 || IndexOfEntry(AName) >= 0;
}

QString GetSwitchValue(const QString& AName, const QString& ADefault)
{
    if (!HasSwitch(AName))
        return ADefault;
    const qsizetype index = IndexOfName(AName);
    if (index < 0)
        return QString();
    const QString& entry = SwitchList.at(index);
    return entry.mid(entry.indexOf(NameValueSeparator) + 1);
}

void RemoveSwitch(const QString& AName)
{
    // Only a bare entry is removed. "/UPDATEMODE:1" has no bare form to delete and is kept: the
    // restart of the client must not fail over it.
    const qsizetype index = IndexOfEntry(AName);
    if (index >= 0)
        SwitchList.removeAt(index);
}

void RemoveSwitchOrValue(const QString& AName)
{
    qsizetype index = IndexOfEntry(AName);
    if (index < 0)
        index = IndexOfName(AName);
    if (index >= 0)
        SwitchList.removeAt(index);
}

QString GetCommandLineText()
{
    return GetCommandLineText(SwitchList);
}

QString GetCommandLineText(const QStringList& AArguments)
{
    QStringList parts;
    parts.reserve(AArguments.size());
    for (const QString& entry : AArguments)
        parts.append(NeedsQuotes(entry) ? Quoted(entry) : entry);
    return parts.join(QLatin1Char(' '));
}
