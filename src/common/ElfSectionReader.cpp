#include "common/ElfSectionReader.h"

#include "common/BinaryReader.h"

#include <algorithm>
#include <limits>

namespace {

constexpr QByteArrayView ElfMagic("\177ELF", 4);
constexpr quint8 ElfClass32 = 1;
constexpr quint8 ElfClass64 = 2;
constexpr quint8 ElfDataLittleEndian = 1;
constexpr quint32 SectionNoBits = 8;               // SHT_NOBITS: occupies no space in the file
constexpr quint16 SectionIndexExtended = 0xFFFF;   // SHN_XINDEX
constexpr quint16 SectionIndexLowReserve = 0xFF00; // SHN_LORESERVE
// Far larger than the section header table and the section-name table of any real executable; a
// file that claims more is not believed, so that it cannot make us allocate without bound.
constexpr quint64 MaxTableSize = 16 << 20;

// The fields of a section header that we use, in either class.
struct TElfSection
{
    quint32 Name = 0;
    quint32 Type = 0;
    quint64 Offset = 0;
    quint64 Size = 0;
    quint32 Link = 0;
};

// The layout of the file header and of a section header in one ELF class.
struct TElfLayout
{
    qint64 FileHeaderSize;
    qint64 SectionHeaderOffsetField; // e_shoff
    qint64 SectionHeaderSizeField;   // e_shentsize; e_shnum and e_shstrndx follow it
    qint64 SectionHeaderSize;        // the smallest e_shentsize that holds the fields we read
    bool Wide;                       // 64-bit addresses and sizes
};

constexpr TElfLayout Elf32Layout{52, 32, 46, 40, false};
constexpr TElfLayout Elf64Layout{64, 40, 58, 64, true};

TElfSection DecodeSection(const QByteArray& AHeader, const TElfLayout& ALayout)
{
    TElfSection section;
    section.Name = LEAt<quint32>(AHeader, 0);
    section.Type = LEAt<quint32>(AHeader, 4);
    if (ALayout.Wide) {
        section.Offset = LEAt<quint64>(AHeader, 24);
        section.Size = LEAt<quint64>(AHeader, 32);
        section.Link = LEAt<quint32>(AHeader, 40);
    } else {
        section.Offset = LEAt<quint32>(AHeader, 16);
        section.Size = LEAt<quint32>(AHeader, 20);
        section.Link = LEAt<quint32>(AHeader, 24);
    }
    return section;
}

bool FitsInFile(QIODevice& AFile, quint64 AOffset, quint64 ASize)
{
    const auto limit = static_cast<quint64>(std::numeric_limits<qint64>::max());
    return AOffset <= limit && ASize <= limit &&
           RangeInside(AFile.size(), static_cast<qint64>(AOffset), static_cast<qint64>(ASize));
}

// The section header table of a file of the given class: the raw table, its entry size and
// the index of the section-name string table.
bool ReadSectionTable(QIODevice& AFile, const TElfLayout& ALayout, QByteArray& ATable,
                      qint64& AEntrySize, quint32& ANamesIndex)
{
    QByteArray header;
    if (!ReadDeviceRange(AFile, 0, ALayout.FileHeaderSize, header))
        return false;
    const quint64 tableOffset = ALayout.Wide
                                    ? LEAt<quint64>(header, ALayout.SectionHeaderOffsetField)
                                    : LEAt<quint32>(header, ALayout.SectionHeaderOffsetField);
    const quint16 entrySize = LEAt<quint16>(header, ALayout.SectionHeaderSizeField);
    quint64 count = LEAt<quint16>(header, ALayout.SectionHeaderSizeField + 2);
    quint32 namesIndex = LEAt<quint16>(header, ALayout.SectionHeaderSizeField + 4);
    if (tableOffset == 0 || entrySize < ALayout.SectionHeaderSize)
        return false;

    // With many sections the real count and name-table index live in the first section header.
    if (count == 0 || namesIndex == SectionIndexExtended) {
        QByteArray first;
        if (!FitsInFile(AFile, tableOffset, entrySize) ||
            !ReadDeviceRange(AFile, static_cast<qint64>(tableOffset), entrySize, first))
            return false;
        const TElfSection zero = DecodeSection(first, ALayout);
        if (count == 0)
            count = zero.Size;
        if (namesIndex == SectionIndexExtended)
            namesIndex = zero.Link;
    } else if (namesIndex >= SectionIndexLowReserve) {
        return false;
    }
    if (count == 0 || count > MaxTableSize / entrySize || namesIndex >= count)
        return false;

    const quint64 tableSize = count * entrySize;
    if (!FitsInFile(AFile, tableOffset, tableSize) ||
        !ReadDeviceRange(AFile, static_cast<qint64>(tableOffset), static_cast<qint64>(tableSize),
                         ATable))
        return false;
    AEntrySize = entrySize;
    ANamesIndex = namesIndex;
    return true;
}

// True when the string at ANameOffset of the section-name table is exactly AName.
bool NameIs(const QByteArray& ANames, quint32 ANameOffset, const QByteArray& AName)
{
    const qint64 length = AName.size() + 1;
    return RangeInside(ANames.size(), ANameOffset, length) &&
           QByteArrayView(ANames).sliced(ANameOffset, AName.size()) == AName &&
           ANames.at(ANameOffset + AName.size()) == '\0';
}

} // namespace

bool IsElfFile(QIODevice& AFile)
{
    QByteArray magic;
    return ReadDeviceRange(AFile, 0, 4, magic) && magic == ElfMagic;
}

bool ReadElfSection(QIODevice& AFile, const QByteArray& AName, qint64 AMaxSize, QByteArray& AData)
{
    QByteArray ident;
    if (AMaxSize < 0 || !ReadDeviceRange(AFile, 0, 16, ident) || !ident.startsWith(ElfMagic) ||
        quint8(ident.at(5)) != ElfDataLittleEndian)
        return false;
    const quint8 elfClass = quint8(ident.at(4));
    if (elfClass != ElfClass32 && elfClass != ElfClass64)
        return false;
    const TElfLayout& layout = elfClass == ElfClass64 ? Elf64Layout : Elf32Layout;

    QByteArray table;
    qint64 entrySize = 0;
    quint32 namesIndex = 0;
    if (!ReadSectionTable(AFile, layout, table, entrySize, namesIndex))
        return false;
    const qint64 count = table.size() / entrySize;
    const TElfSection namesSection =
        DecodeSection(table.mid(namesIndex * entrySize, entrySize), layout);
    QByteArray names;
    if (namesSection.Size > MaxTableSize ||
        !FitsInFile(AFile, namesSection.Offset, namesSection.Size) ||
        !ReadDeviceRange(AFile, static_cast<qint64>(namesSection.Offset),
                         static_cast<qint64>(namesSection.Size), names))
        return false;

    for (qint64 i = 0; i < count; ++i) {
        const TElfSection section = DecodeSection(table.mid(i * entrySize, entrySize), layout);
        if (section.Type == SectionNoBits || !NameIs(names, section.Name, AName))
            continue;
        if (!FitsInFile(AFile, section.Offset, section.Size))
            return false;
        const qint64 size = std::min(static_cast<qint64>(section.Size), AMaxSize);
        return ReadDeviceRange(AFile, static_cast<qint64>(section.Offset), size, AData);
    }
    return false;
}
