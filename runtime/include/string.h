// The string and memory routines of the image's own runtime, with the C library's semantics.
// On the target this header stands in for the C library's <string.h>; the host uses its own.
#ifndef TOVRA_RUNTIME_STRING_H
#define TOVRA_RUNTIME_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(hidden)
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
void *memset(void *dst, int value, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
