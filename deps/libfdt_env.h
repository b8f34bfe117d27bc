// What libfdt expects of its environment: fixed-width types, big-endian conversions and the string
// routines. On the target the string routines are the image's own runtime.
#ifndef TOVRA_LIBFDT_ENV_H
#define TOVRA_LIBFDT_ENV_H

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

// A device tree is big-endian; ARM runs little-endian here. ARMv4 has no byte-reverse instruction, so
// on the target these become calls of the runtime's __bswapsi2 and __bswapdi2.
#define fdt16_to_cpu(x) ((uint16_t)__builtin_bswap16(x))
#define fdt32_to_cpu(x) ((uint32_t)__builtin_bswap32(x))
#define fdt64_to_cpu(x) ((uint64_t)__builtin_bswap64(x))
#define cpu_to_fdt16(x) ((fdt16_t)__builtin_bswap16(x))
#define cpu_to_fdt32(x) ((fdt32_t)__builtin_bswap32(x))
#define cpu_to_fdt64(x) ((fdt64_t)__builtin_bswap64(x))

#endif
