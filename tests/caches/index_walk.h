// The clean by index of the ARM940T class (arm940_flush), as a computation: from MIDR and the Cache
// Type register, the operands of the clean and invalidate by index, in the order the routine issues
// them. The host test proves that each core's walk reaches every line of its cache once; the cache
// routines test (tests/kernel/caches_routines) compares the operands the routine in assembly issues,
// traced on the emulator, with it.
#ifndef TOVRA_TESTS_CACHES_INDEX_WALK_H
#define TOVRA_TESTS_CACHES_INDEX_WALK_H

#include <cstdint>

#include "../../decompressor/cache_defs.h"

namespace index_walk {

// Segment (or way) and line fields of the operand: the last value of each and the operand step.
struct Geometry {
  uint32_t last_segment, segment_step;
  uint32_t last_line, line_step;
};

constexpr bool is_arm946(uint32_t midr) {
  return (midr & MIDR_PART_LAST_DIGIT_MASK) == ARM946_PART_LAST_DIGIT;
}

constexpr Geometry geometry(uint32_t midr, uint32_t ctr) {
  if (!is_arm946(midr))
    return {ARM940T_LAST_SEGMENT, 1u << ARM940T_SEGMENT_SHIFT, ARM940T_LAST_INDEX, 1u << ARM940T_INDEX_SHIFT};
  uint32_t size = (ctr >> CTR_DSIZE_SHIFT) & ARM946_CTR_DSIZE_MASK;
  if (size < ARM946_DSIZE_4KIB) size = ARM946_DSIZE_4KIB;
  if (size > ARM946_DSIZE_1MIB) size = ARM946_DSIZE_1MIB;
  const uint32_t lines = 1u << (size + ARM946_LINES_PER_WAY_LOG2_OVER_DSIZE);
  return {ARM946_LAST_SEGMENT, 1u << ARM946_SEGMENT_SHIFT, lines - 1, 1u << ARM946_INDEX_SHIFT};
}

// Calls visit(operand) for each operation: segments from the last down to 0, in each the lines from
// the last down to 0.
template <typename Visit>
constexpr void walk(uint32_t midr, uint32_t ctr, Visit visit) {
  const Geometry g = geometry(midr, ctr);
  for (uint32_t segment = g.last_segment + 1; segment-- > 0;)
    for (uint32_t line = g.last_line + 1; line-- > 0;) visit(segment * g.segment_step | line * g.line_step);
}

}  // namespace index_walk

#endif
