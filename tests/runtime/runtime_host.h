// The runtime's routines under the names they have in the host build (see runtime/CMakeLists.txt),
// next to the host C library's own, and the compiler helpers that keep their names there.
#ifndef TOVRA_TESTS_RUNTIME_HOST_H
#define TOVRA_TESTS_RUNTIME_HOST_H

#include <cstddef>
#include <cstdint>

extern "C" {
// The prefix lets these be linked beside the host's functions of the same purpose, which the tests
// use as the reference.
size_t rt_strlen(const char *s);
size_t rt_strnlen(const char *s, size_t max);
void *rt_memset(void *dst, int value, size_t n);
void *rt_memcpy(void *dst, const void *src, size_t n);
void *rt_memmove(void *dst, const void *src, size_t n);
int rt_memcmp(const void *a, const void *b, size_t n);
void *rt_memchr(const void *s, int c, size_t n);
int rt_strcmp(const char *a, const char *b);
int rt_strncmp(const char *a, const char *b, size_t n);
char *rt_strchr(const char *s, int c);
char *rt_strrchr(const char *s, int c);
char *rt_strstr(const char *haystack, const char *needle);

void __aeabi_memcpy(void *dst, const void *src, size_t n);
void __aeabi_memcpy4(void *dst, const void *src, size_t n);
void __aeabi_memcpy8(void *dst, const void *src, size_t n);
void __aeabi_memmove(void *dst, const void *src, size_t n);
void __aeabi_memmove4(void *dst, const void *src, size_t n);
void __aeabi_memmove8(void *dst, const void *src, size_t n);
// The length comes before the value, unlike memset; both are integers, so swapped arguments would
// compile without an error.
void __aeabi_memset(void *dst, size_t n, int value);
void __aeabi_memset4(void *dst, size_t n, int value);
void __aeabi_memset8(void *dst, size_t n, int value);
void __aeabi_memclr(void *dst, size_t n);
void __aeabi_memclr4(void *dst, size_t n);
void __aeabi_memclr8(void *dst, size_t n);

uint32_t __aeabi_uidiv(uint32_t numerator, uint32_t denominator);
// Two results come back in one 64-bit value: on little-endian ARM the quotient is in r0, the low
// half, and the remainder in r1, the high half.
uint64_t __aeabi_uidivmod(uint32_t numerator, uint32_t denominator);
int32_t __aeabi_idiv(int32_t numerator, int32_t denominator);
uint64_t __aeabi_idivmod(int32_t numerator, int32_t denominator);

uint32_t rt_bswapsi2(uint32_t value);
uint64_t rt_bswapdi2(uint64_t value);
}

#endif
