// A stand-in for the decompressor heap, so that the library tests need nothing of the decompressor.
#include <cstdlib>

#include "heap.h"

extern "C" void *heap_alloc(int32_t size) { return size < 0 ? nullptr : std::malloc(size ? size : 1); }
extern "C" void heap_release(void *block) { std::free(block); }
