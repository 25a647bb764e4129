/*
 * Checks the release manifest reader and the release info text against fixed tables of accepted
 * and refused inputs, and against real sha256sum output. Each table row names its case, which
 * SCOPED_TRACE prints when an expectation fails. Refused rows carry the exact message the thrown
 * EReleaseManifestError must give. The sha256sum test writes random files into a temporary folder,
 * hashes them with the tool in text and binary mode, appends size lines and has the tool verify
 * the result. It then compares every parsed entry with a digest computed by TSha256. Release info
 * is checked both ways: formatting, parsing the result back, and refusing text or values outside
 * its rules.
 */
#include "common/ReleaseManifest.h"
#include "common/Sha256.h"

#include "support/ExceptionMessage.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

namespace {

// Runs sha256sum in AFolder and returns what it writes.
QByteArray Sha256Sum(const QString& AFolder, const QStringList& AArguments)
{
    QProcess process;
    // Relative paths in AArguments and in a checked manifest resolve against this folder, so the
    // tool names files relative to it, which the manifest requires since it refuses absolute
    // paths.
    process.setWorkingDirectory(AFolder);
    process.start(QStringLiteral("sha256sum"), AArguments);
    // Waits at most 60000 ms; a timeout, a crash or a nonzero exit status each throw, with the
    // arguments, Qt's error string and the tool's stderr in the message, so a failing check shows
    // why.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("sha256sum " + AArguments.join(u' ').toStdString() + ": " +
                                 process.errorString().toStdString() + "\n" +
                                 process.readAllStandardError().toStdString());
    // Only stdout is returned: for a hashing run that is the manifest lines themselves.
    return process.readAllStandardOutput();
}

// Sixty-four hex digits, the length sha256sum writes; OtherDigest uses uppercase digits, so the
// accepted cases also cover those.
const QByteArray Digest = QByteArray(64, 'a');
const QByteArray OtherDigest = QByteArray(64, 'B');

// Builds one text-mode sha256sum line: digest, two blanks, path, newline; binary-mode lines with "
// *" are written out by hand in the tables.
QByteArray Line(const QByteArray& APath, const QByteArray& ADigest = Digest)
{
    return ADigest + "  " + APath + "\n";
}

// One manifest the parser must accept, with the entries it must yield, in order.
struct AcceptedCase
{
    const char* Name;
    QByteArray Text;
    QStringList Paths;
    // One size per path, -1 where the manifest gives no size line for it.
    QList<qint64> Sizes;
};

// In SizesBeforeAndAfterAndInOtherCase, "# size 10 Dir/A.txt" comes before the digest line of
// dir/a.txt and differs in case, yet gives it size 10, while "# size 0 b" follows b's line and
// gives 0. In OtherCommentsAreSkipped, "#size" without a blank and "# sizes" are plain comments,
// not malformed size lines.
const AcceptedCase AcceptedManifests[] = {
    {"TextAndBinaryMode",
     Line("a.txt") + OtherDigest + " *bin/b.dll\n",
     {"a.txt", "bin/b.dll"},
     {-1, -1}},
    {"CrLfAndNoFinalNewline", Digest + "  a\r\n" + Digest + "  b", {"a", "b"}, {-1, -1}},
    {"SizesBeforeAndAfterAndInOtherCase",
     "# size 10 Dir/A.txt\n" + Line("dir/a.txt") + Line("b") + "# size 0 b\n",
     {"dir/a.txt", "b"},
     {10, 0}},
    {"LargestSize",
     Line("big") + "# size 9223372036854775807 big\n",
     {"big"},
     {std::numeric_limits<qint64>::max()}},
    {"OtherCommentsAreSkipped",
     "# release 7 of the stable channel\n#size 5 a\n# sizes\n" + Line("a"),
     {"a"},
     {-1}},
    {"NamesWithBlanksDotsAndLetters",
     Line(" lead") + Line("trail ") + Line("x/.hidden/..name") + Line("Übersicht/é.txt"),
     {" lead", "trail ", "x/.hidden/..name", "Übersicht/é.txt"},
     {-1, -1, -1, -1}},
};

// A text that must be refused, with the exact message expected; the release info tables reuse it.
struct RefusedCase
{
    const char* Name;
    QByteArray Text;
    const char* Message;
};

// Line numbers count from 1 and include comment and blank lines: in BlankLine the empty second
// line is the one named. Duplicates are found without letter case and across text and binary mode,
// and the message names the earlier spelling. In Absolute the %1 must come out unchanged, so the
// path goes into the message as it is. SizeTwice spells its two size lines in different case and
// they still count as one path.
const RefusedCase RefusedManifests[] = {
    {"Empty", "", "The release manifest lists no file."},
    {"OnlyComments", "# nothing\n", "The release manifest lists no file."},
    {"BlankLine", Line("a") + "\n" + Line("b"),
     "Release manifest, line 2: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"ShortDigest", Digest.chopped(1) + "  a\n",
     "Release manifest, line 1: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"LongDigest", Digest + "a  a\n",
     "Release manifest, line 1: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"NotHex", Line("a") + Line("b", Digest.chopped(1) + "g"),
     "Release manifest, line 2: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"OneBlank", Digest + " ab\n",
     "Release manifest, line 1: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"NoPath", Digest + "  \n",
     "Release manifest, line 1: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"BsdForm", "SHA256 (a) = " + Digest + "\n",
     "Release manifest, line 1: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"ByteOrderMark", "\xEF\xBB\xBF" + Line("a"),
     "Release manifest, line 1: not a line of sha256sum (\"<64 hex digits>  <path>\" or "
     "\"<64 hex digits> *<path>\")."},
    {"EscapedName", "\\" + Line("a\\nb"),
     "Release manifest, line 1: file names in sha256sum's escaped form (a line starting with "
     "\"\\\") are not supported."},
    {"Absolute", Line("/etc/%1/passwd"),
     "Release manifest, line 1: the path \"/etc/%1/passwd\" is absolute."},
    {"ParentLevel", Line("a") + Line("bin/../../x"),
     "Release manifest, line 2: the path \"bin/../../x\" has a \"..\" level."},
    {"LeadingParentLevel", Line("../x"),
     "Release manifest, line 1: the path \"../x\" has a "
     "\"..\" level."},
    {"DotLevel", Line("./x"), "Release manifest, line 1: the path \"./x\" has a \".\" level."},
    {"LastLevelDot", Line("x/."), "Release manifest, line 1: the path \"x/.\" has a \".\" level."},
    {"DoubleSlash", Line("a//b"),
     "Release manifest, line 1: the path \"a//b\" has an empty level."},
    {"TrailingSlash", Line("a/"), "Release manifest, line 1: the path \"a/\" has an empty level."},
    {"Backslash", Line("bin\\a.dll"),
     "Release manifest, line 1: the path \"bin\\a.dll\" holds a backslash."},
    {"Tab", Line("a\tb"), "Release manifest, line 1: a path holds the control character U+0009."},
    {"Nul", Line(QByteArray("a\0b", 3)),
     "Release manifest, line 1: a path holds the control character U+0000."},
    {"CarriageReturnInside", Line("a\rb"),
     "Release manifest, line 1: a path holds the control character U+000D."},
    {"Delete", Line("a\x7F"),
     "Release manifest, line 1: a path holds the control character U+007F."},
    {"C1Control", Line("a\xC2\x85"),
     "Release manifest, line 1: a path holds the control character U+0085."},
    {"InvalidUtf8", Line("a") + Line("\xFF.txt"), "Release manifest, line 2: not valid UTF-8."},
    {"OverlongUtf8", Line("a\xC0\xAF"), "Release manifest, line 1: not valid UTF-8."},
    {"Surrogate", Line("a\xED\xA0\x80"), "Release manifest, line 1: not valid UTF-8."},
    {"DuplicateInOtherCase", Line("Bin/Core.dll") + Line("x") + Line("bin/CORE.DLL", OtherDigest),
     "Release manifest, line 3: the path \"bin/CORE.DLL\" is listed twice (as \"Bin/Core.dll\" "
     "before; letter case is ignored)."},
    {"DuplicateInBinaryMode", Line("a") + Digest + " *a\n",
     "Release manifest, line 2: the path \"a\" is listed twice (as \"a\" before; letter case is "
     "ignored)."},
    {"SizeWithoutDigest", Line("a") + "# size 5 b\n",
     "Release manifest, line 2: a size for \"b\", which has no digest line."},
    {"SizeTwice", "# size 5 a\n" + Line("a") + "# size 5 A\n",
     "Release manifest, line 3: the size of \"A\" is given twice."},
    {"NegativeSize", Line("a") + "# size -5 a\n",
     "Release manifest, line 2: the size -5 of \"a\" is negative."},
    {"SizeWithPlus", Line("a") + "# size +5 a\n",
     "Release manifest, line 2: the size \"+5\" of \"a\" is not a decimal number."},
    {"SizeWithUnit", Line("a") + "# size 5k a\n",
     "Release manifest, line 2: the size \"5k\" of \"a\" is not a decimal number."},
    {"SizeOverflow", Line("a") + "# size 9223372036854775808 a\n",
     "Release manifest, line 2: the size 9223372036854775808 of \"a\" is too large."},
    {"SizeWithoutPath", Line("a") + "# size 5\n",
     "Release manifest, line 2: not a size line (\"# size <bytes> <path>\")."},
    {"SizeWithEmptyPath", Line("a") + "# size 5 \n",
     "Release manifest, line 2: not a size line (\"# size <bytes> <path>\")."},
    {"SizeWithTwoBlanks", Line("a") + "# size  5 a\n",
     "Release manifest, line 2: not a size line (\"# size <bytes> <path>\")."},
};

// A release info value and the exact text FormatReleaseInfo must write for it, which
// ParseReleaseInfo must read back.
struct ReleaseInfoCase
{
    const char* Name;
    TReleaseInfo Info;
    const char* Text;
};

// Builds a time whose spec is Qt::UTC; QDateTime equality compares instants only, which is why the
// round trip checks timeSpec() separately.
QDateTime Utc(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    return QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond), Qt::UTC);
}

// The rows span the accepted ranges: sequence from 0 to the largest quint64, years 1 to 9999 in
// four digits, and channels of 1 to 64 characters drawn from letters, digits, ".", "_" and "-".
// 2024-02-29 is a real leap day.
const ReleaseInfoCase ReleaseInfos[] = {
    {"Typical",
     {42, Utc(2030, 6, 15, 12, 34, 56), "stable"},
     "sequence=42 expires=2030-06-15T12:34:56Z channel=stable"},
    {"Smallest",
     {0, Utc(1, 1, 1, 0, 0, 0), "a"},
     "sequence=0 expires=0001-01-01T00:00:00Z channel=a"},
    {"Largest",
     {std::numeric_limits<quint64>::max(), Utc(9999, 12, 31, 23, 59, 59), QString(64, u'z')},
     "sequence=18446744073709551615 expires=9999-12-31T23:59:59Z "
     "channel=zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    {"EveryChannelCharacter",
     {7, Utc(2024, 2, 29, 0, 0, 0), "Beta-2.x_Final9"},
     "sequence=7 expires=2024-02-29T00:00:00Z channel=Beta-2.x_Final9"},
};

// A release info text that parses; the refused rows below are variations of it.
const char* const Fine = "sequence=1 expires=2030-01-01T00:00:00Z channel=stable";

// Fields are split on single blanks only: in TabSeparator the tab stays inside the first field, so
// the sequence value becomes "1\texpires=..." and fails as a number rather than as a separator.
// Field names match with case, and the expiry must be exactly YYYY-MM-DDTHH:MM:SSZ of a real date
// and time, which refuses 24:00:00, second 60, 29 February of 2023 and year 0.
const RefusedCase RefusedReleaseInfos[] = {
    {"Empty", "", "Release info: the text is empty."},
    {"TwoBlanks", "sequence=1  expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the fields must be separated by single blanks."},
    {"LeadingBlank", " sequence=1 expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the fields must be separated by single blanks."},
    {"TrailingBlank", "sequence=1 expires=2030-01-01T00:00:00Z channel=stable ",
     "Release info: the fields must be separated by single blanks."},
    {"TabSeparator", "sequence=1\texpires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the sequence \"1\texpires=2030-01-01T00:00:00Z\" is not a decimal number of "
     "at most 64 bits."},
    {"NoEquals", "sequence expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the field \"sequence\" is not of the form <name>=<value>."},
    {"NoName", "=1 expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the field \"=1\" is not of the form <name>=<value>."},
    {"UnknownField", "sequence=1 expires=2030-01-01T00:00:00Z channel=stable minimum=3",
     "Release info: unknown field \"minimum\" (sequence, expires and channel are expected)."},
    {"NameInCapitals", "Sequence=1 expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: unknown field \"Sequence\" (sequence, expires and channel are expected)."},
    {"SequenceTwice", "sequence=1 expires=2030-01-01T00:00:00Z sequence=2 channel=stable",
     "Release info: the field \"sequence\" is given twice."},
    {"ChannelTwice", "channel=a sequence=1 expires=2030-01-01T00:00:00Z channel=a",
     "Release info: the field \"channel\" is given twice."},
    {"NoSequence", "expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the field \"sequence\" is missing."},
    {"NoExpiry", "sequence=1 channel=stable", "Release info: the field \"expires\" is missing."},
    {"NoChannel", "sequence=1 expires=2030-01-01T00:00:00Z",
     "Release info: the field \"channel\" is missing."},
    {"SequenceEmpty", "sequence= expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the sequence \"\" is not a decimal number of at most 64 bits."},
    {"SequenceNegative", "sequence=-1 expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the sequence \"-1\" is not a decimal number of at most 64 bits."},
    {"SequenceWithPlus", "sequence=+1 expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the sequence \"+1\" is not a decimal number of at most 64 bits."},
    {"SequenceInHex", "sequence=0x10 expires=2030-01-01T00:00:00Z channel=stable",
     "Release info: the sequence \"0x10\" is not a decimal number of at most 64 bits."},
    {"SequenceOver64Bits", "sequence=18446744073709551616 expires=2030-01-01T00:00:00Z channel=a",
     "Release info: the sequence \"18446744073709551616\" is not a decimal number of at most 64 "
     "bits."},
    {"ExpiryWithoutZone", "sequence=1 expires=2030-01-01T00:00:00 channel=stable",
     "Release info: the expiry \"2030-01-01T00:00:00\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryWithOffset", "sequence=1 expires=2030-01-01T00:00:00+00:00 channel=stable",
     "Release info: the expiry \"2030-01-01T00:00:00+00:00\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryWithFraction", "sequence=1 expires=2030-01-01T00:00:00.000Z channel=stable",
     "Release info: the expiry \"2030-01-01T00:00:00.000Z\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryInSmallLetters", "sequence=1 expires=2030-01-01t00:00:00z channel=stable",
     "Release info: the expiry \"2030-01-01t00:00:00z\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryDateOnly", "sequence=1 expires=2030-01-01 channel=stable",
     "Release info: the expiry \"2030-01-01\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryNoLeapDay", "sequence=1 expires=2023-02-29T00:00:00Z channel=stable",
     "Release info: the expiry \"2023-02-29T00:00:00Z\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryHour24", "sequence=1 expires=2030-01-01T24:00:00Z channel=stable",
     "Release info: the expiry \"2030-01-01T24:00:00Z\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryLeapSecond", "sequence=1 expires=2016-12-31T23:59:60Z channel=stable",
     "Release info: the expiry \"2016-12-31T23:59:60Z\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ExpiryYearZero", "sequence=1 expires=0000-01-01T00:00:00Z channel=stable",
     "Release info: the expiry \"0000-01-01T00:00:00Z\" is not a UTC time of the form "
     "YYYY-MM-DDTHH:MM:SSZ."},
    {"ChannelEmpty", "sequence=1 expires=2030-01-01T00:00:00Z channel=",
     "Release info: the channel \"\" is not 1 to 64 characters of A-Z, a-z, 0-9, \".\", \"_\" "
     "and \"-\"."},
    {"ChannelTooLong",
     "sequence=1 expires=2030-01-01T00:00:00Z "
     "channel=zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
     "Release info: the channel "
     "\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\" is not 1 to 64 "
     "characters of A-Z, a-z, 0-9, \".\", \"_\" and \"-\"."},
    {"ChannelWithSlash", "sequence=1 expires=2030-01-01T00:00:00Z channel=a/b",
     "Release info: the channel \"a/b\" is not 1 to 64 characters of A-Z, a-z, 0-9, \".\", "
     "\"_\" and \"-\"."},
    {"ChannelNotAscii", "sequence=1 expires=2030-01-01T00:00:00Z channel=stäble",
     "Release info: the channel \"stäble\" is not 1 to 64 characters of A-Z, a-z, 0-9, \".\", "
     "\"_\" and \"-\"."},
    {"ChannelWithEquals", "sequence=1 expires=2030-01-01T00:00:00Z channel=a=b",
     "Release info: the channel \"a=b\" is not 1 to 64 characters of A-Z, a-z, 0-9, \".\", "
     "\"_\" and \"-\"."},
};

// A value that FormatReleaseInfo must refuse instead of writing, with the expected message.
struct UnwritableCase
{
    const char* Name;
    TReleaseInfo Info;
    const char* Message;
};

// These hold what the text form cannot express: an invalid QDateTime, a year that needs five
// digits or comes before year 1, and channels outside the allowed characters.
const UnwritableCase UnwritableReleaseInfos[] = {
    {"NoExpiry", {1, QDateTime(), "stable"}, "Release info: the expiry is not a valid time."},
    {"YearAfter9999",
     {1, Utc(10000, 1, 1, 0, 0, 0), "stable"},
     "Release info: the expiry's year 10000 is outside 1 to 9999."},
    {"YearBeforeOne",
     {1, Utc(-1, 12, 31, 0, 0, 0), "stable"},
     "Release info: the expiry's year -1 is outside 1 to 9999."},
    {"EmptyChannel",
     {1, Utc(2030, 1, 1, 0, 0, 0), ""},
     "Release info: the channel \"\" is not 1 to 64 characters of A-Z, a-z, 0-9, \".\", \"_\" "
     "and \"-\"."},
    {"ChannelWithBlank",
     {1, Utc(2030, 1, 1, 0, 0, 0), "a b"},
     "Release info: the channel \"a b\" is not 1 to 64 characters of A-Z, a-z, 0-9, \".\", "
     "\"_\" and \"-\"."},
};

} // namespace

// What sha256sum writes for a folder of nested files reads back as the files' digests, the size
// lines fill in the sizes, and sha256sum itself still checks the manifest with them.
TEST(ReleaseManifestTest, ReadsWhatSha256sumWritesForNestedFiles)
{
    // Fails here, naming the cause, when sha256sum is not on the path, rather than later inside
    // Sha256Sum.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("sha256sum")).isEmpty());
    TempFolder folder;
    // Hashed in text mode: a top-level file, a nested path several folders deep and a name with a
    // blank.
    const QStringList textMode{QStringLiteral("setup.exe"), QStringLiteral("bin/core.dll"),
                               QStringLiteral("data/deep/nested/table.dat"),
                               QStringLiteral("docs/read me.txt")};
    // Hashed with -b so their lines use " *"; one name is not ASCII and one file is empty.
    const QStringList binaryMode{QStringLiteral("docs/Übersicht.txt"), QStringLiteral("empty.cfg")};
    const QStringList files = textMode + binaryMode;
    // Seeds run from 1 to 6 in list order, so the first five files get 3000, 6000, 9000, 12000 and
    // 15000 random bytes, and empty.cfg, the sixth, gets none.
    unsigned seed = 0;
    for (const QString& file : files) {
        ++seed;
        folder.WriteFile(file,
                         file == u"empty.cfg" ? QByteArray() : RandomBytes(seed * 3000, seed));
    }

    // Text-mode lines come first, then binary-mode ones, matching the order of files, so entry i
    // of the parsed manifest belongs to files[i].
    QByteArray text = Sha256Sum(folder.Path(), textMode) +
                      Sha256Sum(folder.Path(), QStringList{QStringLiteral("-b")} + binaryMode);
    // Confirms the tool really wrote the binary-mode marker, so the parse below covers the " *"
    // form.
    ASSERT_TRUE(text.contains(" *empty.cfg\n")) << text.toStdString();
    // Size lines come after all digest lines and give each file's byte count as read back from
    // disk.
    for (const QString& file : files)
        text += "# size " + QByteArray::number(folder.ReadFile(file).size()) + ' ' + file.toUtf8() +
                '\n';
    folder.WriteFile(QStringLiteral("release.sha256"), text);
    // Runs the strict check on the finished manifest; Sha256Sum throws unless the tool exits with
    // status 0, so the test fails if the size lines make the tool reject the manifest.
    Sha256Sum(folder.Path(),
              {QStringLiteral("--strict"), QStringLiteral("-c"), QStringLiteral("release.sha256")});

    const TReleaseManifest manifest = TReleaseManifest::Parse(text);
    ASSERT_EQ(manifest.Entries().size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const TManifestEntry& entry = manifest.Entries()[i];
        const QByteArray content = folder.ReadFile(files[i]);
        EXPECT_EQ(entry.Path, files[i]);
        EXPECT_EQ(entry.Sha256, TSha256::Of(content));
        EXPECT_EQ(entry.Size, content.size());
        // Find returns a pointer to the stored entry itself, and the upper-cased name finds the
        // same entry, since paths match without letter case.
        EXPECT_EQ(manifest.Find(files[i]), &entry);
        EXPECT_EQ(manifest.Find(files[i].toUpper()), &entry);
    }
    // Neither a name prefix nor a folder name matches, and a backslash is not read as a folder
    // separator.
    EXPECT_EQ(manifest.Find(QStringLiteral("setup")), nullptr);
    EXPECT_EQ(manifest.Find(QStringLiteral("bin")), nullptr);
    EXPECT_EQ(manifest.Find(QStringLiteral("bin\\core.dll")), nullptr);
}

TEST(ReleaseManifestTest, ReadsEveryAcceptedLayout)
{
    for (const AcceptedCase& c : AcceptedManifests) {
        SCOPED_TRACE(c.Name);
        const TReleaseManifest manifest = TReleaseManifest::Parse(c.Text);
        ASSERT_EQ(manifest.Entries().size(), c.Paths.size());
        for (qsizetype i = 0; i < c.Paths.size(); ++i) {
            const TManifestEntry& entry = manifest.Entries()[i];
            EXPECT_EQ(entry.Path, c.Paths[i]);
            EXPECT_EQ(entry.Size, c.Sizes[i]) << entry.Path.toStdString();
            // 32 bytes: the 64 hex digits decoded.
            EXPECT_EQ(entry.Sha256.size(), 32);
        }
    }
    // Upper- and lower-case digits are the same digest.
    EXPECT_EQ(TReleaseManifest::Parse(Line("a", Digest.toUpper())).Entries()[0].Sha256,
              QByteArray(32, '\xAA'));
}

TEST(ReleaseManifestTest, RefusesMalformedManifestsNamingTheLine)
{
    for (const RefusedCase& c : RefusedManifests) {
        SCOPED_TRACE(c.Name);
        // The expected text is compared whole, line number included.
        EXPECT_EQ(MessageOf<EReleaseManifestError>([&] { TReleaseManifest::Parse(c.Text); }),
                  QString::fromUtf8(c.Message));
    }
}

TEST(ReleaseManifestTest, RefusesMoreEntriesOrBytesThanTheLimits)
{
    QByteArray text;
    // Each line is 64 digits, two blanks, "f" with up to six digits and a newline, at most 74
    // bytes, so 80 per entry fits the whole text in one allocation.
    text.reserve(MaxManifestEntries * 80);
    for (qsizetype i = 0; i < MaxManifestEntries; ++i)
        text += Line("f" + QByteArray::number(i));
    // Exactly MaxManifestEntries entries are still accepted; the next line, number 200001, is
    // refused.
    EXPECT_EQ(TReleaseManifest::Parse(text).Entries().size(), MaxManifestEntries);
    text += Line("one-more");
    EXPECT_EQ(MessageOf<EReleaseManifestError>([&] { TReleaseManifest::Parse(text); }),
              QStringLiteral("Release manifest, line 200001: more than 200000 entries."));

    // Line("a") is 64 + 2 + 1 + 1 = 68 bytes; a '#' and MaxManifestSize - 69 filler bytes form a
    // comment line that brings the text to exactly MaxManifestSize bytes, with no final newline.
    QByteArray large = Line("a");
    large += '#' + QByteArray(MaxManifestSize - large.size() - 1, 'x');
    // At the limit the text is accepted; one byte more is refused, with a message that names no
    // line.
    EXPECT_EQ(TReleaseManifest::Parse(large).Entries().size(), 1);
    large += 'x';
    EXPECT_EQ(MessageOf<EReleaseManifestError>([&] { TReleaseManifest::Parse(large); }),
              QStringLiteral("The release manifest exceeds the limit of 67108864 bytes."));
}

TEST(ReleaseManifestTest, ReleaseInfoRoundTrips)
{
    for (const ReleaseInfoCase& c : ReleaseInfos) {
        SCOPED_TRACE(c.Name);
        // Formatting must give the exact text, and parsing that text must give back each field,
        // including a UTC time spec.
        const QString text = FormatReleaseInfo(c.Info);
        EXPECT_EQ(text, QString::fromUtf8(c.Text));
        const TReleaseInfo read = ParseReleaseInfo(text);
        EXPECT_EQ(read.Sequence, c.Info.Sequence);
        EXPECT_EQ(read.Expires, c.Info.Expires);
        EXPECT_EQ(read.Expires.timeSpec(), Qt::UTC);
        EXPECT_EQ(read.Channel, c.Info.Channel);
    }
}

TEST(ReleaseManifestTest, ReleaseInfoFieldsComeInAnyOrder)
{
    // Fields are found by name, so the reverse order yields the same values.
    const TReleaseInfo info =
        ParseReleaseInfo(QStringLiteral("channel=beta expires=2031-12-01T08:09:10Z sequence=77"));
    EXPECT_EQ(info.Sequence, 77u);
    EXPECT_EQ(info.Expires, Utc(2031, 12, 1, 8, 9, 10));
    EXPECT_EQ(info.Channel, QStringLiteral("beta"));
}

// The release tool may hand any time: it is written in UTC, without the fraction of a second.
TEST(ReleaseManifestTest, ReleaseInfoIsWrittenInUtcToTheSecond)
{
    // 02:30:15.999 at UTC+3 is 23:30:15.999 UTC on 31 December 2029; the written text drops the
    // .999 and ends in Z.
    const QDateTime moscow(QDate(2030, 1, 1), QTime(2, 30, 15, 999), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(FormatReleaseInfo({5, moscow, QStringLiteral("stable")}),
              QStringLiteral("sequence=5 expires=2029-12-31T23:30:15Z channel=stable"));
}

TEST(ReleaseManifestTest, RefusesBadReleaseInfo)
{
    // The unchanged text must parse first, so each refusal in the loop comes from what its row
    // changes.
    ASSERT_NO_THROW(ParseReleaseInfo(QString::fromUtf8(Fine)));
    for (const RefusedCase& c : RefusedReleaseInfos) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(
            MessageOf<EReleaseManifestError>([&] { ParseReleaseInfo(QString::fromUtf8(c.Text)); }),
            QString::fromUtf8(c.Message));
    }
    // FormatReleaseInfo checks the value before writing it, so bad values raise the same error
    // type as bad text.
    for (const UnwritableCase& c : UnwritableReleaseInfos) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MessageOf<EReleaseManifestError>([&] { FormatReleaseInfo(c.Info); }),
                  QString::fromUtf8(c.Message));
    }
}
