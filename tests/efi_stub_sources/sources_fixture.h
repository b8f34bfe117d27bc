// What the tests of the input sources share: a fresh fake firmware per test whose pages, pool and
// file handles must all be given back (or handed over) by its end, the console text of a message,
// and the GUIDs written out on their own, so that a wrong constant in the stub is caught.
#ifndef TOVRA_TESTS_EFI_STUB_SOURCES_FIXTURE_H
#define TOVRA_TESTS_EFI_STUB_SOURCES_FIXTURE_H

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_memory.h"
#include "fake_uefi.h"
#include "options.h"

namespace sources_test {

constexpr uint64_t kPage = 4096;

constexpr EFI_GUID kGlobalVariable = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr EFI_GUID kMokVendor = {0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr EFI_GUID kDtbTable = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// A leveled message as the console shows it: prefix, and each line feed after a carriage return.
inline std::string shown(const std::string &text) {
  std::string out = "EFI stub: ";
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// `count` bytes that differ from those of any other `seed`, so a file read to the wrong place or
// in the wrong order shows.
inline std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

inline const uint8_t *at(uint32_t address) { return reinterpret_cast<const uint8_t *>(uintptr_t{address}); }

inline uint64_t pages_of(uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

// Names the cases of a table by their `what`, so that a failure names its case.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

class SourcesTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    stub_settings.log_level = 7;
  }
};

}  // namespace sources_test

#endif
