// Secure Boot state from the three variables: which of them are read, how, and what each
// combination of values, sizes, attributes and failures gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_variables.h"
#include "secure_boot.h"
#include "sources_fixture.h"

namespace {

using namespace fake_uefi;
using namespace sources_test;

// One variable as a case gives it: absent, present with bytes and attributes, or failing.
struct Var {
  enum Kind { Absent, Present, Failing } kind = Absent;
  std::vector<uint8_t> bytes;
  uint32_t attributes = kVolatileAttributes;
  EFI_STATUS failure = EFI_SUCCESS;
};
Var absent() { return {}; }
Var value(std::vector<uint8_t> bytes, uint32_t attributes = kVolatileAttributes) {
  return {Var::Present, std::move(bytes), attributes};
}
Var failing(EFI_STATUS status) { return {Var::Failing, {}, 0, status}; }

void put(std::u16string_view name, const EFI_GUID &vendor, const Var &var) {
  if (var.kind == Var::Present) set_variable(name, vendor, var.bytes, var.attributes);
  if (var.kind == Var::Failing) fail_variable(name, vendor, var.failure);
}

enum Message { kNone, kEnabled, kUnreadable };

struct Case {
  const char *what;
  Var secure_boot, setup_mode, mok;
  sb_state expected;
  Message message;
  size_t reads;  // variables read: "SecureBoot", then "SetupMode", then "MokSBStateRT"
};

const Case kCases[] = {
    {"no SecureBoot variable", absent(), value({1}), value({1}), sb_state_off, kNone, 1},
    {"SecureBoot 0", value({0}), value({0}), absent(), sb_state_off, kNone, 2},
    {"SecureBoot 0, SetupMode unreadable", value({0}), failing(EFI_DEVICE_ERROR), absent(), sb_state_off, kNone, 2},
    {"SecureBoot 1 in setup mode", value({1}), value({1}), absent(), sb_state_off, kNone, 2},
    {"SecureBoot 1, no MokSBStateRT", value({1}), value({0}), absent(), sb_state_on, kEnabled, 3},
    {"SecureBoot 1, no SetupMode either", value({1}), absent(), absent(), sb_state_on, kEnabled, 3},
    {"volatile MokSBStateRT 1", value({1}), value({0}), value({1}), sb_state_off, kNone, 3},
    {"stored MokSBStateRT 1", value({1}), value({0}), value({1}, kStoredAttributes), sb_state_on, kEnabled, 3},
    {"volatile MokSBStateRT 2", value({1}), value({0}), value({2}), sb_state_on, kEnabled, 3},
    {"volatile MokSBStateRT 0", value({1}), value({0}), value({0}), sb_state_on, kEnabled, 3},
    {"MokSBStateRT of two bytes", value({1}), value({0}), value({1, 0}), sb_state_on, kEnabled, 3},
    {"MokSBStateRT unreadable", value({1}), value({0}), failing(EFI_DEVICE_ERROR), sb_state_on, kEnabled, 3},
    {"SecureBoot 2 counts as on", value({2}), value({0}), absent(), sb_state_on, kEnabled, 3},
    {"SetupMode 2 is no setup mode", value({1}), value({2}), absent(), sb_state_on, kEnabled, 3},
    {"SetupMode of two bytes counts as 0", value({1}), value({1, 1}), absent(), sb_state_on, kEnabled, 3},
    {"SetupMode unreadable, MokSBStateRT decides (off)", value({1}), failing(EFI_DEVICE_ERROR), value({1}),
     sb_state_off, kNone, 3},
    {"SetupMode unreadable, MokSBStateRT decides (on)", value({1}), failing(EFI_DEVICE_ERROR), absent(),
     sb_state_on, kEnabled, 3},
    {"SecureBoot read fails", failing(EFI_DEVICE_ERROR), value({1}), value({1}), sb_state_unreadable, kUnreadable, 1},
    {"SecureBoot read denied", failing(EFI_SECURITY_VIOLATION), absent(), absent(), sb_state_unreadable,
     kUnreadable, 1},
    {"SecureBoot of two bytes", value({0, 0}), value({1}), absent(), sb_state_unreadable, kUnreadable, 1},
    // A variable that exists with no bytes leaves the byte as it was: Secure Boot is not taken as off.
    {"SecureBoot of no bytes", value({}), value({0}), absent(), sb_state_on, kEnabled, 3},
};

class SecureBoot : public SourcesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SecureBoot, StateMessageAndReads) {
  const Case &c = GetParam();
  put(u"SecureBoot", kGlobalVariable, c.secure_boot);
  put(u"SetupMode", kGlobalVariable, c.setup_mode);
  put(u"MokSBStateRT", kMokVendor, c.mok);

  EXPECT_EQ(query_secure_boot_state(), c.expected);

  const std::string messages[] = {"", shown("UEFI Secure Boot is enabled.\n"),
                                  shown("ERROR: Could not determine UEFI Secure Boot status.\n")};
  EXPECT_EQ(output_latin1(), messages[c.message]);

  const std::vector<std::u16string> order = {u"SecureBoot", u"SetupMode", u"MokSBStateRT"};
  ASSERT_EQ(variable_names_read(), std::vector<std::u16string>(order.begin(), order.begin() + c.reads));
  for (const VariableRead &read : variable_reads()) {
    SCOPED_TRACE(std::string(read.name.begin(), read.name.end()));
    EXPECT_EQ(read.data_size, 1u) << "each variable is read into one byte";
    const bool mok = read.name == u"MokSBStateRT";
    EXPECT_EQ(read.wants_attributes, mok) << "only MokSBStateRT is read with its attributes";
    EXPECT_TRUE(guid_equal(read.vendor, mok ? kMokVendor : kGlobalVariable));
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, SecureBoot, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
