/*
 * Tests the version-block builder, the path queries and the fixed-info codec on one sample block:
 * path matching, root length checks, damaged node lengths and the size limit. Query reduces each
 * lookup to three outcomes: a null string for a failed query, an empty string for a node without
 * text, and the text itself. The damage cases patch header words, found with FindNode, in copies
 * of the block.
 */
#include "SyntheticExecutables.h"

#include "common/Exceptions.h"
#include "common/VersionResource.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray SampleBlock()
{
    // Language 0x0409 and code page 1200 (0x04B0) give the string-table key "040904b0" used in the
    // paths below; the empty Comments value and the Cyrillic description cover empty and non-Latin
    // text.
    return BuildVersionBlock(MakeFixedInfo(0x00070008, 0x0009000A), 0x0409, 1200,
                             {{QStringLiteral("ProductName"), QStringLiteral("Client")},
                              {QStringLiteral("Comments"), QString()},
                              {QStringLiteral("FileDescription"), QStringLiteral("Описание")}});
}

// The text at APath, or a null string when the query fails.
QString Query(const QByteArray& ABlock, const QString& APath)
{
    TVersionValue value;
    if (!VersionQueryValue(ABlock, APath, value))
        return {};
    // A found node with no text returns "" instead of null, so it stays distinct from a failed
    // lookup.
    return value.Text().isNull() ? QStringLiteral("") : value.Text();
}

} // namespace

TEST(VersionResourceTest, BuiltBlockAnswersTheStandardQueries)
{
    const QByteArray block = SampleBlock();
    EXPECT_EQ(VersionBlockLength(block), block.size());

    TVersionValue root;
    // A lone backslash names the root, whose value is the binary fixed info, not text.
    ASSERT_TRUE(VersionQueryValue(block, QStringLiteral("\\"), root));
    EXPECT_FALSE(root.IsText);
    TVSFixedFileInfo fixed;
    ASSERT_TRUE(DecodeFixedFileInfo(root.Data, fixed));
    EXPECT_EQ(fixed, MakeFixedInfo(0x00070008, 0x0009000A));
    EXPECT_EQ(EncodeFixedFileInfo(fixed), root.Data);

    TVersionValue translation;
    ASSERT_TRUE(
        VersionQueryValue(block, QStringLiteral("\\VarFileInfo\\Translation"), translation));
    // Language then code page, each as a little-endian word: 0x0409 gives 09 04 and 0x04B0 gives
    // B0 04.
    EXPECT_EQ(translation.Data, QByteArray("\x09\x04\xB0\x04", 4));

    TVersionValue name;
    ASSERT_TRUE(
        VersionQueryValue(block, QStringLiteral("\\StringFileInfo\\040904b0\\ProductName"), name));
    EXPECT_TRUE(name.IsText);
    EXPECT_EQ(name.Text(), QStringLiteral("Client"));
    EXPECT_EQ(Query(block, QStringLiteral("\\StringFileInfo\\040904b0\\FileDescription")),
              QStringLiteral("Описание"));
    EXPECT_EQ(Query(block, QStringLiteral("\\StringFileInfo\\040904b0\\Comments")),
              QStringLiteral(""));
}

TEST(VersionResourceTest, PathsCompareKeysWithoutLetterCase)
{
    const QByteArray block = SampleBlock();
    // Keys compare without letter case, and leading, doubled or trailing separators are ignored. A
    // path fails when a key is absent, the language key differs, the path goes below a leaf, or a
    // key sits under the wrong parent.
    const struct
    {
        const char* Path;
        const char* Text; // nullptr: no such node
    } cases[] = {
        {"\\stringfileinfo\\040904B0\\PRODUCTNAME", "Client"},
        {"StringFileInfo\\040904b0\\ProductName", "Client"},
        {"\\\\StringFileInfo\\\\040904b0\\ProductName\\", "Client"},
        {"\\StringFileInfo\\040904b0\\Missing", nullptr},
        {"\\StringFileInfo\\041904b0\\ProductName", nullptr},
        {"\\StringFileInfo\\040904b0\\ProductName\\Deeper", nullptr},
        {"\\VarFileInfo\\ProductName", nullptr},
        {"\\Nothing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const QString text = Query(block, QString::fromLatin1(c.Path));
        if (c.Text)
            EXPECT_EQ(text, QString::fromLatin1(c.Text));
        else
            EXPECT_TRUE(text.isNull());
    }
}

TEST(VersionResourceTest, BlockLengthComesFromAWellFormedRoot)
{
    const QByteArray block = SampleBlock();
    // Zero bytes after the root are not counted, and every strict prefix of the block is refused
    // with length 0 and a failed query.
    EXPECT_EQ(VersionBlockLength(block + QByteArray(40, '\0')), block.size());
    for (qsizetype size = 0; size < block.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(VersionBlockLength(block.left(size)), 0);
        EXPECT_TRUE(Query(block.left(size), QStringLiteral("\\")).isNull());
    }
    QByteArray renamed = block;
    // The root key starts right after its 6-byte header; a root with any other key gives length 0
    // and every query fails.
    renamed[6] = 'W'; // "WS_VERSION_INFO"
    EXPECT_EQ(VersionBlockLength(renamed), 0);
    EXPECT_TRUE(Query(renamed, QStringLiteral("\\StringFileInfo\\040904b0\\ProductName")).isNull());
}

// A node whose lengths lie ends the walk: nothing is read outside its parent and no walk
// stands still on a node of length 0.
TEST(VersionResourceTest, LyingNodeLengthsEndTheWalk)
{
    const QByteArray block = SampleBlock();
    const qint64 productName = FindNode(block, QStringLiteral("ProductName"));
    const qint64 table = FindNode(block, QStringLiteral("040904b0"));
    ASSERT_GT(productName, 0);
    ASSERT_GT(table, 0);
    // A node's total length is at offset 0 and its value length at 2. A total of 6 + 8 covers the
    // header and only four of the key's twelve UTF-16 units. A value length counted in bytes (14
    // for "Client" and its terminator) or one far past the node still reads "Client", and 0 reads
    // as empty text.
    const struct
    {
        const char* Name;
        std::function<void(QByteArray&)> Damage;
        const char* ProductName; // nullptr: the query fails
    } cases[] = {
        {"ChildOfLengthZero", [&](QByteArray& b) { PutLE16(b, productName, 0); }, nullptr},
        {"ChildShorterThanItsHeader", [&](QByteArray& b) { PutLE16(b, productName, 5); }, nullptr},
        {"ChildLongerThanItsParent", [&](QByteArray& b) { PutLE16(b, productName, 0xFFFF); },
         nullptr},
        {"KeyRunsPastItsNode", [&](QByteArray& b) { PutLE16(b, productName, 6 + 8); }, nullptr},
        {"TableLongerThanTheBlock", [&](QByteArray& b) { PutLE16(b, table, 0xFFF0); }, nullptr},
        {"RootLongerThanTheBlock", [&](QByteArray& b) { PutLE16(b, 0, b.size() + 4); }, nullptr},
        {"TextLengthCountedInBytes",
         [&](QByteArray& b) { PutLE16(b, productName + 2, 2 * (6 + 1)); }, "Client"},
        {"TextLengthPastItsNode", [&](QByteArray& b) { PutLE16(b, productName + 2, 0xFFFF); },
         "Client"},
        {"TextLengthZero", [&](QByteArray& b) { PutLE16(b, productName + 2, 0); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case damages a fresh copy, so the damage never adds up across cases.
        QByteArray damaged = block;
        c.Damage(damaged);
        const QString text =
            Query(damaged, QStringLiteral("\\StringFileInfo\\040904b0\\ProductName"));
        if (c.ProductName)
            EXPECT_EQ(text, QString::fromUtf8(c.ProductName));
        else
            EXPECT_TRUE(text.isNull()) << text.toStdString();
    }
}

TEST(VersionResourceTest, FixedInfoNeedsItsSignatureAndFullSize)
{
    const QByteArray encoded = EncodeFixedFileInfo(MakeFixedInfo(0x00010002, 0x00030004));
    ASSERT_EQ(encoded.size(), TVSFixedFileInfo::EncodedSize);
    TVSFixedFileInfo fixed;
    EXPECT_TRUE(DecodeFixedFileInfo(encoded, fixed));
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    // One byte short fails, and so does a cleared first signature byte.
    EXPECT_FALSE(DecodeFixedFileInfo(encoded.left(TVSFixedFileInfo::EncodedSize - 1), fixed));
    QByteArray unsigned_ = encoded;
    unsigned_[0] = 0;
    EXPECT_FALSE(DecodeFixedFileInfo(unsigned_, fixed));
}

TEST(VersionResourceTest, BuilderRefusesBlocksOverTheSizeLimit)
{
    // The block holds a single Comments string of the given length; 30000 characters must fit
    // MaxVersionBlockSize, and 33000 must throw.
    const auto build = [](qsizetype AValueLength) {
        return BuildVersionBlock(MakeFixedInfo(1, 0), 0x0409, 1200,
                                 {{QStringLiteral("Comments"), QString(AValueLength, u'x')}});
    };
    EXPECT_LE(build(30000).size(), MaxVersionBlockSize);
    try {
        build(33000);
        // Reached only when the build does not throw; an exception of another type escapes and
        // fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Version information is too large"));
    }
}
