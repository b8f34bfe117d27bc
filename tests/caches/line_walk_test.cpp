// The by-address clean's walk over a range, with 64-byte lines (DminLine 4).
#include <gtest/gtest.h>

#include <vector>

#include "line_walk.h"

namespace {

struct WalkCase {
  const char* what;
  uint32_t start, end;
  std::vector<uint32_t> lines;
};

// end is exclusive, and walk rounds start and end - 1 down to a line. For 0x1010 to 0x1010 both
// give 0x1000, so one line is visited; for 0x1000 to 0x1000 the last line is 0xfc0, below the
// first, and nothing is. An end of 0 wraps to 0xffffffff, the top of the address space.
const WalkCase kWalkCases[] = {
    {"start equal to end inside a line: that line", 0x1010, 0x1010, {0x1000}},
    {"start equal to end on a line boundary: nothing", 0x1000, 0x1000, {}},
    {"one byte", 0x103f, 0x1040, {0x1000}},
    {"unaligned range over three lines", 0x1004, 0x10c1, {0x1000, 0x1040, 0x1080, 0x10c0}},
    {"end below start: nothing", 0x2000, 0x1000, {}},
    {"across 0x80000000", 0x7fffffc8, 0x80000041, {0x7fffffc0, 0x80000000, 0x80000040}},
    {"ending at the top of the address space", 0xffffff10, 0x0, {0xffffff00, 0xffffff40, 0xffffff80,
                                                                  0xffffffc0}},
    {"last line of the address space only", 0xffffffc0, 0x0, {0xffffffc0}},
};

class LineWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(LineWalk, CleansEachLineOfTheRangeOnceInOrder) {
  const WalkCase& c = GetParam();
  std::vector<uint32_t> seen;
  // Bits 16 to 19 of 0x8444c004 hold 4, and 4 << 4 gives the 64-byte lines.
  line_walk::walk(c.start, c.end, line_walk::line_bytes_from_ctr(0x8444c004), [&](uint32_t line) {
    ASSERT_LT(seen.size(), 16u) << "runaway walk";
    seen.push_back(line);
  });
  EXPECT_EQ(seen, c.lines) << c.what;
}

// The index names the cases because the descriptions hold spaces and colons, which test names do
// not allow.
INSTANTIATE_TEST_SUITE_P(Ranges, LineWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(LineWalk, LineLengthComesFromDminLine) {
  EXPECT_EQ(line_walk::line_bytes_from_ctr(0x8444c004), 64u);  // Cortex-A15
  EXPECT_EQ(line_walk::line_bytes_from_ctr(0x80038003), 32u);  // DminLine 3
}

}  // namespace
