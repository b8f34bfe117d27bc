// The lines that the bare-metal test programs write through semihosting: "check NAME got=0x...
// want=0x... ok|FAIL", built in a buffer so that each line leaves in one write.
#ifndef TOVRA_TESTS_KERNEL_CHECK_LINE_H
#define TOVRA_TESTS_KERNEL_CHECK_LINE_H

#include <stdint.h>

inline void append(char *&at, const char *text) {
  while (*text) *at++ = *text++;
}

inline void append_hex(char *&at, uint32_t value) {
  append(at, "0x");
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(value >> shift) & 0xf];
}

// Writes the check's line through `put` and tells whether it held.
inline bool check_line(void (*put)(const char *), const char *name, uint32_t got, uint32_t want) {
  char line[128], *at = line;
  append(at, "check ");
  append(at, name);
  append(at, " got=");
  append_hex(at, got);
  append(at, " want=");
  append_hex(at, want);
  append(at, got == want ? " ok\n" : " FAIL\n");
  *at = 0;
  put(line);
  return got == want;
}

#endif
