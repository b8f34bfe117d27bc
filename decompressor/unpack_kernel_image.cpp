// The decompression entry of the start-up: the image's payload decoded into the kernel's place.
#include "halt.h"
#include "heap.h"
#include "payload.h"

extern "C" void unpack_kernel_image(uint8_t *output, uintptr_t heap_start, uintptr_t heap_end, uint32_t)
{
    heap_base = heap_start;
    heap_limit = heap_end;
    console_write("Uncompressing Tovra...");
    // The length includes the size word; decoding ends at the stream footer before it.
    const size_t length = size_t(kernel_payload_end - kernel_payload_start);
    if (decode_xz_payload(kernel_payload_start, length, output, halt_with_message) != 0)
        halt_with_message("decompressor returned an error");
    console_write(" done, booting the kernel.\n");
}
