// What the section map below kernel_destination must hold: the rule the enable routines' map follows,
// as plain computations. The host tests pin the rule down; the test kernel checks the map the image
// actually wrote against it. Freestanding: no library beyond <cstdint>.
#ifndef TOVRA_TESTS_CACHES_SECTION_MAP_RULE_H
#define TOVRA_TESTS_CACHES_SECTION_MAP_RULE_H

#include <cstdint>

#include "../../decompressor/cache_defs.h"

namespace section_map_rule {

inline constexpr uint32_t kSectionCount = SECTION_COUNT;
inline constexpr uint32_t kSectionBytes = SECTION_BYTES;
inline constexpr uint32_t kMapBytes = SECTION_MAP_BYTES;
inline constexpr uint32_t kWindowBytes = CACHE_WINDOW_BYTES;
inline constexpr uint32_t kUncached = SECTION_UNCACHED;
inline constexpr uint32_t kAttrLegacy = SECTION_ATTR_LEGACY;
inline constexpr uint32_t kAttrArmv7 = SECTION_ATTR_ARMV7;

// The map's address: 16 KiB below kernel_destination, on a 16 KiB boundary.
constexpr uint32_t map_address(uint32_t kernel_destination) {
  return (kernel_destination - kMapBytes) & ~(kMapBytes - 1);
}

// The cacheable window [start, end) of a map at `map`; empty (start == end == 0) when it would pass
// the top of the address space.
struct Window {
  uint32_t start;
  uint32_t end;
};
constexpr Window window(uint32_t map) {
  uint32_t start = map & ~((1u << CACHE_WINDOW_ALIGN_SHIFT) - 1);
  if (start > UINT32_MAX - kWindowBytes) return {0, 0};
  return {start, start + kWindowBytes};
}

constexpr bool in_window(Window w, uint32_t base) { return base >= w.start && base < w.end; }

// The descriptor of a section that lies in the window (or holds the running code).
constexpr uint32_t cached_descriptor(uint32_t base, uint32_t attributes) {
  return base | SECTION_AP_FULL | SECTION_TYPE | attributes;
}

// The descriptor of section `index` by the window rule alone (code sections aside).
constexpr uint32_t window_descriptor(uint32_t map, uint32_t index, uint32_t attributes) {
  uint32_t base = index * kSectionBytes;
  return in_window(window(map), base) ? cached_descriptor(base, attributes) : (base | kUncached);
}

// The sections that hold code which runs with the MMU on, for one copy of the image: from the section
// of the layout's first such code (`code_start`) through the section after the one that holds the
// map routine (`map_routine`); past the last section they wrap to section 0.
struct CodeSpan {
  uint32_t first;
  uint32_t count;  // 0: no span
};
constexpr CodeSpan code_span(uint32_t code_start, uint32_t map_routine) {
  uint32_t first = code_start / kSectionBytes;
  return {first, map_routine / kSectionBytes - first + 2};
}
constexpr bool in_span(CodeSpan span, uint32_t index) {
  return ((index - span.first) % kSectionCount) < span.count;
}

// The descriptor of section `index` when the map was built with the code where it runs (`here`) and,
// when the image then continues in a copy, in that copy (`copy`): their sections are cached wherever
// they lie.
constexpr uint32_t descriptor(uint32_t map, uint32_t index, uint32_t attributes, CodeSpan here,
                              CodeSpan copy = {0, 0}) {
  if (in_span(here, index) || in_span(copy, index)) return cached_descriptor(index * kSectionBytes, attributes);
  return window_descriptor(map, index, attributes);
}

// At most this many cached sections outside the window: two copies of the code, each in up to
// three sections (its first code below a MiB boundary and the map routine just below the next).
inline constexpr uint32_t kMaxCodeSections = 6;

// Result of checking a written map: how many descriptors break the window rule, and the (at most
// two) runs of consecutive cached sections outside the window that the code rule explains, in the
// order of the map.
struct Check {
  uint32_t mismatches;
  int32_t code_section;  // first section of the first run; -1: every descriptor follows the window rule
  uint32_t code_count;
  int32_t second_section;  // first section of the second run; -1: none
  uint32_t second_count;
};

// Checks all 4096 descriptors; descriptors(i) reads descriptor i.
template <typename Read>
constexpr Check check(uint32_t map, uint32_t attributes, Read descriptors) {
  Check result{0, -1, 0, -1, 0};
  uint32_t cached_outside = 0;
  int32_t previous = -2;
  for (uint32_t i = 0; i < kSectionCount; ++i) {
    uint32_t value = descriptors(i);
    if (value == window_descriptor(map, i, attributes)) continue;
    const int32_t index = static_cast<int32_t>(i);
    bool code_like = value == cached_descriptor(i * kSectionBytes, attributes);
    if (code_like && cached_outside < kMaxCodeSections) {
      if (previous + 1 == index) {
        ++(result.second_section < 0 ? result.code_count : result.second_count);
        ++cached_outside;
        previous = index;
        continue;
      }
      if (result.code_section < 0 || result.second_section < 0) {
        (result.code_section < 0 ? result.code_section : result.second_section) = index;
        ++(result.second_section < 0 ? result.code_count : result.second_count);
        ++cached_outside;
        previous = index;
        continue;
      }
    }
    ++result.mismatches;
  }
  return result;
}

// Descriptors that differ from the map the rule gives for these code spans.
template <typename Read>
constexpr uint32_t mismatches(uint32_t map, uint32_t attributes, CodeSpan here, CodeSpan copy,
                              Read descriptors) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < kSectionCount; ++i)
    count += descriptors(i) != descriptor(map, i, attributes, here, copy);
  return count;
}

}  // namespace section_map_rule

#endif
