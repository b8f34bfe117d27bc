// The decompressor heap. Blocks are never reused one by one: the decoder takes three blocks and gives
// all of them back, and the heap rewinds once nothing is live.
#include "heap.h"

extern "C" {

uintptr_t heap_base;
uintptr_t heap_limit;
uintptr_t heap_cursor;
int32_t heap_live_count;

void *heap_alloc(int32_t size)
{
    if (size < 0)
        return nullptr;
    // 64-bit arithmetic, so that a block reaching past the top of the address space is refused
    // rather than wrapped around.
    const uint64_t start = (uint64_t(heap_cursor != 0 ? heap_cursor : heap_base) + 3) & ~uint64_t(3);
    const uint64_t end = start + uint64_t(size);
    // A limit of 0 is the top of the address space: the start-up's heap may end at 4 GiB exactly.
    const uint64_t limit = heap_limit != 0 ? uint64_t(heap_limit) : uint64_t(UINT32_MAX) + 1;
    // The cursor moves even when the request is refused: a refused heap keeps refusing until the
    // live count drops to 0 and rewinds it.
    heap_cursor = end > UINT32_MAX ? uintptr_t(limit > UINT32_MAX ? UINT32_MAX : limit) : uintptr_t(end);
    if (end >= limit)
        return nullptr;
    ++heap_live_count;
    return reinterpret_cast<void *>(uintptr_t(start));
}

void heap_release(void *)
{
    if (heap_live_count == 0)
        return;
    if (--heap_live_count == 0)
        heap_cursor = heap_base;
}

} // extern "C"
