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
