// The C library's string and memory routines for the image, and the __aeabi_ entry points that the
// compiler emits for block copies and fills.
//
// They run with the MMU off, where an unaligned word access faults, and before the global offset
// table is fixed up: word accesses only at word-aligned addresses, no data of their own. Where source
// and destination share their alignment, copies and fills move whole words; everything else goes
// byte by byte, which also keeps the reads of the string routines inside the string.
//
// This file must not be compiled into calls of itself: the unit is built without builtins and
// without the loop-to-library-call transformation.
#include <stdint.h>

#include "include/string.h"

namespace {

// Words may alias any object's bytes here.
using word = uint32_t __attribute__((may_alias));
constexpr uintptr_t kWordMask = sizeof(word) - 1;

inline bool word_aligned(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & kWordMask) == 0;
}

inline bool same_alignment(const void *a, const void *b)
{
    return ((reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b)) & kWordMask) == 0;
}

void copy_forward(unsigned char *d, const unsigned char *s, size_t n)
{
    if (n >= sizeof(word) && same_alignment(d, s)) {
        while (!word_aligned(d)) {
            *d++ = *s++;
            --n;
        }
        auto *wd = reinterpret_cast<word *>(d);
        auto *ws = reinterpret_cast<const word *>(s);
        for (; n >= sizeof(word); n -= sizeof(word))
            *wd++ = *ws++;
        d = reinterpret_cast<unsigned char *>(wd);
        s = reinterpret_cast<const unsigned char *>(ws);
    }
    while (n--)
        *d++ = *s++;
}

// d and s point just past the two areas.
void copy_backward(unsigned char *d, const unsigned char *s, size_t n)
{
    if (n >= sizeof(word) && same_alignment(d, s)) {
        while (!word_aligned(d)) {
            *--d = *--s;
            --n;
        }
        auto *wd = reinterpret_cast<word *>(d);
        auto *ws = reinterpret_cast<const word *>(s);
        for (; n >= sizeof(word); n -= sizeof(word))
            *--wd = *--ws;
        d = reinterpret_cast<unsigned char *>(wd);
        s = reinterpret_cast<const unsigned char *>(ws);
    }
    while (n--)
        *--d = *--s;
}

} // namespace

extern "C" {

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

size_t strnlen(const char *s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}

void *memset(void *dst, int value, size_t n)
{
    auto *d = static_cast<unsigned char *>(dst);
    const auto byte = static_cast<unsigned char>(value);
    if (n >= sizeof(word)) {
        while (!word_aligned(d)) {
            *d++ = byte;
            --n;
        }
        const word fill = byte * 0x01010101u;
        auto *wd = reinterpret_cast<word *>(d);
        for (; n >= sizeof(word); n -= sizeof(word))
            *wd++ = fill;
        d = reinterpret_cast<unsigned char *>(wd);
    }
    while (n--)
        *d++ = byte;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    // A forward copy is safe unless the destination starts inside the source.
    if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n)
        copy_forward(d, s, n);
    else if (d != s)
        copy_backward(d + n, s + n, n);
    return dst;
}

// Copies as memmove does, so that callers which let the areas overlap get a defined result.
void *memcpy(void *dst, const void *src, size_t n)
{
    return memmove(dst, src, n);
}

int memcmp(const void *a, const void *b, size_t n)
{
    const auto *pa = static_cast<const unsigned char *>(a);
    const auto *pb = static_cast<const unsigned char *>(b);
    for (; n; --n, ++pa, ++pb) {
        if (*pa != *pb)
            return *pa - *pb;
    }
    return 0;
}

void *memchr(const void *s, int c, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(s);
    const auto byte = static_cast<unsigned char>(c);
    for (; n; --n, ++p) {
        if (*p == byte)
            return const_cast<unsigned char *>(p);
    }
    return nullptr;
}

int strcmp(const char *a, const char *b)
{
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    while (*pa && *pa == *pb) {
        ++pa;
        ++pb;
    }
    return *pa - *pb;
}

int strncmp(const char *a, const char *b, size_t n)
{
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    for (; n; --n, ++pa, ++pb) {
        if (*pa != *pb)
            return *pa - *pb;
        if (!*pa)
            break;
    }
    return 0;
}

char *strchr(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        if (*s == ch)
            return const_cast<char *>(s);
        if (!*s)
            return nullptr;
    }
}

char *strrchr(const char *s, int c)
{
    const char ch = static_cast<char>(c);
    const char *last = nullptr;
    for (;; ++s) {
        if (*s == ch)
            last = s;
        if (!*s)
            return const_cast<char *>(last);
    }
}

char *strstr(const char *haystack, const char *needle)
{
    if (!*needle)
        return const_cast<char *>(haystack);
    for (; *haystack; ++haystack) {
        size_t i = 0;
        while (needle[i] && haystack[i] == needle[i])
            ++i;
        if (!needle[i])
            return const_cast<char *>(haystack);
    }
    return nullptr;
}

// The run-time ABI's names for the same operations. The 4- and 8-byte variants only promise an
// aligned destination (and source), which the general routines handle anyway. The fill variants
// take the length before the value.
#pragma GCC visibility push(hidden)
void __aeabi_memcpy(void *dst, const void *src, size_t n);
void __aeabi_memcpy4(void *dst, const void *src, size_t n);
void __aeabi_memcpy8(void *dst, const void *src, size_t n);
void __aeabi_memmove(void *dst, const void *src, size_t n);
void __aeabi_memmove4(void *dst, const void *src, size_t n);
void __aeabi_memmove8(void *dst, const void *src, size_t n);
void __aeabi_memset(void *dst, size_t n, int value);
void __aeabi_memset4(void *dst, size_t n, int value);
void __aeabi_memset8(void *dst, size_t n, int value);
void __aeabi_memclr(void *dst, size_t n);
void __aeabi_memclr4(void *dst, size_t n);
void __aeabi_memclr8(void *dst, size_t n);
#pragma GCC visibility pop

void __aeabi_memcpy(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
void __aeabi_memcpy4(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
void __aeabi_memcpy8(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
void __aeabi_memmove(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
void __aeabi_memmove4(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
void __aeabi_memmove8(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
void __aeabi_memset(void *dst, size_t n, int value) { memset(dst, value, n); }
void __aeabi_memset4(void *dst, size_t n, int value) { memset(dst, value, n); }
void __aeabi_memset8(void *dst, size_t n, int value) { memset(dst, value, n); }
void __aeabi_memclr(void *dst, size_t n) { memset(dst, 0, n); }
void __aeabi_memclr4(void *dst, size_t n) { memset(dst, 0, n); }
void __aeabi_memclr8(void *dst, size_t n) { memset(dst, 0, n); }

} // extern "C"
