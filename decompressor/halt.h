// The decompressor console and the fatal halt: where every fatal condition of the decompressor ends.
#ifndef TOVRA_DECOMPRESSOR_HALT_H
#define TOVRA_DECOMPRESSOR_HALT_H

#ifdef __cplusplus
extern "C" {
#endif

// Hands every byte of `text` to console_put_char, in order.
void console_write(const char *text);
// The one point all decompressor text passes through. This image has no output device: it drops it.
void console_put_char(char character);

// Writes `text` framed by blank lines and " -- System halted", then stops for ever.
[[noreturn]] void halt_with_message(const char *text);
// The endless loop at the end of every halt (its own symbol, so that tests can find it by address).
// It spins with `message` in r0, so that a debugger or an emulator test can read why the boot stopped.
[[noreturn]] void halt_forever(const char *message);

// Hooks of the runtime and the libraries for fatal conditions.
[[noreturn]] void on_divide_by_zero(void);
[[noreturn]] void on_stack_guard_failure(void);
[[noreturn]] void on_buffer_overflow(const char *routine);

#ifdef __cplusplus
}
#endif

#endif
