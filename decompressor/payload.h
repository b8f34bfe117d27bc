// Decoding of the kernel payload: one XZ stream, decoded in one call straight into the kernel's place.
#ifndef TOVRA_DECOMPRESSOR_PAYLOAD_H
#define TOVRA_DECOMPRESSOR_PAYLOAD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives one message text on a decoding failure; halt_with_message in the image.
typedef void (*payload_error_routine)(const char *text);

// Decodes the XZ stream at `input` into `output`, writing at most `output_length` bytes. 0 on a
// complete stream; -1 after the failure has been reported through `error` (only reached if that
// routine returns). A stream that decodes to more than `output_length` bytes is reported as such.
int32_t decode_xz_payload(const uint8_t *input, size_t input_length, uint8_t *output,
                          size_t output_length, payload_error_routine error);

// Decodes the image's payload to `output`, with the heap [heap_start, heap_end), writing no more than
// the payload's size word says the kernel holds. Returns only on success; halts on every failure. The
// machine number is not used by decoding.
void unpack_kernel_image(uint8_t *output, uintptr_t heap_start, uintptr_t heap_end, uint32_t machine);

// The payload's bounds: its first byte and the byte just after its size word, and the size word
// itself (from the linker script).
extern const uint8_t kernel_payload_start[];
extern const uint8_t kernel_payload_end[];
extern const uint8_t kernel_payload_size_word[];

#ifdef __cplusplus
}
#endif

#endif
