// The decompressor heap: a bump allocator whose only client is the XZ decoder.
// Shared with the C sources of the decoder, hence plain C declarations.
#ifndef TOVRA_DECOMPRESSOR_HEAP_H
#define TOVRA_DECOMPRESSOR_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A block on a 4-byte boundary inside the heap, or null when the heap cannot hold `size` bytes.
void *heap_alloc(int32_t size);
// Gives a block back; the whole heap is reused once every block has been released.
void heap_release(void *block);

#ifdef __cplusplus
}
#endif

#endif
