// The processor table as the linked image holds it: each slot decoded to the routine it reaches, and
// the routines each processor class gets, by the first row that matches its MIDR.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "cache_defs.h"
#include "elf_image.h"

namespace {

constexpr uint32_t kReturnInstruction = 0xe1a0f00e;  // mov pc, lr
// The top byte holds the condition and the opcode, so a conditional branch or a bl (0xeb) differs
// from kBranchAlways and decode_slot rejects it.
constexpr uint32_t kBranchMask = 0xff000000;
constexpr uint32_t kBranchAlways = 0xea000000;  // b, condition always, no link
constexpr char kReturn[] = "return";

// A MIDR matches a row when it equals id_value in the bits set in id_mask, so a zero mask matches
// everything.
struct Row {
  uint32_t id_value, id_mask;
  std::array<std::string, 3> slots;  // enable, disable, clean: routine name or "return"
};

// What a slot instruction does: "return", the routine a branch reaches, or a description of anything
// else (which fails every expectation).
std::string decode_slot(const ElfImage& image, uint32_t address, uint32_t instruction) {
  if (instruction == kReturnInstruction) return kReturn;
  if ((instruction & kBranchMask) != kBranchAlways) return "not a branch or return";
  // Shifting left by 8 drops the condition and opcode and puts the offset's sign bit at the top;
  // the signed shift right by 6 keeps the sign and leaves the factor 4. For 0xeafffffe that gives
  // 0xfffffe00, or -512, then -8.
  int32_t offset = int32_t(instruction << 8) >> 6;  // sign-extended word offset, times 4
  // In ARM state the pc reads 8 bytes past the branch, and the offset counts from there. An offset
  // of -8 therefore reaches the branch itself.
  uint32_t target = address + 8 + uint32_t(offset);
  std::string name = image.function_at(target);
  return name.empty() ? "branch to no routine" : name;
}

class CacheTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new ElfImage(TOVRA_TEST_IMAGE_ELF);
    // A bad image or a missing table only ends the setup here; SetUp turns it into a failed
    // assertion in the tests.
    if (!image_->ok()) return;
    auto table = image_->symbol("cpu_cache_ops_table");
    if (!table) return;
    table_address_ = table->value;
    table_size_ = table->size;
    for (uint32_t at = table->value; at < table->value + table->size; at += CACHE_ROW_BYTES) {
      Row row{};
      // A word outside the sections' contents reads as 0. In a slot, 0 decodes to "not a branch or
      // return", which no expectation accepts.
      row.id_value = image_->word(at + CACHE_ROW_ID_VALUE).value_or(0);
      row.id_mask = image_->word(at + CACHE_ROW_ID_MASK).value_or(0);
      // The order must match Row::slots. Each slot's own address goes to decode_slot with its
      // instruction, since a branch is relative to where it lies.
      const uint32_t slots[] = {CACHE_ROW_ENABLE_SLOT, CACHE_ROW_DISABLE_SLOT, CACHE_ROW_CLEAN_SLOT};
      for (int s = 0; s < 3; ++s)
        row.slots[s] = decode_slot(*image_, at + slots[s], image_->word(at + slots[s]).value_or(0));
      rows_.push_back(row);
    }
  }
  static void TearDownTestSuite() { delete image_; }

  // A fatal failure here keeps the test body from running, so the tests can use image_ and
  // rows_.back() without checks of their own.
  void SetUp() override {
    ASSERT_TRUE(image_->ok()) << image_->error();
    ASSERT_FALSE(rows_.empty()) << "no cpu_cache_ops_table in the image";
  }

  // The row the dispatcher continues in: the first whose compared bits match. -1 if none does.
  static int first_match(uint32_t midr) {
    // The xor leaves the bits that differ and the mask drops those the row ignores: value
    // 0x41000000 with mask 0xff000000 would take each MIDR whose top byte is 0x41. When several
    // rows match, the earliest wins, so a specific row must come before a general one.
    for (size_t i = 0; i < rows_.size(); ++i)
      if (((midr ^ rows_[i].id_value) & rows_[i].id_mask) == 0) return int(i);
    return -1;
  }

  static ElfImage* image_;
  static uint32_t table_address_, table_size_;
  static std::vector<Row> rows_;
};

ElfImage* CacheTable::image_;
uint32_t CacheTable::table_address_, CacheTable::table_size_;
std::vector<Row> CacheTable::rows_;

TEST_F(CacheTable, HoldsNineteenRowsEndingInOneThatMatchesEverything) {
  // The size is checked as well as the row count, because a table with a partial last row would
  // still produce a row for it.
  EXPECT_EQ(table_size_, uint32_t(CACHE_TABLE_ROWS * CACHE_ROW_BYTES));
  ASSERT_EQ(rows_.size(), size_t(CACHE_TABLE_ROWS));
  EXPECT_EQ(rows_.back().id_mask, 0u);
  for (const auto& slot : rows_.back().slots) EXPECT_EQ(slot, kReturn);
  // Every MIDR stops somewhere: no search runs past the table.
  for (uint32_t midr : {0u, 0xffffffffu, 0x12345678u, 0x87654321u}) EXPECT_GE(first_match(midr), 0);
}

// The row is checked beside the names because different rows can give the same routines: rows 5
// and 15 both expect legacy_enable, legacy_disable and arm926_flush.
struct MidrCase {
  const char* what;
  uint32_t midr;
  int row;
  const char* enable;
  const char* disable;
  const char* clean;
};

// Rows 0 to 18 each appear at least once. Inserting a table row shifts the row number of the cases
// that match behind it. Near misses mark a row's limits: 0x66015261 stops at row 12, while
// 0x66015262 differs only in its two lowest bits and falls through to row 18.
constexpr MidrCase kMidrCases[] = {
    // The processors of the emulator matrix, with the MIDRs the emulator reports.
    {"arm926 (versatilepb, integratorcp)", 0x41069265, 5, "legacy_enable", "legacy_disable", "arm926_flush"},
    {"arm946, protection unit", 0x41059461, 4, "arm940_enable", "arm940_disable", "arm940_flush"},
    {"arm1026", 0x4106a262, 15, "legacy_enable", "legacy_disable", "arm926_flush"},
    {"arm1136, ARMv6 ID format", 0x4117b363, 16, "armv6_enable", "legacy_disable", "armv6_flush"},
    {"arm1176, CPUID scheme", 0x410fb767, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"arm11mpcore", 0x410fb022, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"cortex-a7", 0x410fc075, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"cortex-a8", 0x410fc080, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"cortex-a9", 0x410fc090, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"cortex-a15", 0x414fc0f0, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"cortex-r5, no VMSA", 0x411fc153, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"sa1110 (Intel StrongARM)", 0x6901b119, 8, "legacy_enable", "legacy_disable", "legacy_flush"},
    {"pxa270 (integratorcp)", 0x69054110, 14, "legacy_enable", "legacy_disable", "legacy_flush"},
    {"pxa270 (mainstone)", 0x69054117, 14, "legacy_enable", "legacy_disable", "legacy_flush"},
    {"ti925t, ARMv4T", 0x54029252, 13, "legacy_enable", "legacy_disable", "legacy_flush"},
    // Classes the emulator lacks.
    {"pre-ARM7 ID format", 0x41560610, 0, kReturn, kReturn, kReturn},
    {"ARM7 without the Thumb bit", 0x41007100, 1, kReturn, kReturn, kReturn},
    {"ARM720T: enable and disable, no clean", 0x41807204, 2, "legacy_enable", "legacy_disable", kReturn},
    {"ARM740T", 0x41807400, 3, "arm740_enable", "arm740_disable", "arm740_flush"},
    {"ARM940T", 0x41129400, 4, "arm940_enable", "arm940_disable", "arm940_flush"},
    {"ARM7TDMI: other ARM7-format core", 0x41807000, 6, kReturn, kReturn, kReturn},
    {"ARM7-format ID with architecture bits 0xF stops before the CPUID row", 0x410f7f00, 6, kReturn,
     kReturn, kReturn},
    {"ARM7-format ID of another implementer", 0x69f87005, 6, kReturn, kReturn, kReturn},
    {"DEC StrongARM", 0x4401a115, 7, "legacy_enable", "legacy_disable", "legacy_flush"},
    {"Marvell variant 0 part 0x69x: eviction clean", 0x56056931, 9, "legacy_enable", "legacy_disable",
     "legacy_flush"},
    {"Marvell variant 1 part 0x8xx", 0x56158a12, 10, "legacy_enable", "legacy_disable", "arm926_flush"},
    {"Marvell architecture 5, other part", 0x56056201, 11, "legacy_enable", "legacy_disable", "arm926_flush"},
    {"Marvell architecture 5, variant 4 part 0x69x", 0x56456900, 11, "legacy_enable", "legacy_disable",
     "arm926_flush"},
    {"Faraday FA526, odd revision", 0x66015261, 12, "fa526_enable", "legacy_disable", "fa526_flush"},
    {"Faraday FA526, even revision: no row but the last", 0x66015262, 18, kReturn, kReturn, kReturn},
    {"architecture 1 of another implementer", 0x12010000, 18, kReturn, kReturn, kReturn},
    {"ARM architecture 1 with a later-format part", 0x4101a100, 18, kReturn, kReturn, kReturn},
    {"architecture 3", 0x41038000, 18, kReturn, kReturn, kReturn},
    {"architecture 4", 0x41048000, 18, kReturn, kReturn, kReturn},
    {"ARMv6 architecture 7, part not 0xBxx", 0x4107a000, 18, kReturn, kReturn, kReturn},
    {"architecture 5 of another implementer", 0x12058000, 14, "legacy_enable", "legacy_disable", "legacy_flush"},
    {"architecture 6 of another implementer", 0x12068000, 15, "legacy_enable", "legacy_disable", "arm926_flush"},
    {"architecture 0xF, any implementer", 0x510f2d00, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
    {"architecture 0xF, implementer 0", 0x000fc000, 17, "armv7_enable", "armv7_disable", "armv7_flush"},
};

void PrintTo(const MidrCase& c, std::ostream* os) { *os << c.what; }

// CacheTable already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CacheTableMidr : public CacheTable, public ::testing::WithParamInterface<MidrCase> {};

TEST_P(CacheTableMidr, FirstMatchingRowGivesTheRoutines) {
  const MidrCase& c = GetParam();
  int row = first_match(c.midr);
  // Fatal because row indexes rows_ below: the expected rows are 0 or more, so a result of -1 ends
  // the test here.
  ASSERT_EQ(row, c.row) << c.what;
  EXPECT_EQ(rows_[row].slots[0], c.enable) << c.what;
  EXPECT_EQ(rows_[row].slots[1], c.disable) << c.what;
  EXPECT_EQ(rows_[row].slots[2], c.clean) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Processors, CacheTableMidr, ::testing::ValuesIn(kMidrCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the descriptions. The index keeps the names unique. The first is
                           // case0_midr_41069265, and a two-digit index makes 20 characters, which
                           // fit the buffer.
                           char name[32];
                           snprintf(name, sizeof name, "case%zu_midr_%08x", info.index, info.param.midr);
                           return std::string(name);
                         });

// Placement: the dispatcher, the table and every disable and clean routine lie in the stretch that
// the UEFI hand-off cleans (from dispatch_cache_op on), the enable routines below it; the mmu_switch_on
// block on a 32-byte boundary; and the clean routines close enough above common_boot_path that a
// self-moved copy (which starts more than 0x800 bytes above it) cannot overwrite them while they run.
TEST_F(CacheTable, RoutinesLieInTheirOrder) {
  const char* order[] = {"caches_enable",   "legacy_enable",  "armv6_enable",   "fa526_enable",
                         "armv7_enable",    "arm940_enable",  "arm740_enable",  "build_section_map",
                         "mmu_switch_on",   "dispatch_cache_op", "cpu_cache_ops_table", "caches_disable",
                         "legacy_disable",  "armv7_disable",  "arm940_disable", "arm740_disable",
                         "caches_clean_range", "legacy_flush", "arm926_flush",  "fa526_flush",
                         "armv6_flush",     "armv7_flush",    "arm940_flush",   "arm740_flush"};
  std::vector<ElfSymbol> symbols;
  for (const char* name : order) {
    auto s = image_->symbol(name);
    ASSERT_TRUE(s) << name << " is missing";
    symbols.push_back(*s);
  }
  auto at = [&](const char* name) { return image_->symbol(name)->value; };
  uint32_t enable_end = 0, dispatch = at("dispatch_cache_op"), disable = at("caches_disable"),
           clean = at("caches_clean_range"), clean_end = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    uint32_t end = symbols[i].value + symbols[i].size;
    if (symbols[i].value < dispatch) enable_end = std::max(enable_end, end);
    clean_end = std::max(clean_end, end);
  }
  EXPECT_LE(enable_end, dispatch) << "an enable routine reaches into the hand-off's cleaned stretch";
  EXPECT_LT(at("cpu_cache_ops_table"), disable);
  EXPECT_LT(disable, clean);
  for (const char* name : {"legacy_disable", "armv7_disable", "arm940_disable", "arm740_disable"})
    EXPECT_TRUE(at(name) > disable && at(name) < clean) << name;
  for (const char* name : {"legacy_flush", "arm926_flush", "fa526_flush", "armv6_flush", "armv7_flush",
                           "arm940_flush", "arm740_flush"})
    EXPECT_GT(at(name), clean) << name;
  for (const char* name : {"caches_enable", "legacy_enable", "armv6_enable", "fa526_enable", "armv7_enable",
                           "arm940_enable", "arm740_enable", "build_section_map", "mmu_switch_on"})
    EXPECT_LT(at(name), dispatch) << name;

  auto tail = image_->symbol("mmu_switch_on_tail");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->value % 32, 0u);

  auto kernel_entry = image_->symbol("jump_to_kernel");
  ASSERT_TRUE(kernel_entry);
  EXPECT_GE(kernel_entry->value, clean_end);
  auto common = image_->symbol("common_boot_path");
  ASSERT_TRUE(common);
  // The same rule as the linker script's and check-move-gap's: the code may end at most 0x800 bytes
  // above common_boot_path, since the moved copy starts above that.
  EXPECT_LE(clean_end - common->value, 0x800u) << "the clean routines end too far above common_boot_path";
}

}  // namespace
