// The memory routines the compiler may call for copies and clears of local arrays.
#include <stddef.h>
#include <stdint.h>

extern "C" {
#pragma GCC visibility push(hidden)

void *memcpy(void *dst, const void *src, size_t n)
{
    auto *d = static_cast<uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    while (n-- != 0)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int value, size_t n)
{
    auto *d = static_cast<uint8_t *>(dst);
    while (n-- != 0)
        *d++ = uint8_t(value);
    return dst;
}

#pragma GCC visibility pop
}
