#include "core/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heap {

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
#endif
    // Elsewhere the system's own heap already gives large blocks pages of their own.
}

}  // namespace heap
