#pragma once

// Small executable images built in memory for the tests of the version readers: an ELF file
// (32- or 64-bit) with a named section, and a PE file (PE32 or PE32+) with an RT_VERSION
// resource. They hold only what the readers look at; the offsets of the interesting fields are
// returned so that tests can make the files lie.

#include "common/VersionResource.h"

#include <QByteArray>
#include <QString>

struct TElfImageOptions
{
    bool Wide = true;               // ELFCLASS64, else ELFCLASS32
    bool ExtendedNumbering = false; // e_shnum 0 and e_shstrndx SHN_XINDEX, the real ones in [0]
    QByteArray SectionName = ".fileversion";
};

struct TElfImage
{
    QByteArray Data;
    qint64 SectionTableField = 0;  // e_shoff
    qint64 EntrySizeField = 0;     // e_shentsize; e_shnum and e_shstrndx follow
    qint64 SectionHeader = 0;      // the header of the section holding the contents
    qint64 NamesHeader = 0;        // the header of the section-name table
    qint64 SectionOffsetField = 0; // sh_offset of the section holding the contents
    qint64 SectionSizeField = 0;   // sh_size of it
};

TElfImage MakeElfImage(const QByteArray& AContents, const TElfImageOptions& AOptions = {});

struct TPeImage
{
    QByteArray Data;
    qint64 NewHeaderField = 0;    // e_lfanew
    qint64 SectionCountField = 0; // NumberOfSections
    qint64 ResourceDirectory = 0; // the resource data directory entry {RVA, size}
    qint64 RootDirectory = 0;     // the type level of the resource directory
    qint64 NameDirectory = 0;     // the name level
    qint64 LanguageDirectory = 0; // the language level
    qint64 DataEntry = 0;         // the resource data entry {RVA, size, code page, 0}
};

TPeImage MakePeImage(const QByteArray& AVersionResource, bool APlus);

// Writes a little-endian number into AData at AOffset.
void PutLE16(QByteArray& AData, qint64 AOffset, quint16 AValue);
void PutLE32(QByteArray& AData, qint64 AOffset, quint32 AValue);
void PutLE64(QByteArray& AData, qint64 AOffset, quint64 AValue);

// Fixed file information with the signature and the given file version words; the product
// version is the file version.
TVSFixedFileInfo MakeFixedInfo(quint32 AFileVersionMS, quint32 AFileVersionLS);

// The offset of the header of the first node of ABlock whose key is AKey, or -1.
qint64 FindNode(const QByteArray& ABlock, const QString& AKey);
