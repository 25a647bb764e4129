/*
 * Keeps an ini file in memory as loose preamble lines plus ordered sections of key and non-key
 * lines, so GetStrings gives back what SetStrings took in, apart from trimmed lines and dropped
 * blanks. The file constructor decodes UTF-8 and hands the text to SetStrings, which also records
 * the line break in use. UpdateFile writes GetStrings back. Every lookup goes through FindSection
 * and FindKey, which compare case-insensitively and take the first match, and writes change that
 * match or append. ReadInteger uses a strict parser for decimal and 32-bit hex.
 */
#include "platform/MemIniFile.h"

#include "common/Exceptions.h"

#include <QFile>
#include <QSaveFile>
#include <QStringView>
#include <algorithm>
#include <optional>

namespace {

constexpr QChar ByteOrderMark(0xFEFF);

bool SameName(QStringView A, QStringView B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Splits at LF, CRLF and CR alike.
QStringList SplitLines(const QString& AText)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // An empty stretch between breaks is still a line, so "a\n\nb" gives "a", "" and "b";
        // SetStrings skips the blank one.
        lines.append(AText.mid(start, i - start));
        // CRLF counts as one break: the LF is stepped over so it adds no empty line.
        if (c == QLatin1Char('\r') && i + 1 < AText.size() && AText.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Only text after the last break makes a final line, so "a\n" gives just "a".
    if (start < AText.size())
        lines.append(AText.mid(start));
    return lines;
}

int DigitValue(QChar AChar, int ABase)
{
    const char16_t c = AChar.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (ABase == 16 && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (ABase == 16 && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::optional<qint32> ParseInteger(QStringView AText)
{
    // Blanks are allowed around the whole text only; one after a sign or prefix reaches the digit
    // loop and fails it.
    QStringView text = AText.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(QLatin1Char('$'))) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    // The digits are checked here: QString's own conversion would accept blanks and signs.
    qint64 value = 0;
    for (const QChar c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        // Stopping above 0xFFFFFFFF keeps the next value * base + digit within qint64 and rules
        // out anything 32 bits cannot spell.
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (base == 16) {
        // Hex spells the 32 bits, as the ini readers of the platform always did: FFFFFFFF is -1.
        if (value < -0x7FFFFFFFLL - 1)
            return std::nullopt;
        // The 32-bit pattern is reinterpreted: "$FFFFFFFF" is 4294967295 and becomes -1, and "-$1"
        // is -1 directly.
        return static_cast<qint32>(static_cast<quint32>(value));
    }
    // Decimal must fit qint32 as written: "2147483648" fails, "-2147483648" passes.
    if (value < -0x80000000LL || value > 0x7FFFFFFFLL)
        return std::nullopt;
    return static_cast<qint32>(value);
}

} // namespace

TMemIniFile::TMemIniFile() = default;

TMemIniFile::TMemIniFile(const QString& AFileName) : FFileName(AFileName)
{
    QFile file(AFileName);
    // A missing file is no error: the object starts empty and UpdateFile may create the file
    // later.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot read the file \"%1\": %2").arg(AFileName, file.errorString()));
    const QByteArray content = file.readAll();
    SetStrings(QString::fromUtf8(content));
    // QString drops a leading byte order mark; it is written back as it was found.
    FByteOrderMark = content.startsWith("\xEF\xBB\xBF");
}

void TMemIniFile::Clear()
{
    FPreamble.clear();
    FSections.clear();
}

// Lines are trimmed and blank ones skipped. "[name]" opens a section; a later one of the same
// name continues it. Inside a section "key=value" splits at the first "=". Everything else (";"
// comments, text before the first section, lines without "=") is kept as it is and written back.
void TMemIniFile::SetStrings(const QString& AText)
{
    Clear();
    FByteOrderMark = AText.startsWith(ByteOrderMark);
    // CRLF wins when it occurs anywhere, CR only when no LF occurs at all, otherwise LF; a mixed
    // file is written back with one kind.
    FLineBreak = AText.contains(QLatin1String("\r\n"))
                     ? QStringLiteral("\r\n")
                     : (AText.contains(QLatin1Char('\r')) && !AText.contains(QLatin1Char('\n'))
                            ? QStringLiteral("\r")
                            : QStringLiteral("\n"));
    // Removing the mark first keeps it out of the first line, where it would stop a "[section]"
    // from being recognised.
    const QStringList lines = SplitLines(FByteOrderMark ? AText.mid(1) : AText);

    TSection* current = nullptr;
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() >= 2 && line.front() == QLatin1Char('[') &&
            line.back() == QLatin1Char(']')) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // A repeated header reopens the earlier section, so its lines merge into it and the
            // header is written once.
            current = FindSection(name);
            if (!current) {
                FSections.push_back(TSection{name, {}});
                current = &FSections.back();
            }
            continue;
        }
        if (!current) {
            FPreamble.push_back(line);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 also refuses a line starting with "=", which has no name and stays plain
        // text.
        const QString name = equals > 0 ? line.left(equals).trimmed() : QString();
        // A ";" line stays plain text even when it holds "=", so it never answers a key lookup.
        if (line.front() == QLatin1Char(';') || name.isEmpty())
            current->Lines.push_back(TLine{false, QString(), line});
        else
            current->Lines.push_back(TLine{true, name, line.mid(equals + 1).trimmed()});
    }
}

QString TMemIniFile::GetStrings() const
{
    QString text;
    if (FByteOrderMark)
        text += ByteOrderMark;
    for (const QString& line : FPreamble)
        text += line + FLineBreak;
    // One empty line separates the preamble from the first section, as one follows each section.
    if (!FPreamble.empty())
        text += FLineBreak;
    for (const TSection& section : FSections) {
        text += QLatin1Char('[') + section.Name + QLatin1Char(']') + FLineBreak;
        for (const TLine& line : section.Lines)
            text +=
                (line.IsKey ? line.Name + QLatin1Char('=') + line.Value : line.Value) + FLineBreak;
        text += FLineBreak;
    }
    return text;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& ASection) const
{
    const auto found = std::find_if(FSections.begin(), FSections.end(),
                                    [&](const TSection& s) { return SameName(s.Name, ASection); });
    return found == FSections.end() ? nullptr : &*found;
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& ASection)
{
    // The cast is sound because this overload runs only on a non-const object.
    return const_cast<TSection*>(std::as_const(*this).FindSection(ASection));
}

const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& ASection, const QString& AIdent)
{
    const auto found =
        std::find_if(ASection.Lines.begin(), ASection.Lines.end(),
                     [&](const TLine& line) { return line.IsKey && SameName(line.Name, AIdent); });
    return found == ASection.Lines.end() ? nullptr : &*found;
}

QString TMemIniFile::ReadString(const QString& ASection, const QString& AIdent,
                                const QString& ADefault) const
{
    const TSection* section = FindSection(ASection);
    const TLine* key = section ? FindKey(*section, AIdent) : nullptr;
    return key ? key->Value : ADefault;
}

qint32 TMemIniFile::ReadInteger(const QString& ASection, const QString& AIdent,
                                qint32 ADefault) const
{
    const TSection* section = FindSection(ASection);
    const TLine* key = section ? FindKey(*section, AIdent) : nullptr;
    if (!key)
        return ADefault;
    // A value that does not parse, such as "12abc" or "", gives ADefault just as a missing key
    // does.
    return ParseInteger(key->Value).value_or(ADefault);
}

bool TMemIniFile::ReadBool(const QString& ASection, const QString& AIdent, bool ADefault) const
{
    // ADefault passes through as 1 or 0, so a missing or non-numeric value returns it unchanged;
    // "2" and "-1" read as true.
    return ReadInteger(ASection, AIdent, ADefault ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const QString& ASection, const QString& AIdent, const QString& AValue)
{
    TSection* section = FindSection(ASection);
    if (!section) {
        // The section keeps the caller's spelling; later lookups find it in any case.
        FSections.push_back(TSection{ASection, {}});
        section = &FSections.back();
    }
    // The cast is sound because section points into this object's own mutable FSections.
    if (auto* key = const_cast<TLine*>(FindKey(*section, AIdent)))
        key->Value = AValue;
    else
        section->Lines.push_back(TLine{true, AIdent, AValue});
}

void TMemIniFile::WriteInteger(const QString& ASection, const QString& AIdent, qint32 AValue)
{
    WriteString(ASection, AIdent, QString::number(AValue));
}

void TMemIniFile::WriteBool(const QString& ASection, const QString& AIdent, bool AValue)
{
    WriteString(ASection, AIdent, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TMemIniFile::SectionExists(const QString& ASection) const
{
    return FindSection(ASection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& ASection, const QString& AIdent) const
{
    const TSection* section = FindSection(ASection);
    return section && FindKey(*section, AIdent);
}

QStringList TMemIniFile::ReadSection(const QString& ASection) const
{
    QStringList names;
    if (const TSection* section = FindSection(ASection))
        for (const TLine& line : section->Lines)
            if (line.IsKey)
                names.append(line.Name);
    return names;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const TSection& section : FSections)
        names.append(section.Name);
    return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString& ASection) const
{
    QStringList values;
    if (const TSection* section = FindSection(ASection))
        for (const TLine& line : section->Lines)
            if (line.IsKey)
                values.append(line.Name + QLatin1Char('=') + line.Value);
    return values;
}

void TMemIniFile::EraseSection(const QString& ASection)
{
    // Every section matching the name in any case is removed, with all its lines.
    std::erase_if(FSections, [&](const TSection& s) { return SameName(s.Name, ASection); });
}

void TMemIniFile::DeleteKey(const QString& ASection, const QString& AIdent)
{
    if (TSection* section = FindSection(ASection))
        std::erase_if(section->Lines,
                      [&](const TLine& line) { return line.IsKey && SameName(line.Name, AIdent); });
}

void TMemIniFile::UpdateFile() const
{
    if (FFileName.isEmpty())
        throw Exception(QStringLiteral("Cannot write the ini file: it has no file name"));
    // QSaveFile writes to a temporary file and replaces FFileName only on commit, so a failure
    // leaves the old file as it was.
    QSaveFile file(FFileName);
    const QByteArray content = GetStrings().toUtf8();
    // A short write throws before commit is reached, so partial content never replaces the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Exception(
            QStringLiteral("Cannot write the file \"%1\": %2").arg(FFileName, file.errorString()));
}
