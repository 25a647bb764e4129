#pragma once

// An ini file held in memory.
//
// Text is UTF-8 (a leading byte order mark is accepted and written back); lines end in LF, CRLF
// or CR, and the file is written back with the ending it was read with (LF for new content).
// Parsing: every line is trimmed; blank lines are skipped; "[name]" opens a section (the name
// trimmed); "key=value" inside a section is a key, split at the first "=", key and value trimmed;
// the value is not unquoted. Lines starting with ";" are comments: never read as keys, but kept
// in place and written back, as are lines that are neither (text before the first section, a
// section line without "="). A section that appears twice is one section with the lines of both.
// Section and key names compare without regard to letter case (Unicode case folding); the first
// key of a name is the one read and written. Order is kept: sections and keys come out in the
// order they were read or added.
//
// Nothing touches the disk except the constructor that takes a file name (it reads the file when
// it exists) and `UpdateFile`. Not thread-safe; one thread at a time.

#include <QString>
#include <QStringList>
#include <vector>

class TMemIniFile final
{
public:
    // Not bound to any file; `UpdateFile` raises until a file name is given.
    TMemIniFile();
    // Bound to AFileName; reads it when it exists. Raises `Exception` when it exists but cannot
    // be read.
    explicit TMemIniFile(const QString& AFileName);

    const QString& FileName() const noexcept { return FFileName; }
    void SetFileName(const QString& AFileName) { FFileName = AFileName; }

    // Drops all content.
    void Clear();
    // Replaces the content with AText parsed as described above.
    void SetStrings(const QString& AText);
    // The content as ini text: each section as "[name]", its lines, then an empty line.
    QString GetStrings() const;

    QString ReadString(const QString& ASection, const QString& AIdent,
                       const QString& ADefault) const;
    // Decimal, "$hex" or "0xhex" within 32 bits (hex up to FFFFFFFF, read as two's complement);
    // ADefault for anything else.
    qint32 ReadInteger(const QString& ASection, const QString& AIdent, qint32 ADefault) const;
    // ReadInteger(...) != 0, so "1" is true and "0" false; other text yields ADefault.
    bool ReadBool(const QString& ASection, const QString& AIdent, bool ADefault) const;

    // Sets the first key of that name, or appends the key (and the section when missing).
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue);
    void WriteInteger(const QString& ASection, const QString& AIdent, qint32 AValue);
    // Writes "1" or "0".
    void WriteBool(const QString& ASection, const QString& AIdent, bool AValue);

    bool SectionExists(const QString& ASection) const;
    bool ValueExists(const QString& ASection, const QString& AIdent) const;
    // Key names of the section, in order (empty when there is no such section).
    QStringList ReadSection(const QString& ASection) const;
    QStringList ReadSections() const;
    // "Name=Value" for every key of the section, in order.
    QStringList ReadSectionValues(const QString& ASection) const;

    void EraseSection(const QString& ASection);
    // Removes every key of that name from the section.
    void DeleteKey(const QString& ASection, const QString& AIdent);

    // Writes the content to FileName() atomically (a new file renamed over the old one, which
    // keeps its permissions). Raises `Exception` when there is no file name or the write fails.
    void UpdateFile() const;

private:
    struct TLine
    {
        bool IsKey = false;
        QString Name;  // key name, when IsKey
        QString Value; // key value, when IsKey; the whole text otherwise
    };
    struct TSection
    {
        QString Name;
        std::vector<TLine> Lines;
    };

    const TSection* FindSection(const QString& ASection) const;
    TSection* FindSection(const QString& ASection);
    static const TLine* FindKey(const TSection& ASection, const QString& AIdent);

    QString FFileName;
    std::vector<QString> FPreamble; // lines before the first section
    std::vector<TSection> FSections;
    QString FLineBreak = QStringLiteral("\n");
    bool FByteOrderMark = false;
};
