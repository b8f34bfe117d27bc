// How XZ Embedded is built into the image: single-call decoding only, the ARM branch filter, the
// CRC-32 check, and the decompressor heap for its working state.
#ifndef TOVRA_XZ_CONFIG_H
#define TOVRA_XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "xz.h"
#include "heap.h"

#define kmalloc(size, flags) heap_alloc((int32_t)(size))
#define kfree(block) heap_release(block)
#define vmalloc(size) heap_alloc((int32_t)(size))
#define vfree(block) heap_release(block)

#define memeq(a, b, size) (memcmp((a), (b), (size)) == 0)
#define memzero(buf, size) memset((buf), 0, (size))

#ifndef min
#define min(x, y) ((x) < (y) ? (x) : (y))
#endif
#define min_t(type, x, y) min((type)(x), (type)(y))

#ifndef __always_inline
#define __always_inline inline __attribute__((always_inline))
#endif
#define NOINLINE __attribute__((noinline))
#define noinline_for_stack NOINLINE

// The image runs with unaligned accesses disabled: every multi-byte field is read byte by byte.
static inline uint32_t get_unaligned_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void put_unaligned_le32(uint32_t value, uint8_t *p)
{
	p[0] = (uint8_t)value;
	p[1] = (uint8_t)(value >> 8);
	p[2] = (uint8_t)(value >> 16);
	p[3] = (uint8_t)(value >> 24);
}

#define get_le32 get_unaligned_le32

#endif
