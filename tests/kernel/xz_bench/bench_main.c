// XZ Embedded alone, decoding one stream in single-call mode the way the boot image does, with the
// generic timer's virtual counter read around the call. Under QEMU's -icount the counter measures
// guest instructions. The stream is loaded at STREAM (its length need not be known: single-call
// decoding stops at the footer), the output goes to OUTPUT.
#include <stdint.h>

#include "xz.h"

#define STREAM ((const uint8_t *)0x60000000)
#define STREAM_LIMIT 0x04000000u
#define OUTPUT ((uint8_t *)0x41000000)
#define UART ((volatile uint32_t *)0x09000000)

void bench_power_off(uint32_t code) __attribute__((noreturn));

// The decoder's heap: a plain bump allocator over a static area, as small as the image's.
static uint8_t heap[64 * 1024] __attribute__((aligned(8)));
static uint32_t heap_used;
uint8_t bench_stack[8192] __attribute__((aligned(8)));
extern uint8_t bench_stack_top[];

void *heap_alloc(int32_t size)
{
    uint32_t start = (heap_used + 3) & ~3u;
    if (size < 0 || start + (uint32_t)size > sizeof heap)
        return 0;
    heap_used = start + (uint32_t)size;
    return heap + start;
}

void heap_release(void *block)
{
    (void)block;
}

void on_divide_by_zero(void)
{
    for (;;) {
    }
}

static uint64_t counter(void)
{
    uint32_t low, high;
    __asm__ volatile(".arch armv7-a\n\tisb\n\tmrrc p15, 1, %0, %1, c14\n\t.arch armv4" : "=r"(low), "=r"(high));
    return (uint64_t)high << 32 | low;
}

static void put(const char *s)
{
    for (; *s; ++s) {
        while (UART[0x18 / 4] & (1u << 5)) {
        }
        UART[0] = (uint8_t)*s;
    }
}

static void put_hex(const char *key, uint32_t value)
{
    char text[11] = "0x";
    for (int i = 0; i < 8; ++i) {
        uint32_t d = (value >> (28 - 4 * i)) & 0xf;
        text[2 + i] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    }
    text[10] = 0;
    put(key);
    put("=");
    put(text);
    put("\n");
}

void bench_main(void)
{
    const uint64_t start = counter();
    xz_crc32_init();
    struct xz_dec *state = xz_dec_init(XZ_SINGLE, 0);
    struct xz_buf buffer = {STREAM, 0, STREAM_LIMIT, OUTPUT, 0, (size_t)-1};
    const enum xz_ret result = state ? xz_dec_run(state, &buffer) : XZ_MEM_ERROR;
    xz_dec_end(state);
    const uint64_t end = counter();
    uint32_t frequency;
    __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(frequency));
    put("XZ-BENCH begin\n");
    put_hex("result", (uint32_t)result);
    put_hex("out_bytes", (uint32_t)buffer.out_pos);
    put_hex("in_bytes", (uint32_t)buffer.in_pos);
    put_hex("start_high", (uint32_t)(start >> 32));
    put_hex("start", (uint32_t)start);
    put_hex("end_high", (uint32_t)(end >> 32));
    put_hex("end", (uint32_t)end);
    put_hex("cntfrq", frequency);
    put("XZ-BENCH end\n");
    bench_power_off(result == XZ_STREAM_END ? 0 : 1);
}
