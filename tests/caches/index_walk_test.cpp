// The clean by index of the ARM940T class reaches every data-cache line of each core's geometry once.
// The operands are read back with each core's own index format, from the cache's size, line length
// and segment count alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index_walk.h"

namespace {

constexpr uint32_t kArm940t = 0x41129400;  // part 0x940
constexpr uint32_t kArm946 = 0x41059461;   // part 0x946, as QEMU's arm946 reports it

// An ARM946E-S Cache Type register: data side with size field `dsize`, 4-way, 32-byte lines; the
// instruction side 16 KiB, so that a walk sized by the wrong side shows.
constexpr uint32_t arm946_ctr(uint32_t dsize) {
  constexpr uint32_t kFourWay32ByteLines = 2 << 3 | 2;
  return 0x0f000000 | (dsize << 6 | kFourWay32ByteLines) << 12 | (5 << 6 | kFourWay32ByteLines);
}

enum class Format { arm940t, arm946 };

struct Geometry {
  const char* name;
  uint32_t midr, ctr;
  Format format;
  uint32_t cache_bytes;
};

constexpr uint32_t kSegments = 4;

const Geometry kGeometries[] = {
    {"arm940t_4k", kArm940t, 0, Format::arm940t, 4 << 10},
    {"arm946_4k", kArm946, arm946_ctr(3), Format::arm946, 4 << 10},
    {"arm946_8k", kArm946, arm946_ctr(4), Format::arm946, 8 << 10},
    {"arm946_16k", kArm946, arm946_ctr(5), Format::arm946, 16 << 10},
    {"arm946_32k", kArm946, arm946_ctr(6), Format::arm946, 32 << 10},
    {"arm946_64k", kArm946, arm946_ctr(7), Format::arm946, 64 << 10},
    {"arm946_128k", kArm946, arm946_ctr(8), Format::arm946, 128 << 10},
    {"arm946_256k", kArm946, arm946_ctr(9), Format::arm946, 256 << 10},
    {"arm946_512k", kArm946, arm946_ctr(10), Format::arm946, 512 << 10},
    {"arm946_1m", kArm946, arm946_ctr(11), Format::arm946, 1 << 20},
    // Outside the sizes the core can have: the walk covers the nearer one.
    {"arm946_no_data_cache_field_walks_4k", kArm946, arm946_ctr(0), Format::arm946, 4 << 10},
    {"arm946_qemu_ctr_walks_4k", kArm946, 0x0f004006, Format::arm946, 4 << 10},
    {"arm946_reserved_size_walks_1m", kArm946, arm946_ctr(15), Format::arm946, 1 << 20},
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

class IndexWalk : public ::testing::TestWithParam<Geometry> {};

TEST_P(IndexWalk, ReachesEveryLineOnce) {
  const Geometry& g = GetParam();
  const uint32_t line_bytes = g.format == Format::arm940t ? 16 : 32;
  const uint32_t lines = g.cache_bytes / kSegments / line_bytes;
  std::vector<int> seen(kSegments * lines, 0);
  uint32_t count = 0, first = 0, last = 0, stray = 0;
  index_walk::walk(g.midr, g.ctr, [&](uint32_t operand) {
    uint32_t segment, line, used;
    if (g.format == Format::arm940t) {
      segment = (operand >> 4) & 3;  // bits 5:4
      line = operand >> 26;          // bits 31:26
      used = 3u << 4 | 0x3fu << 26;
    } else {
      segment = operand >> 30;             // bits 31:30
      line = (operand >> 5) & (lines - 1);  // bits 5 up to log2(lines) + 4
      used = 3u << 30 | (lines - 1) << 5;
    }
    stray |= operand & ~used;
    if (count++ == 0) first = operand;
    last = operand;
    if (line < lines) ++seen[segment * lines + line];
  });
  EXPECT_EQ(count, kSegments * lines);
  EXPECT_EQ(stray, 0u) << "operand bits outside the segment and line fields";
  uint32_t missed = 0, twice = 0;
  for (int n : seen) {
    missed += n == 0;
    twice += n > 1;
  }
  EXPECT_EQ(missed, 0u);
  EXPECT_EQ(twice, 0u);
  // Last segment and line first, segment 0 line 0 last.
  if (g.format == Format::arm940t)
    EXPECT_EQ(first, 3u << 4 | 63u << 26);
  else
    EXPECT_EQ(first, 3u << 30 | (lines - 1) << 5);
  EXPECT_EQ(last, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cores, IndexWalk, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
