// The decompression entry of the start-up: the image's payload decoded into the kernel's place.
#include "halt.h"
#include "heap.h"
#include "payload.h"

namespace {

// The payload's last four bytes, little-endian and not 4-byte aligned: read byte by byte.
uint32_t kernel_size_from_size_word()
{
    const uint8_t *word = kernel_payload_size_word;
    return uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
}

} // namespace

extern "C" void unpack_kernel_image(uint8_t *output, uintptr_t heap_start, uintptr_t heap_end, uint32_t)
{
    heap_base = heap_start;
    heap_limit = heap_end;
    console_write("Uncompressing Tovra...");
    // The length includes the size word; decoding ends at the stream footer before it. The start-up
    // keeps room for as many bytes as the size word says and no more, so that bounds the output.
    const size_t length = size_t(kernel_payload_end - kernel_payload_start);
    if (decode_xz_payload(kernel_payload_start, length, output, kernel_size_from_size_word(),
                          halt_with_message) != 0)
        halt_with_message("decompressor returned an error");
    console_write(" done, booting the kernel.\n");
}
