/*
 * Finds one resource in a PE image file by walking its headers and resource tree, reading only the
 * byte ranges it needs from the device. ReadHeaders checks the DOS and PE signatures, picks the
 * data-directory layout from the optional-header magic, and collects the section table with the
 * resource directory's address and size. MapAddress turns relative virtual addresses into file
 * offsets through that table, and TResourceArea applies it to offsets inside the resource
 * directory. ReadPeResource descends exactly three levels (type, first name, first language) and
 * then reads the data entry's bytes, so a directory that points back at itself cannot cause a
 * loop.
 */
#include "common/PeResourceReader.h"

#include "common/BinaryReader.h"

#include <QList>

#include <algorithm>

namespace {

constexpr qint64 DosNewHeaderField = 0x3C; // e_lfanew
constexpr qint64 CoffHeaderSize = 20;
constexpr qint64 SectionHeaderSize = 40;
constexpr quint16 OptionalMagicPe32 = 0x10B;
constexpr quint16 OptionalMagicPe32Plus = 0x20B;
// The resource table is entry 2 of the data directories, and each entry is an 8-byte address and
// size.
constexpr quint32 ResourceDirectoryIndex = 2;
constexpr qint64 DataDirectorySize = 8;
constexpr qint64 ResourceDirectoryHeaderSize = 16;
constexpr qint64 ResourceEntrySize = 8;
constexpr qint64 ResourceDataEntrySize = 16;
constexpr quint32 ResourceSubdirectoryBit = 0x80000000;

struct TPeSection
{
    quint32 VirtualAddress = 0;
    quint32 RawSize = 0;
    quint32 RawOffset = 0;
};

// The file offset of ASize bytes at the relative virtual address ARva, when a section holds
// them all in the file.
bool MapAddress(const QList<TPeSection>& ASections, quint32 ARva, quint32 ASize, qint64& AOffset)
{
    for (const TPeSection& section : ASections) {
        if (ARva < section.VirtualAddress)
            continue;
        // Computed in 64 bits so that inSection + ASize cannot wrap. Example: a section at 0x1000
        // with 0x200 raw bytes at file offset 0x400 maps RVA 0x1010, size 0x10, to offset 0x410.
        const quint64 inSection = quint64(ARva) - section.VirtualAddress;
        // Sections are tried in table order, and the first whose raw data holds the whole range
        // wins; a range reaching past RawSize is not found in that section.
        if (inSection + ASize <= section.RawSize) {
            AOffset = qint64(section.RawOffset) + qint64(inSection);
            return true;
        }
    }
    return false;
}

// The resource area: the data directory's address range, read piecewise through the sections.
class TResourceArea
{
public:
    TResourceArea(QIODevice& AFile, const QList<TPeSection>& ASections, quint32 ARva, quint32 ASize)
        : FFile(AFile), FSections(ASections), FRva(ARva), FSize(ASize)
    {}

    // ASize bytes at AOffset from the start of the resource area.
    bool Read(quint32 AOffset, quint32 ASize, QByteArray& AData) const
    {
        qint64 fileOffset = 0;
        // Offsets are relative to the area's start; FRva plus AOffset is checked against 32 bits
        // before it is used as an address, so the sum cannot wrap.
        return RangeInside(FSize, AOffset, ASize) && quint64(FRva) + AOffset <= 0xFFFFFFFFu &&
               MapAddress(FSections, FRva + AOffset, ASize, fileOffset) &&
               ReadDeviceRange(FFile, fileOffset, ASize, AData);
    }

    // The entries of the directory at AOffset: pairs of (name or identifier, offset).
    bool ReadDirectory(quint32 AOffset, QByteArray& AEntries, int& ACount) const
    {
        QByteArray header;
        if (!Read(AOffset, ResourceDirectoryHeaderSize, header))
            return false;
        // Named entries (count at 12) and identifier entries (count at 14) follow the 16-byte
        // header together, 8 bytes each; 3 named and 2 identifier entries give 40 bytes at AOffset
        // + 16.
        ACount = LEAt<quint16>(header, 12) + LEAt<quint16>(header, 14);
        return Read(AOffset + ResourceDirectoryHeaderSize, ACount * ResourceEntrySize, AEntries);
    }

private:
    QIODevice& FFile;
    const QList<TPeSection>& FSections;
    quint32 FRva;
    quint32 FSize;
};

bool ReadHeaders(QIODevice& AFile, QList<TPeSection>& ASections, quint32& AResourceRva,
                 quint32& AResourceSize)
{
    QByteArray dos;
    // The first 0x40 bytes cover the signature and the 32-bit field at 0x3C that holds the PE
    // header's offset.
    if (!ReadDeviceRange(AFile, 0, DosNewHeaderField + 4, dos) || !dos.startsWith("MZ"))
        return false;
    const qint64 peOffset = LEAt<quint32>(dos, DosNewHeaderField);
    QByteArray coff;
    // The explicit length keeps the signature's two NUL bytes in the comparison.
    if (!ReadDeviceRange(AFile, peOffset, 4 + CoffHeaderSize, coff) ||
        !coff.startsWith(QByteArrayView("PE\0\0", 4)))
        return false;
    // NumberOfSections and SizeOfOptionalHeader lie at 2 and 16 within the COFF header, after the
    // 4-byte signature.
    const quint16 sectionCount = LEAt<quint16>(coff, 4 + 2);
    const quint16 optionalSize = LEAt<quint16>(coff, 4 + 16);
    const qint64 optionalOffset = peOffset + 4 + CoffHeaderSize;

    QByteArray optional;
    if (!ReadDeviceRange(AFile, optionalOffset, optionalSize, optional))
        return false;
    qint64 directoryCountField = 0;
    switch (LEAt<quint16>(optional, 0)) {
    case OptionalMagicPe32:
        // NumberOfRvaAndSizes sits at 92 in a PE32 header and at 108 in PE32+, with the data
        // directories right after it.
        directoryCountField = 92;
        break;
    case OptionalMagicPe32Plus:
        directoryCountField = 108;
        break;
    default:
        return false;
    }
    quint32 directoryCount = 0;
    // For PE32 this is 92 + 4 + 2 * 8 = 112, the resource entry's address; its size follows 4
    // bytes later.
    const qint64 resourceField =
        directoryCountField + 4 + ResourceDirectoryIndex * DataDirectorySize;
    // A directory count of 2 or less means there is no resource entry; a zero size is treated the
    // same way.
    if (!ReadLE(optional, directoryCountField, directoryCount) ||
        directoryCount <= ResourceDirectoryIndex ||
        !ReadLE(optional, resourceField, AResourceRva) ||
        !ReadLE(optional, resourceField + 4, AResourceSize) || AResourceSize == 0)
        return false;

    QByteArray table;
    // The section table follows the optional header, whose size comes from the COFF header rather
    // than from the magic.
    if (!ReadDeviceRange(AFile, optionalOffset + optionalSize, sectionCount * SectionHeaderSize,
                         table))
        return false;
    for (int i = 0; i < sectionCount; ++i) {
        const qint64 base = i * SectionHeaderSize;
        // VirtualAddress, SizeOfRawData and PointerToRawData sit at 12, 16 and 20 of each 40-byte
        // header.
        ASections.append(TPeSection{LEAt<quint32>(table, base + 12),
                                    LEAt<quint32>(table, base + 16),
                                    LEAt<quint32>(table, base + 20)});
    }
    return true;
}

} // namespace

bool IsPeFile(QIODevice& AFile)
{
    QByteArray magic;
    return ReadDeviceRange(AFile, 0, 2, magic) && magic == "MZ";
}

bool ReadPeResource(QIODevice& AFile, quint16 AType, qint64 AMaxSize, QByteArray& AData)
{
    QList<TPeSection> sections;
    quint32 rva = 0, size = 0;
    // A negative AMaxSize is refused here, so the later std::min yields a value that fits in 32
    // bits.
    if (AMaxSize < 0 || !ReadHeaders(AFile, sections, rva, size))
        return false;
    const TResourceArea area(AFile, sections, rva, size);

    // Level 1: the type, an identifier entry.
    QByteArray entries;
    int count = 0;
    if (!area.ReadDirectory(0, entries, count))
        return false;
    quint32 next = 0;
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        // The 32-bit name field equals AType only for an identifier entry; a named entry has the
        // high bit set and never matches a 16-bit type. The loop stops on the match, so next keeps
        // that entry's offset.
        const quint32 name = LEAt<quint32>(entries, i * ResourceEntrySize);
        next = LEAt<quint32>(entries, i * ResourceEntrySize + 4);
        found = name == AType;
    }
    if (!found || (next & ResourceSubdirectoryBit) == 0)
        return false;

    // Level 2: the first name, a directory of languages.
    if (!area.ReadDirectory(next & ~ResourceSubdirectoryBit, entries, count) || count == 0)
        return false;
    next = LEAt<quint32>(entries, 4);
    if ((next & ResourceSubdirectoryBit) == 0)
        return false;

    // Level 3: the first language, a data entry.
    if (!area.ReadDirectory(next & ~ResourceSubdirectoryBit, entries, count) || count == 0)
        return false;
    next = LEAt<quint32>(entries, 4);
    QByteArray dataEntry;
    // The first language's entry must point to a data entry, not to a further directory.
    if ((next & ResourceSubdirectoryBit) != 0 || !area.Read(next, ResourceDataEntrySize, dataEntry))
        return false;

    // The data entry's address is relative to the image, not to the resource area, so it is mapped
    // through the sections directly. Example: a 5000-byte resource with AMaxSize 4096 reads 4096
    // bytes.
    const quint32 dataRva = LEAt<quint32>(dataEntry, 0);
    const auto dataSize =
        static_cast<quint32>(std::min<qint64>(LEAt<quint32>(dataEntry, 4), AMaxSize));
    qint64 fileOffset = 0;
    return MapAddress(sections, dataRva, dataSize, fileOffset) &&
           ReadDeviceRange(AFile, fileOffset, dataSize, AData);
}
