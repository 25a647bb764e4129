#pragma once

// Keeps buffers up to 4 MiB in malloc's heaps (mmap threshold) and up to 32 MiB free at a heap's
// top (trim threshold), so that files moved through memory in parts of a few hundred kilobytes
// reuse their buffers instead of faulting pages in anew. Call once, first thing in main, before
// other threads start. False when the C library refused or lacks the settings (not glibc).
bool TuneAllocatorForLargeBuffers() noexcept;
