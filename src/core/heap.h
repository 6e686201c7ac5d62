#pragma once
// The allocator's side of memory: what it keeps after large buffers are freed.

namespace heap {

// Buffers of LARGE_BLOCK_BYTES and more (a phone's picture, a page of its
// answer, a picture decoded at its own size) get pages of their own, given
// back to the system the moment they are freed. Left to itself glibc raises
// that size each time such a buffer is freed, up to 32 MB, and keeps the
// freed pages in its per-thread heaps for reuse: a thousand pictures of
// half a megabyte read once left the program holding 130 MB it no longer
// used. Called once, early in main, before threads start.
void return_large_blocks_when_freed();

inline constexpr int LARGE_BLOCK_BYTES = 256 * 1024;

}  // namespace heap
