#pragma once

// The heap settings of a process that moves files through memory in parts of a few hundred
// kilobytes: the updater, and the reference server that hands those parts out.
//
// With glibc's defaults a buffer above 128 KiB starts out as a mapping of its own, made and
// unmapped around each use (glibc raises that limit only step by step, as such buffers are
// freed), and free space at the top of a heap above twice that limit is given back to the system
// at once. A file downloaded in parts of 100000 bytes passes each part through several buffers of
// that size (the base64 text, its UTF-16 and UTF-8 copies, the decoded bytes, the compressed and
// the inflated answer), so every part faults its pages in anew. TuneAllocatorForLargeBuffers keeps
// buffers up to 4 MiB in the heaps and lets up to 32 MiB of free space stay at a heap's top, which
// turns that page traffic into plain reuse; a larger buffer is still a mapping of its own and is
// returned as soon as it is freed.

// Sets malloc's mmap threshold to 4 MiB and its trim threshold to 32 MiB (mallopt; this also
// stops glibc from moving the thresholds by itself). Call it once, first thing in main, before
// other threads start. Returns false when the C library refused a setting or has no such
// settings (not glibc); the process then runs with its defaults. Never raises.
bool TuneAllocatorForLargeBuffers() noexcept;
