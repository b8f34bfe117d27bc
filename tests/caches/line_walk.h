// The by-address clean of the ARMv7 clean routine, as a computation: which line addresses it cleans
// for a range [start, end) and a line length: first and last line from start and end - 1 on 32 bits,
// then every line from first through last, ascending, compared unsigned, stopping after last. The host
// test pins it to the expected walks; the cache routines test (tests/kernel/caches_routines) compares
// the lines the routine in assembly cleans, traced on the emulator, with it.
#ifndef TOVRA_TESTS_CACHES_LINE_WALK_H
#define TOVRA_TESTS_CACHES_LINE_WALK_H

#include <cstdint>

namespace line_walk {

// Calls visit(address) for each line cleaned, in order.
template <typename Visit>
constexpr void walk(uint32_t start, uint32_t end, uint32_t line_bytes, Visit visit) {
  uint32_t mask = line_bytes - 1;
  uint32_t first = start & ~mask;
  uint32_t last = (end - 1) & ~mask;
  if (first > last) return;
  for (uint32_t line = first;; line += line_bytes) {
    visit(line);
    if (line == last) break;
  }
}

// Line length from the Cache Type register's DminLine field.
constexpr uint32_t line_bytes_from_ctr(uint32_t ctr) {
  return 4u << ((ctr >> 16) & 0xF);
}

}  // namespace line_walk

#endif
