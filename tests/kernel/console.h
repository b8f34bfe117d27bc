// The test kernel's console: the UART of the board it runs on, found from the device tree's
// stdout-path or, without a tree, from the machine number.
#ifndef TOVRA_TEST_KERNEL_CONSOLE_H
#define TOVRA_TEST_KERNEL_CONSOLE_H

#include <stdint.h>

extern "C" {
#pragma GCC visibility push(hidden)
void console_init(const void *tree, uint32_t machine, uint32_t midr);
void console_puts(const char *text);
#pragma GCC visibility pop
}

#endif
