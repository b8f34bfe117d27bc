// What the kernel occupies from kernel_destination on: its image, as long as the payload's size word
// says, and its zero-initialised area right behind it, as long as the image table's "KLSZ" block
// says. The target reads both from the image it runs in; the host tests set `fake_kernel_size`.
#ifndef TOVRA_EFI_STUB_KERNEL_SIZE_H
#define TOVRA_EFI_STUB_KERNEL_SIZE_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

#ifdef TOVRA_HOST

struct fake_kernel_size_values {
  uint32_t image_bytes;
  uint32_t zero_init_bytes;
};
extern fake_kernel_size_values fake_kernel_size;

inline uint32_t kernel_image_bytes() { return fake_kernel_size.image_bytes; }
inline uint32_t kernel_zero_init_bytes() { return fake_kernel_size.zero_init_bytes; }

#else

// Both reached PC-relatively: the stub runs before the global offset table is fixed up.
extern "C" const uint8_t kernel_payload_size_word[];
extern "C" const uint32_t image_table[];

// The payload's last four bytes, little-endian and not 4-byte aligned: read byte by byte.
inline uint32_t kernel_image_bytes() {
  const uint8_t *word = kernel_payload_size_word;
  return uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
}

// Word 3 of the image table, the "KLSZ" block's kernel_zero_init_size.
inline constexpr uint32_t kImageTableZeroInitWord = 3;
inline uint32_t kernel_zero_init_bytes() { return image_table[kImageTableZeroInitWord]; }

#endif

#pragma GCC visibility pop

#endif
