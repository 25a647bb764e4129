#pragma once

// An ini file held in memory, written back as read: UTF-8 with its byte-order mark and line
// ending, comments and other non-key lines kept in place, sections and keys in order. Names
// compare case-insensitively (Unicode folding); the first key of a name is the one used. Values
// are trimmed, not unquoted. Only the file-name constructor and UpdateFile touch the disk.
// One thread at a time.

#include <QString>
#include <QStringList>
#include <vector>

class TMemIniFile final
{
public:
    // Not bound to any file; `UpdateFile` raises until a file name is given.
    TMemIniFile();
    // Reads AFileName when it exists; raises Exception when it exists but cannot be read.
    explicit TMemIniFile(const QString& AFileName);

    const QString& FileName() const noexcept { return FFileName; }
    void SetFileName(const QString& AFileName) { FFileName = AFileName; }

    // Drops all content.
    void Clear();
    // Replaces the content with AText parsed.
    void SetStrings(const QString& AText);
    // The content as ini text, an empty line after each section.
    QString GetStrings() const;

    QString ReadString(const QString& ASection, const QString& AIdent,
                       const QString& ADefault) const;
    // Decimal, "$hex" or "0xhex" (32-bit two's complement); ADefault for anything else.
    qint32 ReadInteger(const QString& ASection, const QString& AIdent, qint32 ADefault) const;
    // ReadInteger(...) != 0; ADefault for non-numbers.
    bool ReadBool(const QString& ASection, const QString& AIdent, bool ADefault) const;

    // Sets the first key of that name, or appends the key (and the section when missing).
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue);
    void WriteInteger(const QString& ASection, const QString& AIdent, qint32 AValue);
    // Writes "1" or "0".
    void WriteBool(const QString& ASection, const QString& AIdent, bool AValue);

    bool SectionExists(const QString& ASection) const;
    bool ValueExists(const QString& ASection, const QString& AIdent) const;
    QStringList ReadSection(const QString& ASection) const;
    QStringList ReadSections() const;
    // "Name=Value" for every key of the section, in order.
    QStringList ReadSectionValues(const QString& ASection) const;

    void EraseSection(const QString& ASection);
    // Removes every key of that name from the section.
    void DeleteKey(const QString& ASection, const QString& AIdent);

    // Writes to FileName() atomically, keeping the file's permissions. Raises Exception without
    // a file name or when the write fails.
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
