#include "common/Crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zlib.h>

namespace {

std::vector<unsigned char> RandomBytes(std::size_t ASize)
{
    std::mt19937 random(17);
    std::vector<unsigned char> bytes(ASize);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return bytes;
}

} // namespace

// The folded bulk and the tail must give zlib's value for every length around the fold's block
// sizes, at unaligned starts, and when continued from an earlier value.
TEST(Crc32Test, EqualsZlibForEveryLengthStartAndStartingValue)
{
    const std::vector<unsigned char> bytes = RandomBytes(70000);
    for (std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 192, 1000,
                               4096, 65536, 69990}) {
        for (std::size_t start : {0, 1, 3, 8}) {
            for (quint32 initial : {0u, 0x12345678u, 0xFFFFFFFFu}) {
                const unsigned char* data = bytes.data() + start;
                ASSERT_EQ(UpdateCrc32(initial, data, length),
                          crc32(initial, data, static_cast<uInt>(length)))
                    << "length " << length << ", start " << start << ", from " << initial;
            }
        }
    }
}

TEST(Crc32Test, ContinuingInPiecesEqualsOnePass)
{
    const std::vector<unsigned char> bytes = RandomBytes(10000);
    const quint32 whole = UpdateCrc32(0, bytes.data(), bytes.size());
    EXPECT_EQ(whole, crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    for (std::size_t split : {1, 63, 64, 100, 4097, 9999}) {
        const quint32 first = UpdateCrc32(0, bytes.data(), split);
        EXPECT_EQ(UpdateCrc32(first, bytes.data() + split, bytes.size() - split), whole)
            << "split at " << split;
    }
    EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u); // the check value of CRC-32
}
