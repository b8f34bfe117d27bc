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

// The descriptor of section `index` when the map was built by code in section `code_section`: that
// section and the next one (wrapping past the last) are cached wherever they lie.
constexpr uint32_t descriptor(uint32_t map, uint32_t index, uint32_t attributes, uint32_t code_section) {
  uint32_t base = index * kSectionBytes;
  if (index == code_section || index == (code_section + 1) % kSectionCount)
    return cached_descriptor(base, attributes);
  return window_descriptor(map, index, attributes);
}

// Result of checking a written map: how many descriptors break the window rule, and the first
// section of the (at most two, consecutive) cached sections outside the window that the code rule
// explains.
struct Check {
  uint32_t mismatches;
  int32_t code_section;  // -1: every descriptor follows the window rule
};

// Checks all 4096 descriptors; descriptors(i) reads descriptor i.
template <typename Read>
constexpr Check check(uint32_t map, uint32_t attributes, Read descriptors) {
  Check result{0, -1};
  for (uint32_t i = 0; i < kSectionCount; ++i) {
    uint32_t value = descriptors(i);
    if (value == window_descriptor(map, i, attributes)) continue;
    bool code_like = value == cached_descriptor(i * kSectionBytes, attributes);
    if (code_like && result.code_section < 0) {
      result.code_section = static_cast<int32_t>(i);
      continue;
    }
    if (code_like && static_cast<uint32_t>(result.code_section) + 1 == i) continue;
    ++result.mismatches;
  }
  return result;
}

}  // namespace section_map_rule

#endif
