// The test kernel's report: one block of key=value lines on the console, between a begin and an end
// line, which the emulator scenarios parse.
//
// Adding lines from another source file: write a function that calls report_hex/report_text and
// register it with TEST_KERNEL_CHECK(name). Files named tests/<group>/kernel_check_*.cpp (or .S) join
// the test kernel by themselves; checks run in the order of their names, after the standard lines.
// Check code runs with the MMU and caches as the kernel was entered, on an 8 KiB stack, and must stay
// position independent (no pointers in initialised data) and ARMv4-safe unless guarded by the MIDR.
#ifndef TOVRA_TEST_KERNEL_REPORT_H
#define TOVRA_TEST_KERNEL_REPORT_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
#pragma GCC visibility push(hidden)

// What the kernel found in its registers at entry, before it changed anything.
struct kernel_entry_state {
    uint32_t r0, r1, r2;
    uint32_t cpsr;
    uint32_t spsr;      // only meaningful outside User and System mode
    uint32_t address;   // run-time address of the kernel's first byte
    uint32_t counter_low, counter_high; // virtual counter at entry (0 without a generic timer)
    uint32_t has_counter;
};
extern kernel_entry_state entry_state;

// The device tree the kernel was given in r2, or null when r2 does not point at one.
const void *report_device_tree();

void report_hex(const char *key, uint32_t value);
void report_hex64(const char *key, uint32_t high, uint32_t low);
void report_text(const char *key, const char *value);
void report_decimal(const char *key, uint32_t value);

// The processor's main ID and system control registers, as read now.
uint32_t read_midr();
uint32_t read_sctlr();

// CRC-32 (the zlib polynomial) of [begin, end).
uint32_t crc32_of(const uint8_t *begin, const uint8_t *end);

// A check that failed makes the kernel exit with a non-zero code (the report still completes).
void report_failure();

// Device-tree helpers for checks: offset of the node at `path` (-1 if none), a property of it (null if
// none; `length` receives its byte length).
int dt_find_node(const void *tree, const char *path);
const void *dt_property(const void *tree, int node, const char *name, uint32_t *length);
uint32_t dt_be32(const void *bytes);

#pragma GCC visibility pop
}

// Registers `function` (extern "C" void function()) as a report check.
#define TEST_KERNEL_CHECK(function)                                                      \
    extern "C" __attribute__((visibility("hidden"))) void function();                    \
    asm(".pushsection .text.report_checks.1_" #function ",\"ax\",%progbits\n"            \
        "\tbl " #function "\n"                                                           \
        "\t.popsection")

#endif
