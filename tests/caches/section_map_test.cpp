// The section map rule: where the map goes, which 256 MiB window is cacheable, the two code sections,
// and the checker the test kernel runs over the map the image wrote.
#include <gtest/gtest.h>

#include <vector>

#include "section_map_rule.h"

namespace {

using namespace section_map_rule;

constexpr uint32_t kMiB = 1u << 20;

std::vector<uint32_t> build(uint32_t kernel_destination, uint32_t attributes, CodeSpan here,
                            CodeSpan copy = {0, 0}) {
  std::vector<uint32_t> map(kSectionCount);
  uint32_t at = map_address(kernel_destination);
  for (uint32_t i = 0; i < kSectionCount; ++i) map[i] = descriptor(at, i, attributes, here, copy);
  return map;
}

// The code in two sections from `section` on: its start and the map routine in one section.
constexpr CodeSpan two_from(uint32_t section) { return {section, 2}; }

// Indices of descriptors that carry the cached value for their section.
std::vector<uint32_t> cached_sections(const std::vector<uint32_t>& map, uint32_t attributes) {
  std::vector<uint32_t> result;
  for (uint32_t i = 0; i < kSectionCount; ++i)
    if (map[i] == cached_descriptor(i * kMiB, attributes)) result.push_back(i);
  return result;
}

std::vector<uint32_t> range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> result;
  for (uint32_t i = 0; i < count; ++i) result.push_back(first + i);
  return result;
}

TEST(SectionMapRule, DescriptorValuesAreTheShortSectionForms) {
  EXPECT_EQ(kUncached, 0xC12u);
  EXPECT_EQ(cached_descriptor(0, kAttrLegacy), 0xC1Eu);
  EXPECT_EQ(cached_descriptor(0, kAttrArmv7), 0xC0Eu);
  EXPECT_EQ(cached_descriptor(0x40000000, kAttrArmv7), 0x40000C0Eu);
}

struct WindowCase {
  const char* what;
  uint32_t kernel_destination;
  uint32_t map;
  uint32_t first_cached;  // first section of the window
  uint32_t cached_count;  // sections in the window
};

constexpr WindowCase kWindowCases[] = {
    {"destination 0x8000 above a 256 MiB boundary", 0x40008000, 0x40004000, 0x400, 256},
    {"destination 0x48000 above a MiB boundary: the section at the boundary is outside", 0x40048000,
     0x40044000, 0x401, 256},
    {"memory at 0: window from 0", 0x00008000, 0x00004000, 0, 256},
    {"destination just below a 16 KiB boundary rounds the map down", 0x4000bffc, 0x40004000, 0x400, 256},
    {"window ending one section below the top", 0xeff08000, 0xeff04000, 0xeff, 256},
    {"map at 0xF0000000 and above: empty window", 0xf0008000, 0xf0004000, 0, 0},
    {"map near the top of the address space: empty window", 0xfff08000, 0xfff04000, 0, 0},
};

class SectionMapWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SectionMapWindow, ExactlyTheWindowIsCacheable) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(map_address(c.kernel_destination), c.map) << c.what;
  EXPECT_LE(c.map + kMapBytes, c.kernel_destination) << "the map must end at or below the kernel";
  // Code placed in the window itself adds nothing: the window alone decides.
  uint32_t code = c.cached_count ? c.first_cached : 0;
  for (uint32_t attributes : {kAttrLegacy, kAttrArmv7}) {
    auto map = build(c.kernel_destination, attributes, two_from(code));
    auto expected = c.cached_count ? range(c.first_cached, c.cached_count) : range(0, 2);
    EXPECT_EQ(cached_sections(map, attributes), expected) << c.what;
    for (uint32_t i = 0; i < kSectionCount; ++i) {
      if (map[i] != cached_descriptor(i * kMiB, attributes)) {
        EXPECT_EQ(map[i], i * kMiB | 0xC12u) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, SectionMapWindow, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(SectionMapRule, CodeSectionsOutsideTheWindowAreCached) {
  // Image running at 0x10000 while the kernel goes to 0x40008000: sections 0 and 1 join the window.
  auto map = build(0x40008000, kAttrLegacy, two_from(0));
  auto cached = cached_sections(map, kAttrLegacy);
  ASSERT_EQ(cached.size(), 258u);
  EXPECT_EQ(cached[0], 0u);
  EXPECT_EQ(cached[1], 1u);
  EXPECT_EQ(cached[2], 0x400u);
  // With an empty window only the two code sections are cached.
  map = build(0xf0008000, kAttrArmv7, two_from(0xf00));
  EXPECT_EQ(cached_sections(map, kAttrArmv7), (std::vector<uint32_t>{0xf00, 0xf01}));
  // The code's next section past the last one wraps to section 0, inside the map.
  map = build(0xf0008000, kAttrArmv7, two_from(0xfff));
  EXPECT_EQ(cached_sections(map, kAttrArmv7), (std::vector<uint32_t>{0, 0xfff}));
}

TEST(SectionMapCheck, AcceptsWrittenMapsAndNamesTheCodeSections) {
  auto read = [](const std::vector<uint32_t>& map) { return [&map](uint32_t i) { return map[i]; }; };
  uint32_t at = map_address(0x40008000);

  auto inside = build(0x40008000, kAttrArmv7, two_from(0x400));
  Check c = check(at, kAttrArmv7, read(inside));
  EXPECT_EQ(c.mismatches, 0u);
  EXPECT_EQ(c.code_section, -1);

  auto outside = build(0x40008000, kAttrLegacy, two_from(0x10));
  c = check(at, kAttrLegacy, read(outside));
  EXPECT_EQ(c.mismatches, 0u);
  EXPECT_EQ(c.code_section, 0x10);

  // The wrong attribute set: every window descriptor breaks the rule.
  c = check(at, kAttrLegacy, read(inside));
  EXPECT_EQ(c.mismatches, 256u);

  // One stray cached section besides the code's two, one wrong bit, one entry with another base.
  auto broken = outside;
  broken[0x20] = cached_descriptor(0x20 * kMiB, kAttrLegacy);
  broken[0x30] ^= SECTION_C;
  broken[0x500] = 0x501u * kMiB | 0xC12u;
  c = check(at, kAttrLegacy, read(broken));
  // The stray section passes for a copy's code (only a comparison with the map the known code gives
  // tells it apart); the wrong bit and the wrong base do not.
  EXPECT_EQ(c.mismatches, 2u);
  EXPECT_EQ(c.code_section, 0x10);
  EXPECT_EQ(c.second_section, 0x20);
  EXPECT_EQ(mismatches(at, kAttrLegacy, two_from(0x10), {0, 0}, read(broken)), 3u);
}

// Where the code that runs with the MMU on lies: from the section of its first instruction through the
// section after the map routine's.
struct SpanCase {
  const char* what;
  uint32_t code_start;
  uint32_t map_routine;
  uint32_t first;
  uint32_t count;
};

constexpr SpanCase kSpanCases[] = {
    {"both in one section", 0x68001000, 0x68001560, 0x680, 2},
    {"a MiB boundary between the code's start and the map routine", 0x680ff800, 0x68100560, 0x680, 3},
    {"the map routine just past the boundary", 0x680fffe0, 0x68100000, 0x680, 3},
    {"the map routine just below the boundary", 0x680fe000, 0x680fffc0, 0x680, 2},
    {"the last section wraps to section 0", 0xfff01000, 0xfff01560, 0xfff, 2},
};

TEST(SectionMapRule, CodeSpanReachesFromTheFirstCodeToTheSectionAfterTheMapRoutine) {
  for (const SpanCase& c : kSpanCases) {
    CodeSpan span = code_span(c.code_start, c.map_routine);
    EXPECT_EQ(span.first, c.first) << c.what;
    EXPECT_EQ(span.count, c.count) << c.what;
  }
  EXPECT_TRUE(in_span({0xfff, 2}, 0));
  EXPECT_FALSE(in_span({0xfff, 2}, 1));
  EXPECT_FALSE(in_span({0x680, 3}, 0x67f));
  EXPECT_TRUE(in_span({0x680, 3}, 0x682));
  EXPECT_FALSE(in_span({0x680, 3}, 0x683));
  EXPECT_FALSE(in_span({0, 0}, 0));
}

// The image loaded just above a kernel destination in the top 256 MiB (an empty window), moving to
// above a 4 MiB kernel: the copy's sections are code as well as the image's, and nothing else is
// cached.
TEST(SectionMapRule, TheCopysCodeIsCachedBesideTheRunningCode) {
  const CodeSpan here = code_span(0xf0011000, 0xf0011560);
  const CodeSpan copy = code_span(0xf0011000 + 0x3f8000, 0xf0011560 + 0x3f8000);
  auto map = build(0xf0008000, kAttrArmv7, here, copy);
  EXPECT_EQ(cached_sections(map, kAttrArmv7), (std::vector<uint32_t>{0xf00, 0xf01, 0xf04, 0xf05}));
  auto read = [&map](uint32_t i) { return map[i]; };
  Check c = check(map_address(0xf0008000), kAttrArmv7, read);
  EXPECT_EQ(c.mismatches, 0u);
  EXPECT_EQ(c.code_section, 0xf00);
  EXPECT_EQ(c.code_count, 2u);
  EXPECT_EQ(c.second_section, 0xf04);
  EXPECT_EQ(c.second_count, 2u);
  EXPECT_EQ(mismatches(map_address(0xf0008000), kAttrArmv7, here, copy, read), 0u);
  // A map that left the copy out differs in exactly the copy's two sections.
  EXPECT_EQ(mismatches(map_address(0xf0008000), kAttrArmv7, here, copy,
                       [&](uint32_t i) { return descriptor(map_address(0xf0008000), i, kAttrArmv7, here); }),
            2u);
  // Adjacent spans make one run.
  map = build(0xf0008000, kAttrArmv7, {0xf00, 3}, {0xf03, 3});
  c = check(map_address(0xf0008000), kAttrArmv7, read);
  EXPECT_EQ(c.mismatches, 0u);
  EXPECT_EQ(c.code_count, 6u);
  EXPECT_EQ(c.second_section, -1);
}

// A kernel of 300 MiB at 0x40008000 from an image at 0x40010000: the copy lies past the window's end,
// and only its own sections join the window.
TEST(SectionMapRule, ACopyPastTheWindowsEndIsCached) {
  const uint32_t copy_distance = 0x12c08000;
  const CodeSpan here = code_span(0x40011000, 0x40011560);
  const CodeSpan copy = code_span(0x40011000 + copy_distance, 0x40011560 + copy_distance);
  auto map = build(0x40008000, kAttrLegacy, here, copy);
  auto cached = cached_sections(map, kAttrLegacy);
  ASSERT_EQ(cached.size(), 258u);
  EXPECT_EQ(cached.front(), 0x400u);
  EXPECT_EQ(cached[255], 0x4ffu);
  EXPECT_EQ(cached[256], 0x52cu);
  EXPECT_EQ(cached[257], 0x52du);
}

TEST(SectionMapCheck, MoreCachedSectionsThanTwoCopiesOfTheCodeAreMismatches) {
  auto map = build(0xf0008000, kAttrArmv7, {0xf00, 3}, {0xf10, 3});
  auto read = [&map](uint32_t i) { return map[i]; };
  map[0xf20] = cached_descriptor(0xf20 * kMiB, kAttrArmv7);  // a third run
  map[0xf13] = cached_descriptor(0xf13 * kMiB, kAttrArmv7);  // a seventh section
  Check c = check(map_address(0xf0008000), kAttrArmv7, read);
  EXPECT_EQ(c.mismatches, 2u);
  EXPECT_EQ(c.code_section, 0xf00);
  EXPECT_EQ(c.second_section, 0xf10);
  EXPECT_EQ(c.second_count, 3u);
}

}  // namespace
