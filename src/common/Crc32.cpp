/*
 * Computes a CRC-32 in zlib's form, continuing from ACrc. UpdateCrc32 runs the largest 16-byte
 * multiple of a buffer of at least 64 bytes through carry-less-multiplication folding when the
 * x86-64 CPU has pclmul and SSE4.1. It then passes the remaining bytes to zlib's crc32, starting
 * from the folded result; otherwise zlib does all of it.
 */
#include "common/Crc32.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// zlib's crc32 takes a uInt length, so sizes beyond UINT_MAX are fed in chunks of at most UINT_MAX
// bytes, each continuing from the last.
quint32 ZlibCrc32(quint32 ACrc, const unsigned char* AData, std::size_t ASize)
{
    uLong crc = ACrc;
    while (ASize > 0) {
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(ASize, UINT_MAX));
        crc = crc32(crc, AData, chunk);
        AData += chunk;
        ASize -= chunk;
    }
    return static_cast<quint32>(crc);
}

#if defined(__x86_64__)

// Enables these instructions per function rather than for the whole file; Load, Fold and FoldCrc32
// run only after CanFold confirms the CPU has them.
#define CRC32_FOLDING __attribute__((target("pclmul,sse4.1")))

CRC32_FOLDING __m128i Load(const unsigned char* AAt)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt));
}

// Folds ABlock forward over 128 bits and adds ANext.
CRC32_FOLDING __m128i Fold(__m128i ABlock, __m128i AConstants, __m128i ANext)
{
    const __m128i low = _mm_clmulepi64_si128(ABlock, AConstants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(ABlock, AConstants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), ANext);
}

// Folding with carry-less multiplication (Intel, "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ Instruction", 2009), for the bit-reflected polynomial 0x04C11DB7. AState is the
// CRC register (not inverted); ASize is at least 64 and a multiple of 16.
CRC32_FOLDING quint32 FoldCrc32(quint32 AState, const unsigned char* AData, std::size_t ASize)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);

    // XORing the register into the first 32 bits starts the folding from it.
    __m128i x1 = _mm_xor_si128(Load(AData), _mm_cvtsi32_si128(static_cast<int>(AState)));
    __m128i x2 = Load(AData + 16);
    __m128i x3 = Load(AData + 32);
    __m128i x4 = Load(AData + 48);
    AData += 64;
    ASize -= 64;
    for (; ASize >= 64; AData += 64, ASize -= 64) {
        x1 = Fold(x1, k1k2, Load(AData));
        x2 = Fold(x2, k1k2, Load(AData + 16));
        x3 = Fold(x3, k1k2, Load(AData + 32));
        x4 = Fold(x4, k1k2, Load(AData + 48));
    }
    // For 96 bytes the four lanes take 64 and the wide loop runs zero times; they merge here, and
    // the last 32 bytes follow as two blocks.
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; ASize >= 16; AData += 16, ASize -= 16)
        x1 = Fold(x1, k3k4, Load(AData));

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<quint32>(_mm_extract_epi32(x1, 1));
}

bool CanFold()
{
    // Queried once per process, since C++ initialises a static local once even under concurrent
    // first calls.
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

} // namespace

quint32 UpdateCrc32(quint32 ACrc, const void* AData, std::size_t ASize)
{
    const auto* data = static_cast<const unsigned char*>(AData);
#if defined(__x86_64__)
    if (ASize >= 64 && CanFold()) {
        // With 100 bytes, folded is 96, and the last 4 bytes go to zlib, continuing from the
        // folded CRC.
        const std::size_t folded = ASize & ~std::size_t{15};
        // The register the folding works on is the inverse of the CRC returned.
        ACrc = ~FoldCrc32(~ACrc, data, folded);
        data += folded;
        ASize -= folded;
    }
#endif
    return ASize == 0 ? ACrc : ZlibCrc32(ACrc, data, ASize);
}
