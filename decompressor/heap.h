// The decompressor heap: a bump allocator whose only client is the XZ decoder.
// Shared with the C sources of the decoder, hence plain C declarations.
#ifndef TOVRA_DECOMPRESSOR_HEAP_H
#define TOVRA_DECOMPRESSOR_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The heap's state, in the zero-initialised area. These have default visibility on purpose: the
// decoding code reaches them through the global offset table, which the start-up relocates.
extern uintptr_t heap_base;       // first byte of the heap; set by unpack_kernel_image
extern uintptr_t heap_limit;      // first byte past the heap
extern uintptr_t heap_cursor;     // where the next block is taken from, before rounding; 0: unused
extern int32_t heap_live_count;   // blocks handed out and not released yet

// A block on a 4-byte boundary inside the heap, or null when the heap cannot hold `size` bytes.
void *heap_alloc(int32_t size);
// Gives a block back; the whole heap is reused once every block has been released.
void heap_release(void *block);

#ifdef __cplusplus
}
#endif

#endif
