/*
 * Builds minimal ELF and PE images in memory and returns, beside the bytes, the offsets of chosen
 * header fields, so tests can overwrite them with PutLE16/32/64 before passing the image to a
 * reader. MakeElfImage appends a header, filler bytes, the caller's contents, a section-name table
 * and a four-entry section table, in that order. It writes the table's header fields last, because
 * the table's position is known only once everything else is appended. MakePeImage fills the first
 * 0x200 bytes with headers and appends one resource tree whose single leaf holds the caller's
 * version resource. FindNode lets tests locate nodes inside a version block to damage them.
 */
#include "SyntheticExecutables.h"

#include <QtEndian>

// Writes into bytes that already exist: AOffset plus the value's width must lie within AData,
// because nothing here grows the array.
void PutLE16(QByteArray& AData, qint64 AOffset, quint16 AValue)
{
    qToLittleEndian(AValue, AData.data() + AOffset);
}

void PutLE32(QByteArray& AData, qint64 AOffset, quint32 AValue)
{
    qToLittleEndian(AValue, AData.data() + AOffset);
}

void PutLE64(QByteArray& AData, qint64 AOffset, quint64 AValue)
{
    qToLittleEndian(AValue, AData.data() + AOffset);
}

namespace {

// AAlignment must not be zero; for example a size of 126 with alignment 8 gains two zero bytes and
// ends at 128.
void PadTo(QByteArray& AData, qsizetype AAlignment)
{
    while (AData.size() % AAlignment != 0)
        AData.append('\0');
}

// Only the section-header fields the builder sets; every other field of each entry stays zero.
struct TElfSectionSpec
{
    quint32 Name;
    quint32 Type;
    quint64 Offset;
    quint64 Size;
    quint32 Link;
};

} // namespace

TElfImage MakeElfImage(const QByteArray& AContents, const TElfImageOptions& AOptions)
{
    const bool wide = AOptions.Wide;
    // Every later offset depends on these sizes: 64-byte header and 64-byte entries for the 64-bit
    // class, 52 and 40 for the 32-bit one.
    const qint64 headerSize = wide ? 64 : 52;
    const qint64 entrySize = wide ? 64 : 40;

    QByteArray data(headerSize, '\0');
    data[0] = '\x7F';
    data[1] = 'E';
    data[2] = 'L';
    data[3] = 'F';
    data[4] = wide ? 2 : 1; // class
    data[5] = 1;            // little-endian
    data[6] = 1;            // version
    PutLE16(data, 16, 2);   // ET_EXEC
    PutLE16(data, 18, wide ? 62 : 3);
    PutLE32(data, 20, 1);
    PutLE16(data, wide ? 52 : 40, static_cast<quint16>(headerSize));

    // Some code-like bytes, then the contents, then the section-name table.
    const qint64 textOffset = data.size();
    // The filler fills the text section, so the contents start after it: at 96 behind the 64-bit
    // header, at 84 behind the 32-bit one.
    data += QByteArray(32, '\x90');
    PadTo(data, 4);
    const qint64 contentsOffset = data.size();
    data += AContents;
    // Section names index into this table: ".text" at 1 after the leading zero, the contents name
    // at 7, and ".shstrtab" right after the contents name and its terminator.
    const QByteArray names =
        QByteArray("\0.text\0", 7) + AOptions.SectionName + '\0' + QByteArray(".shstrtab\0", 10);
    const qint64 namesOffset = data.size();
    data += names;
    PadTo(data, 8);

    const quint32 textName = 1;
    const quint32 contentsName = 7;
    // With the default ".fileversion" (12 bytes) this is 7 + 12 + 1 = 20.
    const quint32 namesName = contentsName + AOptions.SectionName.size() + 1;
    const quint32 count = 4;
    const quint32 namesIndex = 3;
    // Entry 0 is the null section; under extended numbering its size field carries the real count
    // 4 and its link field the name-table index 3, while the header holds 0 and 0xFFFF.
    const TElfSectionSpec sections[count] = {
        {0, 0, 0, AOptions.ExtendedNumbering ? count : 0,
         AOptions.ExtendedNumbering ? namesIndex : 0},
        {textName, 1, quint64(textOffset), 32, 0},
        {contentsName, 1, quint64(contentsOffset), quint64(AContents.size()), 0},
        {namesName, 3, quint64(namesOffset), quint64(names.size()), 0},
    };

    TElfImage image;
    // For the default 64-bit image with empty contents: 64 + 32 + 30 = 126, padded to 128, so the
    // table starts at 128 and the image ends at 128 + 4 * 64 = 384.
    const qint64 tableOffset = data.size();
    for (quint32 i = 0; i < count; ++i) {
        const qint64 at = data.size();
        data += QByteArray(entrySize, '\0');
        const TElfSectionSpec& s = sections[i];
        PutLE32(data, at, s.Name);
        PutLE32(data, at + 4, s.Type);
        // sh_offset, sh_size and sh_link sit at 24, 32 and 40 in a 64-bit entry and at 16, 20 and
        // 24 in a 32-bit one, where offset and size are cut to 32 bits.
        if (wide) {
            PutLE64(data, at + 24, s.Offset);
            PutLE64(data, at + 32, s.Size);
            PutLE32(data, at + 40, s.Link);
        } else {
            PutLE32(data, at + 16, static_cast<quint32>(s.Offset));
            PutLE32(data, at + 20, static_cast<quint32>(s.Size));
            PutLE32(data, at + 24, s.Link);
        }
        if (i == 2) {
            image.SectionHeader = at;
            image.SectionOffsetField = at + (wide ? 24 : 16);
            image.SectionSizeField = at + (wide ? 32 : 20);
        } else if (i == namesIndex) {
            image.NamesHeader = at;
        }
    }
    // e_shnum and e_shstrndx follow e_shentsize at +2 and +4.
    image.SectionTableField = wide ? 40 : 32;
    image.EntrySizeField = wide ? 58 : 46;
    if (wide)
        PutLE64(data, image.SectionTableField, quint64(tableOffset));
    else
        PutLE32(data, image.SectionTableField, static_cast<quint32>(tableOffset));
    PutLE16(data, image.EntrySizeField, static_cast<quint16>(entrySize));
    PutLE16(data, image.EntrySizeField + 2, AOptions.ExtendedNumbering ? 0 : count);
    PutLE16(data, image.EntrySizeField + 4, AOptions.ExtendedNumbering ? 0xFFFF : namesIndex);
    image.Data = data;
    return image;
}

TPeImage MakePeImage(const QByteArray& AVersionResource, bool APlus)
{
    // The resource section sits at file offset 0x200 and RVA 0x3000, so RVA 0x3000 + x is file
    // offset 0x200 + x.
    constexpr qint64 peOffset = 0x80;
    constexpr quint32 resourceRva = 0x3000;
    constexpr qint64 resourceFileOffset = 0x200;
    const quint16 optionalSize = APlus ? 240 : 224;

    TPeImage image;
    QByteArray data(resourceFileOffset, '\0');
    data[0] = 'M';
    data[1] = 'Z';
    image.NewHeaderField = 0x3C;
    PutLE32(data, image.NewHeaderField, peOffset);
    data.replace(peOffset, 4, QByteArray("PE\0\0", 4));
    // With the signature at 0x80, the COFF header starts at 0x84 and the optional header at 0x98.
    const qint64 coff = peOffset + 4;
    PutLE16(data, coff, APlus ? 0x8664 : 0x14C);
    image.SectionCountField = coff + 2;
    PutLE16(data, image.SectionCountField, 2);
    PutLE16(data, coff + 16, optionalSize);
    const qint64 optional = coff + 20;
    PutLE16(data, optional, APlus ? 0x20B : 0x10B);
    // The data directories follow NumberOfRvaAndSizes at 8 bytes each, and the resource entry is
    // the third, hence directoryCount + 4 + 2 * 8.
    const qint64 directoryCount = optional + (APlus ? 108 : 92);
    PutLE32(data, directoryCount, 16);
    image.ResourceDirectory = directoryCount + 4 + 2 * 8;

    // Two sections: code that is not in the file, and the resources.
    const qint64 table = optional + optionalSize;
    // The section table starts at 0x178 for PE32 and at 0x188 for PE32+, and its two 40-byte
    // entries end before 0x200.
    data.replace(table, 8, QByteArray(".text\0\0\0", 8));
    // This section has a virtual size and address but no raw size or file pointer, so it takes no
    // bytes in the file.
    PutLE32(data, table + 8, 0x1000);  // VirtualSize
    PutLE32(data, table + 12, 0x1000); // VirtualAddress
    data.replace(table + 40, 8, QByteArray(".rsrc\0\0\0", 8));

    // The resource directory: type 16 -> name 1 -> language 0x0409 -> data entry -> data.
    QByteArray rsrc;
    // Each directory is a 16-byte header whose identifier-entry count at +14 is 1, followed by one
    // 8-byte entry {identifier, offset}; offsets count from the start of the resource section.
    auto directory = [&rsrc](quint32 AName, quint32 AOffset) {
        const qint64 at = rsrc.size();
        rsrc += QByteArray(16 + 8, '\0');
        PutLE16(rsrc, at + 14, 1); // one identifier entry
        PutLE32(rsrc, at + 16, AName);
        PutLE32(rsrc, at + 20, AOffset);
        return at;
    };
    // The high bit marks an entry that leads to another directory: the root at 0 leads to 24, the
    // name directory at 24 leads to 48, and the language directory at 48 leads, without the bit,
    // to the data entry at 72.
    image.RootDirectory = resourceFileOffset + directory(16, 0x80000000u | 24);
    image.NameDirectory = resourceFileOffset + directory(1, 0x80000000u | 48);
    image.LanguageDirectory = resourceFileOffset + directory(0x0409, 72);
    image.DataEntry = resourceFileOffset + rsrc.size();
    rsrc += QByteArray(16, '\0');
    // The data entry occupies 72 to 88, so the version data starts at 88, at RVA 0x3000 + 88.
    const qint64 versionOffset = rsrc.size();
    PutLE32(rsrc, image.DataEntry - resourceFileOffset, resourceRva + versionOffset);
    PutLE32(rsrc, image.DataEntry - resourceFileOffset + 4, AVersionResource.size());
    rsrc += AVersionResource;

    PutLE32(data, table + 40 + 8, rsrc.size());         // VirtualSize
    PutLE32(data, table + 40 + 12, resourceRva);        // VirtualAddress
    PutLE32(data, table + 40 + 16, rsrc.size());        // SizeOfRawData
    PutLE32(data, table + 40 + 20, resourceFileOffset); // PointerToRawData
    PutLE32(data, image.ResourceDirectory, resourceRva);
    PutLE32(data, image.ResourceDirectory + 4, rsrc.size());
    image.Data = data + rsrc;
    return image;
}

TVSFixedFileInfo MakeFixedInfo(quint32 AFileVersionMS, quint32 AFileVersionLS)
{
    TVSFixedFileInfo info;
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = AFileVersionMS;
    info.dwFileVersionLS = AFileVersionLS;
    info.dwProductVersionMS = AFileVersionMS;
    info.dwProductVersionLS = AFileVersionLS;
    info.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    info.dwFileType = VFT_APP;
    return info;
}

qint64 FindNode(const QByteArray& ABlock, const QString& AKey)
{
    QByteArray key;
    // Encodes the key and its terminating zero as UTF-16 little-endian; "ProductName" becomes 24
    // bytes.
    for (const QChar c : AKey + QChar(0)) {
        key.append(static_cast<char>(c.unicode() & 0xFF));
        key.append(static_cast<char>(c.unicode() >> 8));
    }
    // Keys start right after the 6-byte header of a 32-bit aligned node.
    for (qint64 at = ABlock.indexOf(key); at >= 0; at = ABlock.indexOf(key, at + 1)) {
        // A node starts on a 4-byte boundary and has its key right after its 6-byte header, so
        // matches anywhere else, such as inside a value, are skipped and the search resumes one
        // byte further on.
        if (at >= 6 && (at - 6) % 4 == 0)
            return at - 6;
    }
    return -1;
}
