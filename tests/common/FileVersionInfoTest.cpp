/*
 * Tests TFileVersionInfo, which finds a version-resource block inside an ELF or PE image and
 * answers queries on it: version text, string values looked up through the translation, and the
 * fixed info. Programs stamped at build time anchor the real values, while synthetic images from
 * the helpers cover each header layout. Lied-about headers, truncated images and single changed
 * bytes must give either no version or a self-consistent one. Init reads from a path or from an
 * open QIODevice, and each call replaces what was read before.
 */
#include "SyntheticExecutables.h"
#include "support/TempFolder.h"

#include "common/BinaryReader.h"

#include "common/FileVersionInfo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

const QString ProductNamePath = QStringLiteral("ProductName");

QByteArray SyntheticBlock()
{
    return BuildVersionBlock(MakeFixedInfo(0x00070008, 0x0009000A), 0x0409, 1200,
                             {{QStringLiteral("ProductName"), QStringLiteral("Synthetic")}});
}

// An empty result must look empty through every accessor: zero size, an empty block, empty texts,
// and GetFixedInfo returning false.
void ExpectNoVersion(const TFileVersionInfo& AInfo)
{
    EXPECT_TRUE(AInfo.IsEmpty());
    EXPECT_EQ(AInfo.Size(), 0);
    EXPECT_TRUE(AInfo.Info().isEmpty());
    EXPECT_EQ(AInfo.GetVerStr(true), QString());
    EXPECT_EQ(AInfo.GetVerStr(false), QString());
    EXPECT_EQ(AInfo.GetStringInfo(ProductNamePath), QString());
    TVSFixedFileInfo fixed;
    EXPECT_FALSE(AInfo.GetFixedInfo(fixed));
}

// A file read from a damaged image either has no version or one that is self-consistent.
void ExpectConsistent(const TFileVersionInfo& AInfo)
{
    EXPECT_EQ(AInfo.Size(), AInfo.Info().size());
    EXPECT_LE(AInfo.Size(), MaxVersionBlockSize);
    static const QRegularExpression fourNumbers(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    const QString version = AInfo.GetVerStr(true);
    EXPECT_TRUE(version.isEmpty() || fourNumbers.match(version).hasMatch())
        << version.toStdString();
    AInfo.GetStringInfo(ProductNamePath);
    if (AInfo.IsEmpty())
        ExpectNoVersion(AInfo);
}

// Each call rewrites the same file named image and reads it back through the path overload.
TFileVersionInfo InfoOfImage(const TempFolder& AFolder, const QByteArray& AImage)
{
    TFileVersionInfo info;
    info.Init(AFolder.WriteFile(QStringLiteral("image"), AImage));
    return info;
}

// The same bytes are read through the QIODevice overload, without touching the disk.
TFileVersionInfo InfoOfBuffer(const QByteArray& AImage)
{
    QBuffer buffer;
    buffer.setData(AImage);
    buffer.open(QIODevice::ReadOnly);
    TFileVersionInfo info;
    info.Init(buffer);
    return info;
}

struct TSyntheticImage
{
    const char* Name;
    QByteArray Data;
};

// One image per layout: 64- and 32-bit ELF, each with and without extended section numbering, plus
// PE32 and PE32+. All of them carry the same block.
QList<TSyntheticImage> SyntheticImages()
{
    const QByteArray block = SyntheticBlock();
    return {
        {"Elf64", MakeElfImage(block, {}).Data},
        {"Elf32", MakeElfImage(block, {.Wide = false}).Data},
        {"Elf64ExtendedNumbering", MakeElfImage(block, {.ExtendedNumbering = true}).Data},
        {"Elf32ExtendedNumbering",
         MakeElfImage(block, {.Wide = false, .ExtendedNumbering = true}).Data},
        {"Pe32", MakePeImage(block, false).Data},
        {"Pe32Plus", MakePeImage(block, true).Data},
    };
}

} // namespace

// An empty path makes Init read the running test program, which is stamped 10.2.3.4456;
// GetVerStr(false) keeps only the first two numbers. Key lookup ignores case ("companyname"), and
// an absent key gives empty text. The fixed info holds each version as high and low 16-bit words,
// so 3.4456 is (3 << 16) | 4456.
TEST(FileVersionInfoTest, ReadsTheRunningProgramsOwnVersion)
{
    TFileVersionInfo info;
    info.Init(QString());
    ASSERT_FALSE(info.IsEmpty());
    EXPECT_EQ(info.Size(), info.Info().size());
    EXPECT_EQ(info.GetVerStr(true), QStringLiteral("10.2.3.4456"));
    EXPECT_EQ(info.GetVerStr(false), QStringLiteral("10.2"));
    EXPECT_EQ(TFileVersionInfo::GetExeVerStr(true), QStringLiteral("10.2.3.4456"));
    EXPECT_EQ(TFileVersionInfo::GetExeVerStr(false), QStringLiteral("10.2"));

    EXPECT_EQ(info.GetStringInfo(QStringLiteral("ProductName")),
              QStringLiteral("Client Updater Tests"));
    EXPECT_EQ(info.GetStringInfo(QStringLiteral("companyname")), QStringLiteral("Dravik"));
    EXPECT_EQ(info.GetStringInfo(QStringLiteral("FileVersion")), QStringLiteral("10.2.3.4456"));
    EXPECT_EQ(info.GetStringInfo(QStringLiteral("LegalCopyright")), QString());

    TVSFixedFileInfo fixed;
    ASSERT_TRUE(info.GetFixedInfo(fixed));
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwStrucVersion, VS_FFI_STRUCVERSION);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x000A0002u);
    EXPECT_EQ(fixed.dwFileVersionLS, (3u << 16) | 4456u);
    EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
    EXPECT_EQ(fixed.dwFileFlagsMask, VS_FFI_FILEFLAGSMASK);
    EXPECT_EQ(fixed.dwFileType, VFT_APP);
}

TEST(FileVersionInfoTest, ReadsTheProgramByNameAndAsACopy)
{
    TempFolder folder;
    // A copy under another name must give the same version, so the version comes from the file's
    // contents, not its name or place.
    const QString copy = folder.PathOf(QStringLiteral("copy of tests"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    EXPECT_EQ(TFileVersionInfo::GetFileVerStr(QCoreApplication::applicationFilePath(), true),
              QStringLiteral("10.2.3.4456"));
    EXPECT_EQ(TFileVersionInfo::GetFileVerStr(copy, false), QStringLiteral("10.2"));
}

// FILEVERSION_SAMPLE_PATH is a second stamped program whose second number, 65535, fills a whole
// 16-bit word.
TEST(FileVersionInfoTest, ReadsAnotherStampedProgram)
{
    TFileVersionInfo info;
    info.Init(QStringLiteral(FILEVERSION_SAMPLE_PATH));
    ASSERT_FALSE(info.IsEmpty());
    EXPECT_EQ(info.GetVerStr(true), QStringLiteral("1.65535.0.7"));
    EXPECT_EQ(info.GetVerStr(false), QStringLiteral("1.65535"));

    // Its only string table is Russian/1251: found through its translation, not a fixed name.
    TVersionValue translation;
    ASSERT_TRUE(
        VersionQueryValue(info.Info(), QStringLiteral("\\VarFileInfo\\Translation"), translation));
    EXPECT_EQ(translation.Data, QByteArray("\x19\x04\xE3\x04", 4));
    EXPECT_EQ(info.GetStringInfo(QStringLiteral("ProductName")),
              QStringLiteral("Программа обновления"));
    EXPECT_EQ(info.GetStringInfo(QStringLiteral("FileVersion")),
              QStringLiteral("1.65535.0.7 beta"));
    EXPECT_EQ(info.GetStringInfo(QStringLiteral("ProductVersion")), QStringLiteral("3.4.0.0"));

    // The product version does not enter the version text.
    TVSFixedFileInfo fixed;
    ASSERT_TRUE(info.GetFixedInfo(fixed));
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00030004u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0u);
}

// ToStr writes the high word, a dot, then the low word: 0x00031168 gives 3.4456, since 0x1168 is
// 4456.
TEST(FileVersionInfoTest, ToStrSplitsHighAndLowWords)
{
    const struct
    {
        quint32 Version;
        const char* Text;
    } cases[] = {
        {0, "0.0"},          {0x000A0002, "10.2"},        {0x00031168, "3.4456"},
        {0x00010000, "1.0"}, {0xFFFFFFFF, "65535.65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TFileVersionInfo::ToStr(c.Version), QString::fromLatin1(c.Text));
    }
}

TEST(FileVersionInfoTest, FilesWithoutVersionInformationAnswerEmpty)
{
    TempFolder folder;
    const auto write = [&](const char* AName, const QByteArray& AData) {
        return folder.WriteFile(QString::fromLatin1(AName), AData);
    };
    // Byte 5 of the ELF identification is the data encoding and byte 4 the class. Setting them to
    // big-endian and to an unknown class must make the reader answer empty.
    QByteArray bigEndian = MakeElfImage(SyntheticBlock()).Data;
    bigEndian[5] = 2;
    QByteArray badClass = MakeElfImage(SyntheticBlock()).Data;
    badClass[4] = 3;

    const struct
    {
        const char* Name;
        std::function<QString()> Make;
    } cases[] = {
        {"PlainText", [&] { return write("notes.txt", "version 10.2.3.4456\n"); }},
        {"EmptyFile", [&] { return write("empty", {}); }},
        {"UnstampedElf",
         [&] {
             // The system's true program is a real ELF without the version section. If it cannot
             // be found or copied, the empty path fails the ASSERT below instead of letting the
             // case pass unnoticed.
             const QString copy = folder.PathOf(QStringLiteral("true"));
             const QString system = QStandardPaths::findExecutable(QStringLiteral("true"));
             return !system.isEmpty() && QFile::copy(system, copy) ? copy : QString();
         }},
        {"MissingFile", [&] { return folder.PathOf(QStringLiteral("missing.exe")); }},
        {"Folder", [&] { return folder.MakeFolder(QStringLiteral("folder")); }},
        {"Fifo",
         [&] {
             // A FIFO is not a regular file; Init must answer empty for it, just as it does for a
             // folder or a missing path.
             const QString path = folder.PathOf(QStringLiteral("fifo"));
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
         }},
        {"ElfMagicOnly", [&] { return write("elf", "\177ELF"); }},
        {"DosMagicOnly", [&] { return write("mz", "MZ"); }},
        {"ElfWithoutTheSection",
         [&] {
             // The block sits under another section name here and must not be found.
             return write("other",
                          MakeElfImage(SyntheticBlock(), {.SectionName = ".version"}).Data);
         }},
        {"ElfSectionWithoutABlock",
         [&] { return write("text", MakeElfImage("version 10.2.3.4456\n").Data); }},
        {"ElfSectionWithAnEmptyBlock", [&] { return write("zero", MakeElfImage({}).Data); }},
        {"BigEndianElf", [&] { return write("big", bigEndian); }},
        {"UnknownElfClass", [&] { return write("class", badClass); }},
        {"PeWithoutResources",
         [&] {
             // A PE data directory entry is an address followed by a size, so zeroing the size at
             // offset 4 leaves the image with no resources.
             TPeImage image = MakePeImage(SyntheticBlock(), false);
             PutLE32(image.Data, image.ResourceDirectory + 4, 0);
             return write("nores.exe", image.Data);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = c.Make();
        ASSERT_FALSE(path.isEmpty());
        TFileVersionInfo info;
        info.Init(QString()); // what was read before does not survive a new Init
        // The first Init must have loaded something, so the empty result after the second Init
        // proves the earlier data was cleared.
        ASSERT_FALSE(info.IsEmpty());
        info.Init(path);
        ExpectNoVersion(info);
        EXPECT_EQ(TFileVersionInfo::GetFileVerStr(path, true), QString());
    }
}

TEST(FileVersionInfoTest, ReadsSyntheticImagesOfEveryLayout)
{
    TempFolder folder;
    QList<TSyntheticImage> images = SyntheticImages();
    // Zeros after the block must not count: Size has to equal the unpadded block, so the length
    // comes from the block, not from its section.
    images.append({"Elf64SectionPaddedAfterTheBlock",
                   MakeElfImage(SyntheticBlock() + QByteArray(64, '\0')).Data});
    for (const auto& image : images) {
        SCOPED_TRACE(image.Name);
        const TFileVersionInfo info = InfoOfImage(folder, image.Data);
        EXPECT_EQ(info.Size(), SyntheticBlock().size());
        EXPECT_EQ(info.Info(), SyntheticBlock());
        EXPECT_EQ(info.GetVerStr(true), QStringLiteral("7.8.9.10"));
        EXPECT_EQ(info.GetVerStr(false), QStringLiteral("7.8"));
        EXPECT_EQ(info.GetStringInfo(ProductNamePath), QStringLiteral("Synthetic"));
        EXPECT_EQ(info.GetStringInfo(QStringLiteral("CompanyName")), QString());
    }
}

// Damage inside an intact block: the queries that do not depend on the damaged part still work.
TEST(FileVersionInfoTest, DamagedBlockAnswersWhatItStillHolds)
{
    TempFolder folder;
    const QByteArray block = SyntheticBlock();
    // A version node begins with its length, its value length and its type, then its key. Offset 6
    // is the key's first character and offset 2 the value length.
    const qint64 translation = FindNode(block, QStringLiteral("Translation"));
    ASSERT_GT(translation, 0);
    const struct
    {
        const char* Name;
        std::function<void(QByteArray&)> Damage;
        const char* Version;
        const char* ProductName;
    } cases[] = {
        {"NoTranslation", [&](QByteArray& b) { b[translation + 6] = 'X'; }, "7.8.9.10", ""},
        {"TranslationShorterThanFourBytes", [&](QByteArray& b) { PutLE16(b, translation + 2, 3); },
         "7.8.9.10", ""},
        {"FixedInfoWithoutSignature", [](QByteArray& b) { b[b.indexOf("\xBD\x04\xEF\xFE")] = 0; },
         "", "Synthetic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray damaged = block;
        c.Damage(damaged);
        const TFileVersionInfo info = InfoOfImage(folder, MakeElfImage(damaged).Data);
        EXPECT_FALSE(info.IsEmpty());
        EXPECT_EQ(info.GetVerStr(true), QString::fromLatin1(c.Version));
        EXPECT_EQ(info.GetStringInfo(ProductNamePath), QString::fromLatin1(c.ProductName));
    }
}

TEST(FileVersionInfoTest, LyingElfHeadersGiveNoVersion)
{
    using TDamage = std::function<void(QByteArray&, const TElfImage&, bool)>;
    // An address or size field: 8 bytes in a 64-bit file, 4 in a 32-bit one.
    const auto putWord = [](QByteArray& AData, qint64 AOffset, quint64 AValue, bool AWide) {
        if (AWide)
            PutLE64(AData, AOffset, AValue);
        else
            PutLE32(AData, AOffset, static_cast<quint32>(AValue));
    };
    // sh_offset lies at 24 in a 64-bit section header and at 16 in a 32-bit one; sh_size, used
    // below, lies at 32 and 20.
    const qint64 wideNameOffset = 24, narrowNameOffset = 16; // sh_offset in the names header
    const struct
    {
        const char* Name;
        TDamage Damage;
        bool Extended = false;
    } cases[] = {
        {"TableBeyondTheFile", [&](QByteArray& d, const TElfImage& i,
                                   bool w) { putWord(d, i.SectionTableField, d.size() + 16, w); }},
        {"TableAtTheEndOfTheAddressRange",
         [&](QByteArray& d, const TElfImage& i, bool w) {
             // The offset sits just below the top of the address range, so adding the table's size
             // to it wraps around.
             putWord(d, i.SectionTableField, w ? ~quint64(0) - 8 : 0xFFFFFFF8u, w);
         }},
        {"NoTable",
         [&](QByteArray& d, const TElfImage& i, bool w) { putWord(d, i.SectionTableField, 0, w); }},
        {"EntriesTooSmall",
         [](QByteArray& d, const TElfImage& i, bool) { PutLE16(d, i.EntrySizeField, 8); }},
        {"MoreSectionsThanTheFileHolds",
         [](QByteArray& d, const TElfImage& i, bool) { PutLE16(d, i.EntrySizeField + 2, 0xFEFF); }},
        {"NameTableIndexPastTheSections",
         [](QByteArray& d, const TElfImage& i, bool) { PutLE16(d, i.EntrySizeField + 4, 7); }},
        {"NameTableIndexReserved",
         [](QByteArray& d, const TElfImage& i, bool) { PutLE16(d, i.EntrySizeField + 4, 0xFF00); }},
        {"NameTableBeyondTheFile",
         [&](QByteArray& d, const TElfImage& i, bool w) {
             putWord(d, i.NamesHeader + (w ? wideNameOffset : narrowNameOffset), d.size(), w);
         }},
        {"NameTableHuge",
         [&](QByteArray& d, const TElfImage& i, bool w) {
             putWord(d, i.NamesHeader + (w ? 32 : 20), w ? quint64(1) << 62 : 0xFFFFFFF0u, w);
         }},
        {"SectionNamePastTheNameTable",
         [](QByteArray& d, const TElfImage& i, bool) { PutLE32(d, i.SectionHeader, 0xFFFFFFF0u); }},
        {"SectionBeyondTheFile",
         [&](QByteArray& d, const TElfImage& i, bool w) {
             putWord(d, i.SectionOffsetField, d.size() - 4, w);
         }},
        {"SectionSizeWraps",
         [&](QByteArray& d, const TElfImage& i, bool w) {
             putWord(d, i.SectionSizeField, w ? ~quint64(0) : 0xFFFFFFFFu, w);
         }},
        {"SectionWithoutFileContents",
         [](QByteArray& d, const TElfImage& i, bool) { PutLE32(d, i.SectionHeader + 4, 8); }},
        {"ExtendedCountBeyondTheFile",
         [&](QByteArray& d, const TElfImage&, bool w) {
             // With extended numbering the real section count and the names index live in section
             // header 0. The table's offset is read from the file header (40 in ELF64, 32 in
             // ELF32), then that entry's size field (+32/+20) or link field (+40/+24) is
             // overwritten.
             const qint64 table = w ? qint64(LEAt<quint64>(d, 40)) : qint64(LEAt<quint32>(d, 32));
             putWord(d, table + (w ? 32 : 20), 0x7FFFFFFF, w);
         },
         true},
        {"ExtendedNameIndexPastTheSections",
         [](QByteArray& d, const TElfImage&, bool w) {
             const qint64 table = w ? qint64(LEAt<quint64>(d, 40)) : qint64(LEAt<quint32>(d, 32));
             PutLE32(d, table + (w ? 40 : 24), 4);
         },
         true},
    };
    TempFolder folder;
    // Every damage runs on both word sizes. The undamaged image is first confirmed to have a
    // version, so an empty answer afterwards comes from the damage alone.
    for (const bool wide : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (wide ? " (64-bit)" : " (32-bit)"));
            TElfImage image =
                MakeElfImage(SyntheticBlock(), {.Wide = wide, .ExtendedNumbering = c.Extended});
            ASSERT_FALSE(InfoOfImage(folder, image.Data).IsEmpty());
            c.Damage(image.Data, image, wide);
            ExpectNoVersion(InfoOfImage(folder, image.Data));
        }
    }
}

TEST(FileVersionInfoTest, LyingPeHeadersGiveNoVersion)
{
    using TDamage = std::function<void(QByteArray&, const TPeImage&)>;
    const struct
    {
        const char* Name;
        TDamage Damage;
    } cases[] = {
        {"NewHeaderBeyondTheFile",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.NewHeaderField, d.size() - 8); }},
        {"NewHeaderAtTheEndOfTheRange",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.NewHeaderField, 0xFFFFFFF0u); }},
        {"NoPeSignature",
         [](QByteArray& d, const TPeImage& i) { d[LEAt<quint32>(d, i.NewHeaderField)] = 'N'; }},
        {"UnknownOptionalHeader",
         [](QByteArray& d, const TPeImage& i) { PutLE16(d, i.SectionCountField + 18, 0x107); }},
        {"MoreSectionsThanTheFileHolds",
         [](QByteArray& d, const TPeImage& i) { PutLE16(d, i.SectionCountField, 0xFFFF); }},
        {"ResourcesAtAnUnmappedAddress",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.ResourceDirectory, 0x9000); }},
        {"DirectoryWithMoreEntriesThanTheFileHolds",
         [](QByteArray& d, const TPeImage& i) { PutLE16(d, i.RootDirectory + 12, 0xFFFF); }},
        {"NoVersionType",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.RootDirectory + 16, 3); }},
        {"TypeLeadsToDataInsteadOfNames",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.RootDirectory + 20, 24); }},
        {"NameDirectoryLeadsToItself",
         [](QByteArray& d, const TPeImage& i) {
             // The high bit marks a subdirectory link. This one points back into the name
             // directory, and the walk must still end with no version.
             PutLE32(d, i.NameDirectory + 20, 0x80000000u | 24);
         }},
        {"LanguageDirectoryEmpty",
         [](QByteArray& d, const TPeImage& i) { PutLE16(d, i.LanguageDirectory + 14, 0); }},
        {"SubdirectoryPastTheResources",
         [](QByteArray& d, const TPeImage& i) {
             PutLE32(d, i.RootDirectory + 20, 0x80000000u | 0x7FFFFFF0u);
         }},
        {"DataAtAnUnmappedAddress",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.DataEntry, 0x100); }},
        {"DataLargerThanTheFile",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.DataEntry + 4, 0x7FFFFFFF); }},
        {"DataAddressWraps",
         [](QByteArray& d, const TPeImage& i) { PutLE32(d, i.DataEntry, 0xFFFFFFF0u); }},
    };
    TempFolder folder;
    // Both optional-header layouts get every damage, since their field offsets differ.
    for (const bool plus : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (plus ? " (PE32+)" : " (PE32)"));
            TPeImage image = MakePeImage(SyntheticBlock(), plus);
            ASSERT_FALSE(InfoOfImage(folder, image.Data).IsEmpty());
            c.Damage(image.Data, image);
            ExpectNoVersion(InfoOfImage(folder, image.Data));
        }
    }
}

// Every cut of an image loses a part the readers need; every changed byte leaves either no
// version or a consistent one, and never a read outside the file or the block. The images are
// read from memory: the same readers, without thousands of file writes.
TEST(FileVersionInfoTest, TruncatedOrCorruptedImagesStayInside)
{
    // Every prefix shorter than a whole image must give no version, which shows each byte of these
    // images is needed. Every single byte set to 0, 0xFF or 0x80 must still give a consistent
    // answer.
    for (const auto& image : SyntheticImages()) {
        SCOPED_TRACE(image.Name);
        for (qsizetype size = 0; size < image.Data.size(); ++size) {
            SCOPED_TRACE(size);
            ExpectNoVersion(InfoOfBuffer(image.Data.left(size)));
        }
        for (qsizetype at = 0; at < image.Data.size(); ++at) {
            SCOPED_TRACE(at);
            for (const char value : {'\0', '\xFF', '\x80'}) {
                QByteArray damaged = image.Data;
                damaged[at] = value;
                ExpectConsistent(InfoOfBuffer(damaged));
            }
        }
    }
}
