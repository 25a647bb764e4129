#include "platform/AllocatorTuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

[[maybe_unused]] constexpr size_t MiB = 1024 * 1024;

// Keeps the compiler from dropping an allocation nobody reads.
void* volatile Sink = nullptr;

[[maybe_unused]] void* Allocate(size_t ASize)
{
    void* block = std::malloc(ASize);
    std::memset(block, 1, ASize);
    Sink = block;
    return block;
}

// After the tuning a buffer below 4 MiB comes from the heap and a larger one is mapped; freeing a
// few MiB at the heap's top keeps them there for the next buffer.
TEST(AllocatorTuningTest, BuffersUpTo4MiBStayInTheHeap)
{
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP()
        << "the sanitizer's allocator ignores mallopt; other C libraries have no such settings";
#else
    ASSERT_TRUE(TuneAllocatorForLargeBuffers());

    void* top = Allocate(3 * MiB);
    std::free(top);
    EXPECT_GE(mallinfo2().keepcost, 3 * MiB) << "the free top of the heap was trimmed";

    struct TCase
    {
        const char* Name;
        size_t Size;
        bool Mapped;
    };
    const TCase cases[] = {
        {"a part's UTF-16 text", 300 * 1024, false},
        {"just under the threshold", 4 * MiB - 64 * 1024, false},
        {"above the threshold", 5 * MiB, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t mappedBefore = mallinfo2().hblks;
        void* block = Allocate(c.Size);
        EXPECT_EQ(mallinfo2().hblks - mappedBefore, c.Mapped ? 1u : 0u);
        std::free(block);
    }
#endif
}

} // namespace
