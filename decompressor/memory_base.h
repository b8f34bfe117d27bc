// The kernel's memory base on the plain road: the start-up's guess, checked against the memory
// ranges of the boot loader's device tree.
//
// Runs before the image has relocated itself: no globals, no zero-initialised data and no stored
// addresses, only the stack (constants are reached relative to the program counter).
#ifndef TOVRA_MEMORY_BASE_H
#define TOVRA_MEMORY_BASE_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// The root node's cell count property `name` ("#address-cells" or "#size-cells"): its first cell, or 1
// when the root or the property is missing or the value is shorter than one cell.
uint32_t root_cell_count(const void *tree, const char *name);

extern "C" {
// Called by the start-up (r0 = the guess, r1 = the boot data; result in r0). Returns `base` when there
// is no device tree, its cell counts are unusable, a memory range contains `base` or no range is
// usable; otherwise the lowest usable range start rounded up to 2 MiB.
uint32_t choose_memory_base(uint32_t base, const void *tree);
}

#pragma GCC visibility pop

#endif
