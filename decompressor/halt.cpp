// The decompressor console and the fatal halt. Interrupts, caches and the MMU are left as they are:
// there is nothing left to protect, and the console has no device that would need them.
#include "halt.h"

extern "C" {

#ifndef TOVRA_HOST
void console_put_char(char) {}
#endif

void console_write(const char *text)
{
    while (*text != '\0')
        console_put_char(*text++);
}

void halt_with_message(const char *text)
{
    console_write("\n\n");
    console_write(text);
    console_write("\n\n -- System halted");
    halt_forever(text);
}

void on_divide_by_zero(void)
{
    halt_with_message("Attempting division by 0!");
}

void on_stack_guard_failure(void)
{
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

void on_buffer_overflow(const char *)
{
    halt_with_message("detected buffer overflow");
}

} // extern "C"
