// The output device tree: what it holds after a successful exit, what it takes from the input tree,
// and how a bad input tree ends the step.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit_fixture.h"

namespace {

using namespace exit_test;
using namespace fake_uefi;

// The order in which /chosen is written. libfdt puts each new property first in its node, so the tree
// holds them in the reverse order.
const std::vector<std::string> kChosenOrder = {
    "bootargs", "tovra,initrd-start", "tovra,initrd-end", "tovra,uefi-system-table", "tovra,uefi-mmap-start",
    "tovra,uefi-mmap-size", "tovra,uefi-mmap-desc-size", "tovra,uefi-mmap-desc-ver"};

std::vector<std::string> as_written(std::vector<std::string> tree_order) {
  return std::vector<std::string>(tree_order.rbegin(), tree_order.rend());
}

uint32_t system_table_address() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&fake_uefi::system_table()));
}

TEST_F(ExitTest, GeneratedTreeCarriesEveryChosenPropertyInOrderAndWidth) {
  ASSERT_EQ(finalize("console=ttyAMA0 root=/dev/vda", nullptr, 0, 0x48000000, 0x123456), EFI_SUCCESS);
  const void *t = at(tree);
  EXPECT_EQ(tree % kPage, 0u);
  EXPECT_EQ(output_latin1(), shown("Exiting boot services...\n"));

  EXPECT_EQ(property(t, "/", "#address-cells").bytes, (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(property(t, "/", "#size-cells").bytes, (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_LT(fdt_path_offset(t, "/memory"), 0) << "no memory node is generated";
  EXPECT_EQ(as_written(property_names(t, "/chosen")), kChosenOrder);

  EXPECT_EQ(property(t, "/chosen", "bootargs").text(), "console=ttyAMA0 root=/dev/vda");
  EXPECT_EQ(property(t, "/chosen", "bootargs").bytes.back(), 0);
  struct Width { const char *name; size_t bytes; uint64_t value; };
  const Width widths[] = {
      {"tovra,initrd-start", 8, 0x48000000},
      {"tovra,initrd-end", 8, 0x48123456},
      {"tovra,uefi-system-table", 8, system_table_address()},
      {"tovra,uefi-mmap-size", 4, memory_map_bytes()},
      {"tovra,uefi-mmap-desc-size", 4, 40},
      {"tovra,uefi-mmap-desc-ver", 4, EFI_MEMORY_DESCRIPTOR_VERSION},
  };
  for (const Width &w : widths) {
    const Property p = property(t, "/chosen", w.name);
    EXPECT_EQ(p.bytes.size(), w.bytes) << w.name;
    EXPECT_EQ(p.be(), w.value) << w.name;
  }
  EXPECT_EQ(property(t, "/chosen", "tovra,uefi-mmap-start").bytes.size(), 8u);
  // Packed: the header's total size is what the tree uses, far below the 2 MiB it has.
  EXPECT_LT(fdt_totalsize(t), 1024u);
  EXPECT_EQ(fdt_check_header(t), 0);
  EXPECT_TRUE(boot_services_exited());
  hand_over_to_kernel();
}

TEST_F(ExitTest, PlaceholdersHaveTheirFinalWidthsBeforeTheExit) {
  std::vector<uint8_t> buffer(kOutputTreeBytes);
  ASSERT_EQ(build_output_tree(buffer.data(), 0, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  const void *t = buffer.data();
  EXPECT_EQ(property(t, "/chosen", "tovra,uefi-mmap-start").bytes, std::vector<uint8_t>(8, 0xff));
  for (const char *name : {"tovra,uefi-mmap-size", "tovra,uefi-mmap-desc-size", "tovra,uefi-mmap-desc-ver"}) {
    EXPECT_EQ(property(t, "/chosen", name).bytes, std::vector<uint8_t>(4, 0xff)) << name;
  }
  // No command line and no initrd: only what is always written.
  EXPECT_EQ(as_written(property_names(t, "/chosen")),
            std::vector<std::string>(kChosenOrder.begin() + 3, kChosenOrder.end()));
}

TEST_F(ExitTest, InputTreeIsCopiedWithoutItsReservations) {
  const InputTree input(3);
  ASSERT_EQ(fdt_num_mem_rsv(input.data()), 3);
  ASSERT_EQ(finalize("quiet", input.data(), input.size()), EFI_SUCCESS);
  const void *t = at(tree);
  EXPECT_EQ(fdt_num_mem_rsv(t), 0);
  EXPECT_EQ(property(t, "/soc", "compatible").text(), "tovra,test-soc");
  EXPECT_FALSE(property(t, "/", "#address-cells").found) << "only a generated root gets cells";
  EXPECT_EQ(property(t, "/chosen", "bootargs").text(), "quiet");
  hand_over_to_kernel();
}

// The input's "bootargs" stays unless a command line replaces it.
struct BootargsCase {
  const char *name;
  const char *cmdline;
  const char *expected;
};
const BootargsCase kBootargsCases[] = {
    {"EmptyCommandLine", "", "root=/dev/from-input"},
    {"NoCommandLine", nullptr, "root=/dev/from-input"},
    {"CommandLine", "root=/dev/vda2", "root=/dev/vda2"},
};

class Bootargs : public ExitTest, public ::testing::WithParamInterface<BootargsCase> {};

TEST_P(Bootargs, OfAnInputChosen) {
  const InputTree input(0, "root=/dev/from-input");
  ASSERT_EQ(finalize(GetParam().cmdline, input.data(), input.size()), EFI_SUCCESS);
  EXPECT_EQ(property(at(tree), "/chosen", "bootargs").text(), GetParam().expected);
  EXPECT_EQ(property_names(at(tree), "/chosen").size(), 6u) << "bootargs and the five always written";
  hand_over_to_kernel();
}

INSTANTIATE_TEST_SUITE_P(Inputs, Bootargs, ::testing::ValuesIn(kBootargsCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExitTest, InitrdPropertiesAreSixtyFourBitAndOnlyForANonZeroSize) {
  std::vector<uint8_t> buffer(kOutputTreeBytes);
  // Ends exactly at 4 GiB: the end is the 64-bit sum.
  ASSERT_EQ(build_output_tree(buffer.data(), 0xfff00000, 0x100000, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(property(buffer.data(), "/chosen", "tovra,initrd-start").be(), 0xfff00000u);
  EXPECT_EQ(property(buffer.data(), "/chosen", "tovra,initrd-end").be(), 0x100000000ull);
  // Only the high word of the size set: still an initrd.
  ASSERT_EQ(build_output_tree(buffer.data(), 0x1000, 0x100000000ull, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(property(buffer.data(), "/chosen", "tovra,initrd-end").be(), 0x100001000ull);
  // A size of 0 at a non-zero address: none.
  ASSERT_EQ(build_output_tree(buffer.data(), 0x48000000, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_FALSE(property(buffer.data(), "/chosen", "tovra,initrd-start").found);
  EXPECT_FALSE(property(buffer.data(), "/chosen", "tovra,initrd-end").found);
}

TEST_F(ExitTest, LargerSizeThanTheHeaderSaysIsAccepted) {
  InputTree input(1);
  const uint32_t exact = input.size();
  input.bytes.resize(exact + 100, 0);
  ASSERT_EQ(finalize("", input.data(), input.size()), EFI_SUCCESS);
  EXPECT_EQ(property(at(tree), "/soc", "compatible").text(), "tovra,test-soc");
  hand_over_to_kernel();
}

// Input trees the step refuses: its messages, EFI_LOAD_ERROR, and the tree and the runtime map
// released (the leak check); the input itself is untouched.
struct BadInput {
  const char *name;
  void (*spoil)(InputTree &tree, uint32_t &size);
  std::string messages;
};

const std::string kHeaderNotValid = "ERROR: Device Tree header not valid!\n";
const std::string kTruncated = "ERROR: Truncated device tree! foo!\n";
const std::string kConstruct = "ERROR: Unable to construct new device tree.\n";

// A tree with a valid header whose reservation block has no closing entry before the tree ends: its
// one entry is followed by the structure block, read as entries up to the end.
std::vector<uint8_t> reservations_without_end() {
  const uint32_t words[] = {
      0xd00dfeed, 0x48, 0x38, 0x48, 0x28, 17, 16, 0, 0, 0x10,  // header: total 0x48, version 17
      0, 0x80000000, 0, 0x1000,                                // one reservation entry, no closing one
      1, 0, 2, 9};                                             // the structure block: an empty root
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

const BadInput kBadInputs[] = {
    {"BrokenMagic", [](InputTree &t, uint32_t &) { t.bytes[0] ^= 0xff; }, kHeaderNotValid},
    {"BlocksOutsideTheTotalSize",
     [](InputTree &t, uint32_t &) { fdt_set_off_dt_strings(t.bytes.data(), fdt_totalsize(t.bytes.data()) + 64); },
     kHeaderNotValid},
    {"StructureBlockOffItsBoundary",
     [](InputTree &t, uint32_t &) {
       // One byte more before the block, still inside the tree: only the boundary is wrong.
       t.bytes.insert(t.bytes.begin() + fdt_off_dt_struct(t.bytes.data()), 0);
       void *h = t.bytes.data();
       fdt_set_off_dt_struct(h, fdt_off_dt_struct(h) + 1);
       fdt_set_off_dt_strings(h, fdt_off_dt_strings(h) + 1);
       fdt_set_totalsize(h, fdt_totalsize(h) + 1);
     },
     kHeaderNotValid},
    {"ReservationBlockOffItsBoundary",
     [](InputTree &t, uint32_t &) {
       void *h = t.bytes.data();
       t.bytes.insert(t.bytes.begin() + fdt_off_mem_rsvmap(h), 4, 0);
       h = t.bytes.data();
       fdt_set_off_mem_rsvmap(h, fdt_off_mem_rsvmap(h) + 4);
       fdt_set_off_dt_struct(h, fdt_off_dt_struct(h) + 4);
       fdt_set_off_dt_strings(h, fdt_off_dt_strings(h) + 4);
       fdt_set_totalsize(h, fdt_totalsize(h) + 4);
     },
     kHeaderNotValid},
    {"SizeShorterThanTheHeaderSays", [](InputTree &t, uint32_t &size) { size = t.size() - 1; }, kTruncated},
    {"SizeShorterThanAHeader", [](InputTree &, uint32_t &size) { size = 8; }, kHeaderNotValid},
    {"ReservationBlockWithoutAnEnd", [](InputTree &t, uint32_t &size) {
       t.bytes = reservations_without_end();
       size = t.size();
     }, ""},
    // A length within 16 bytes of 2^32 wraps libfdt's walk back into the property's own header.
    {"PropertyRunningPastTheStructureBlock", [](InputTree &t, uint32_t &) {
       void *h = t.bytes.data();
       int property = 0, next = 0;
       while (fdt_next_tag(h, property, &next) != FDT_PROP) {
         ASSERT_GT(next, property) << "the input tree has no property";
         property = next;
       }
       auto *len = reinterpret_cast<fdt32_t *>(t.bytes.data() + fdt_off_dt_struct(h) + property + sizeof(fdt32_t));
       *len = cpu_to_fdt32(0xfffffff4);
     }, ""},
    {"LargerThanTheOutputTree", [](InputTree &t, uint32_t &size) {
       t = InputTree(0, nullptr, kOutputTreeBytes);
       size = t.size();
     }, ""},
};

class RefusedInput : public ExitTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RefusedInput, EndsTheStepWithEverythingReleased) {
  InputTree input(2);
  uint32_t size = input.size();
  GetParam().spoil(input, size);
  const std::vector<uint8_t> before = input.bytes;
  EXPECT_EQ(finalize("quiet", input.data(), size), EFI_LOAD_ERROR);
  EXPECT_EQ(output_latin1(), shown("Exiting boot services...\n") +
                                 (GetParam().messages.empty() ? "" : shown(GetParam().messages)) + shown(kConstruct));
  EXPECT_NE(tree, 0u) << "the tree's address is written once its pages are allocated";
  EXPECT_FALSE(pages_allocated(tree, 1));
  EXPECT_FALSE(boot_services_exited());
  EXPECT_EQ(input.bytes, before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
