/*
 * Checks TSha256 against fixed SHA-256 test vectors, both through the one-call Of and through Add
 * in pieces followed by Final. It also checks that Final starts a new digest and that moves carry
 * the pending state.
 */
#include "common/Sha256.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct DigestVector
{
    const char* Name;
    QByteArray Input;
    const char* Hex;
};

// The examples of FIPS 180-4 and NIST's long message: one block, two blocks, many blocks.
const DigestVector Vectors[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"OneBlock", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", QByteArray(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

} // namespace

TEST(Sha256Test, GivesTheStandardDigestsInOnePassAndInPieces)
{
    for (const auto& v : Vectors) {
        SCOPED_TRACE(v.Name);
        const QByteArray expected = QByteArray::fromHex(v.Hex);
        EXPECT_EQ(TSha256::Of(v.Input), expected);
        // 63, 64 and 65 fall on either side of SHA-256's 64-byte block, and 1 and 3 split inside
        // blocks; qMin trims the last piece to what remains.
        for (qsizetype piece : {1, 3, 63, 64, 65, 4096}) {
            TSha256 hash;
            for (qsizetype at = 0; at < v.Input.size(); at += piece)
                hash.Add(v.Input.constData() + at,
                         static_cast<std::size_t>(qMin(piece, v.Input.size() - at)));
            EXPECT_EQ(hash.Final(), expected) << "pieces of " << piece;
        }
    }
}

// Final() starts a new digest, and a moved object carries on with what was added before.
TEST(Sha256Test, FinalStartsOverAndMovingKeepsTheState)
{
    TSha256 hash;
    hash.Add(QByteArrayLiteral("some earlier file"));
    EXPECT_EQ(hash.Final(), TSha256::Of("some earlier file"));
    hash.Add(QByteArrayLiteral("ab"));
    TSha256 moved(std::move(hash));
    moved.Add(QByteArrayLiteral("c"));
    // Final reset hash, so only "ab" and then "c" went in: the digest of "abc".
    EXPECT_EQ(moved.Final(), QByteArray::fromHex(Vectors[1].Hex));

    TSha256 assigned;
    assigned.Add(QByteArrayLiteral("discarded"));
    // moved was finalized above, so it now holds just "abc"; the move replaces the "discarded"
    // state in assigned.
    moved.Add(QByteArrayLiteral("abc"));
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Final(), QByteArray::fromHex(Vectors[1].Hex));
}
