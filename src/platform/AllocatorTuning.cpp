#include "platform/AllocatorTuning.h"

// Any C library header defines __GLIBC__ on glibc; the test below needs it defined first.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int MmapThreshold = 4 * 1024 * 1024;
constexpr int TrimThreshold = 32 * 1024 * 1024;

} // namespace

// With glibc's defaults a buffer above 128 KiB is a mapping of its own, made and unmapped around
// each use (the limit rises only step by step as such buffers are freed), and free space at a
// heap's top above twice that is returned at once. A download in parts of 100000 bytes passes each
// part through several such buffers (base64 text, its UTF-16 and UTF-8 copies, decoded bytes,
// compressed and inflated answer), so every part would fault its pages in anew. Setting the
// thresholds also stops glibc from moving them by itself; larger buffers stay mappings.
bool TuneAllocatorForLargeBuffers() noexcept
{
#if defined(__GLIBC__)
    // mallopt answers 1 for an accepted setting. Both are tried even when the first is refused.
    const bool mmap = mallopt(M_MMAP_THRESHOLD, MmapThreshold) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, TrimThreshold) == 1;
    return mmap && trim;
#else
    return false;
#endif
}
