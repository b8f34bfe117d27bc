// The cache routines on one emulated processor, called directly: the register convention across each
// entry point (with caches_off_flag set and clear), the section map or protection region the enable
// wrote, and the state the disable leaves; entered in HYP mode, also posing as processors that get no
// cache operations, and tracing the cp15 c7 and c8 operations of the ARMv7 routines and, posing as
// the other classes, of their clean and disable routines. Prints
// "check NAME got=... want=... ok|FAIL" per check, facts as key=value lines for the scenario to
// compare, and "caches_routines_test=pass" at the end; the exit status is the number of failed checks.
#include <stdint.h>

#include "cache_defs.h"
#include "../check_line.h"
#include "../../caches/index_walk.h"
#include "../../caches/line_walk.h"
#include "../../caches/section_map_rule.h"

extern "C" {
void semihosting_write(const char *text);
void call_caches_enable(uint32_t r4, uint32_t start, uint32_t end, uint32_t kept[6]);
void call_caches_disable(uint32_t r4, uint32_t start, uint32_t end, uint32_t kept[6]);
void call_caches_clean_range(uint32_t r4, uint32_t start, uint32_t end, uint32_t kept[6]);
uint32_t read_midr();
uint32_t read_sctlr();
void write_sctlr(uint32_t value);
uint32_t read_id_mmfr0();
uint32_t read_id_mmfr1();
uint32_t read_ctr();
void read_region7(uint32_t out[7]);
uint32_t read_ttbcr();
void write_ttbcr(uint32_t value);
uint32_t read_ttbr0();
uint32_t read_dacr();
uint32_t here();
// The first code that runs with the MMU on, from the linker script, and the map routine.
__attribute__((visibility("hidden"))) extern char __mapped_code_start[];
__attribute__((visibility("hidden"))) void build_section_map();
void pose_as_midr(uint32_t midr);
void set_hstr(uint32_t value);
void set_hcr(uint32_t value);
int harness_main(int can_pose);

// Filled by the HYP service of harness.S while HSTR traps c7: per cp15 c7 operation of PL1, its ISS
// and the value of its transfer register (count goes on past the last entry).
constexpr uint32_t kTraceEntries = 520;  // a 16 KiB ARM946E-S clean's 514 operations and some
struct Cp15Trace {
  uint32_t count;
  uint32_t entries[kTraceEntries][2];
};
volatile Cp15Trace cp15_trace;
// What a read of the Cache Type register gives while HCR.TID2 traps it (set_hcr).
volatile uint32_t posed_ctr;

// The compiler fills the tables of expected operations through memset and copies constant tables
// through memcpy; there is no library here.
void *memset(void *to, int value, unsigned int size) {
  auto *bytes = static_cast<volatile unsigned char *>(to);
  while (size--) *bytes++ = static_cast<unsigned char>(value);
  return to;
}
void *memcpy(void *to, const void *from, unsigned int size) {
  auto *bytes = static_cast<volatile unsigned char *>(to);
  auto *source = static_cast<const volatile unsigned char *>(from);
  while (size--) *bytes++ = *source++;
  return to;
}
}

namespace {

int failures = 0;

void put(const char *text) { semihosting_write(text); }

void fact(const char *key, const char *value) {
  char line[96], *at = line;
  append(at, key);
  append(at, "=");
  append(at, value);
  append(at, "\n");
  *at = 0;
  put(line);
}

void fact_hex(const char *key, uint32_t value) {
  char text[16], *at = text;
  append_hex(at, value);
  *at = 0;
  fact(key, text);
}

void check(const char *name, uint32_t got, uint32_t want) {
  if (!check_line(put, name, got, want)) ++failures;
}

// The marker the call wrappers put in r5, which caches_enable also reads as the distance to a copy
// of the code that will run with the MMU on.
constexpr uint32_t kCopyDistance = 0x55555555;

// r4 with its flag, r5, r7, r8 and sp always; r6 except across caches_enable.
void check_kept(const char *what, const uint32_t kept[6], uint32_t r4, bool r6_kept) {
  char name[64], *at;
  static const char regs[6][3] = {"r4", "r5", "r6", "r7", "r8", "sp"};  // no pointers: position independent
  const uint32_t want[] = {r4, kCopyDistance, 0x66666666, 0x77777777, 0x88888888, 0};
  for (int i = 0; i < 6; ++i) {
    if (i == 2 && !r6_kept) continue;
    at = name;
    append(at, what);
    append(at, ".");
    append(at, regs[i]);
    *at = 0;
    check(name, kept[i], want[i]);
  }
}

// Processors of the CPUID scheme (architecture field 0xF), which take the ARMv7 routines; with a VMSA
// the ARMv7 enable writes a section map.
bool cpuid_scheme(uint32_t midr) { return (midr & 0xf0000) == 0xf0000; }
bool armv7_with_vmsa(uint32_t midr) {
  return cpuid_scheme(midr) && (read_id_mmfr0() & ID_MMFR0_VMSA_MASK) != 0;
}

// Processors of the ARMv6 row: architecture 7, parts 0xBxx.
bool armv6_row(uint32_t midr) { return (midr & 0xff000) == 0x7b000; }

bool protection_unit_class(uint32_t midr) {
  uint32_t part = midr & 0xff00ff00;
  return part == 0x41009400 || part == 0x41007400;
}

// MIDRs that only rows without routines match: pre-ARM7 format, ARM7 format without Thumb, another
// ARM7-format core (also with architecture bits 0xF), architecture 1 of another implementer, a Faraday
// FA526 with an even revision, an ARMv6 part outside 0xBxx.
constexpr uint32_t kNoRoutineMidrs[] = {0x41560610, 0x41007100, 0x41807000, 0x410f7f00,
                                        0x12010000, 0x66015262, 0x4107a000};
constexpr uint32_t kUntouched = 0x5a5aa5a5;

// Posing as each such processor, every entry point returns at once: registers kept, no system
// register changed, nothing written where a map would go.
void check_rows_without_routines(uint32_t destination) {
  using namespace section_map_rule;
  const uint32_t midr = read_midr();
  volatile uint32_t *map = reinterpret_cast<volatile uint32_t *>(map_address(destination));
  for (uint32_t i = 0; i < kSectionCount; ++i) map[i] = kUntouched;
  const uint32_t sctlr = read_sctlr(), ttbcr = read_ttbcr(), ttbr0 = read_ttbr0(), dacr = read_dacr();
  for (uint32_t posed : kNoRoutineMidrs) {
    uint32_t kept[6];
    pose_as_midr(posed);
    check("posed.midr", read_midr(), posed);
    call_caches_enable(destination, 0, 0, kept);
    check_kept("posed.enable", kept, destination, true);
    call_caches_clean_range(destination, destination, destination + 0x1000, kept);
    check_kept("posed.clean", kept, destination, true);
    call_caches_disable(destination, 0, 0, kept);
    check_kept("posed.disable", kept, destination, true);
    check("posed.sctlr", read_sctlr(), sctlr);
    check("posed.ttbcr", read_ttbcr(), ttbcr);
    check("posed.ttbr0", read_ttbr0(), ttbr0);
    check("posed.dacr", read_dacr(), dacr);
    uint32_t written = 0;
    for (uint32_t i = 0; i < kSectionCount; ++i) written += map[i] != kUntouched;
    check("posed.map_untouched", written, 0);
  }
  pose_as_midr(midr);
  fact("rows_without_routines", "checked");
}

// A cp15 write as a trapped access's ISS shows it: opc2, CRn, CRm, direction 0 (the transfer register
// and the condition left out).
constexpr uint32_t cp15_write(uint32_t crn, uint32_t crm, uint32_t opc2) {
  return opc2 << 17 | crn << 10 | crm << 1;
}
constexpr uint32_t kIssOperationMask = 7u << 17 | 7u << 14 | 0xfu << 10 | 0xfu << 1 | 1u;
constexpr uint32_t kCleanInvalidateLine = cp15_write(7, 14, 1);  // DCCIMVAC
constexpr uint32_t kCleanInvalidateAll = cp15_write(7, 14, 0);
constexpr uint32_t kDsb = cp15_write(7, 10, 4);
constexpr uint32_t kInvalidateICache = cp15_write(7, 5, 0);
constexpr uint32_t kIsb = cp15_write(7, 5, 4);
constexpr uint32_t kInvalidateBranchPredictor = cp15_write(7, 5, 6);
constexpr uint32_t kInvalidateTlb = cp15_write(8, 7, 0);
constexpr uint32_t kCleanInvalidateIndex = cp15_write(7, 14, 2);       // ARM940T
constexpr uint32_t kCleanInvalidateUnified = cp15_write(7, 15, 0);     // ARMv6
constexpr uint32_t kInvalidateDCache = cp15_write(7, 6, 0);
constexpr uint32_t kInvalidateCaches = cp15_write(7, 7, 0);
constexpr uint32_t kInvalidateCache740 = cp15_write(7, 0, 0);
constexpr uint32_t kTraceCacheAndTlbOperations = 1u << 7 | 1u << 8;  // HSTR: c7 and c8

struct Op {
  uint32_t operation, value;
  bool compare_value = false;  // the value is an address or an index that the routine computes
};

// Runs `call` (one call of an entry point) with its c7 and c8 operations traced and compares them
// with `want`, in order.
template <typename Call>
void check_traced(const char *what, Call call, const Op *want, uint32_t want_count) {
  cp15_trace.count = 0;
  set_hstr(kTraceCacheAndTlbOperations);
  call();
  set_hstr(0);
  char name[64], *at = name;
  append(at, what);
  append(at, ".operations");
  *at = 0;
  const uint32_t count = cp15_trace.count;
  check(name, count, want_count);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < count && i < want_count && i < kTraceEntries; ++i) {
    const uint32_t operation = cp15_trace.entries[i][0] & kIssOperationMask;
    const uint32_t value = cp15_trace.entries[i][1];
    if (operation != want[i].operation || (want[i].compare_value && value != want[i].value)) {
      fact_hex("traced_operation", operation);
      fact_hex("traced_value", value);
      ++wrong;
    }
  }
  at = name;
  append(at, what);
  append(at, ".wrong_operations");
  *at = 0;
  check(name, wrong, 0);
}

// What the ARMv7 clean issues, seen through the HYP trap of c7 and c8: with caches_off_flag set only the
// closing barriers around the instruction-cache invalidate; with it clear first the whole data
// cache where ID_MMFR1 offers that, else each line of the range once, ascending.
void check_armv7_clean_operations(uint32_t destination) {
  uint32_t kept[6];
  constexpr Op kClosing[] = {{kDsb, 0}, {kInvalidateICache, 0}, {kDsb, 0}, {kIsb, 0}};
  constexpr uint32_t kClosingCount = sizeof kClosing / sizeof kClosing[0];
  struct Range {
    const char *what;
    uint32_t start, end;
  };
  const Range ranges[] = {
      {"traced.equal_inside_line", destination + 0x10, destination + 0x10},
      {"traced.equal_on_line_boundary", destination, destination},
      {"traced.unaligned_range", destination + 0x1004, destination + 0x10c1},
      {"traced.across_2g", 0x7fffffc8, 0x80000041},
      {"traced.up_to_top", 0xffffff10, 0},
  };
  const bool whole = (read_id_mmfr1() & ID_MMFR1_L1_WHOLE_CACHE_MASK) != 0;
  const uint32_t line = line_walk::line_bytes_from_ctr(read_ctr());
  fact(whole ? "armv7_clean" : "armv7_clean_by_line", whole ? "whole" : "yes");
  static Op want[kTraceEntries];
  for (const Range &range : ranges) {
    uint32_t count = 0;
    if (whole)
      want[count++] = {kCleanInvalidateAll, 0};
    else
      line_walk::walk(range.start, range.end, line, [&](uint32_t address) {
        if (count < kTraceEntries) want[count] = {kCleanInvalidateLine, address, true};
        ++count;
      });
    for (const Op &op : kClosing) {
      if (count < kTraceEntries) want[count] = op;
      ++count;
    }
    check_traced(
        range.what, [&] { call_caches_clean_range(destination, range.start, range.end, kept); }, want,
        count);
  }
  const uint32_t flagged = destination | CACHES_OFF_FLAG;
  check_traced(
      "traced.flag_set",
      [&] { call_caches_clean_range(flagged, destination, destination + 0x1000, kept); }, kClosing,
      kClosingCount);
}

// The ARM940T class's clean by index, posing as each of its two cores (and as ARM946E-S data caches
// of several sizes, through the Cache Type register that HCR.TID2 lets the HYP service answer): the
// operands in the order the index-walk model gives, each line of the core's cache once, then the
// instruction-cache invalidate and the drain. At 1 MiB only the first operations fit the trace; the
// count covers the rest.
void check_index_walks(uint32_t destination) {
  uint32_t kept[6];
  constexpr uint32_t kHcrTid2 = 1u << 17;
  // Data side 4-way with 32-byte lines and the size field given; instruction side 16 KiB.
  auto arm946_ctr = [](uint32_t dsize) { return 0x0f000000 | (dsize << 6 | 0x12) << 12 | (5 << 6 | 0x12); };
  struct Core {
    char what[32];  // no pointers in a constant table: position independent
    uint32_t midr, ctr;
  };
  const Core cores[] = {
      {"posed_clean.arm940t_walk", 0x41129400, arm946_ctr(11)},  // its CTR does not matter
      {"posed_clean.arm946_walk_4k", 0x41059461, arm946_ctr(3)},
      {"posed_clean.arm946_walk_16k", 0x41059461, arm946_ctr(5)},
      {"posed_clean.arm946_walk_1m", 0x41059461, arm946_ctr(11)},
  };
  static Op want[kTraceEntries];
  for (const Core &core : cores) {
    uint32_t count = 0;
    index_walk::walk(core.midr, core.ctr, [&](uint32_t operand) {
      if (count < kTraceEntries) want[count] = {kCleanInvalidateIndex, operand, true};
      ++count;
    });
    const Op closing[] = {{kInvalidateICache, 0}, {kDsb, 0}};
    for (const Op &op : closing) {
      if (count < kTraceEntries) want[count] = op;
      ++count;
    }
    pose_as_midr(core.midr);
    posed_ctr = core.ctr;
    set_hcr(kHcrTid2);
    check_traced(core.what,
                 [&] { call_caches_clean_range(destination, destination, destination + 0x40, kept); }, want,
                 count);
    set_hcr(0);
    check_kept(core.what, kept, destination, true);
  }
  fact("index_walks", "checked");
}

// Posing as each class with a clean or disable routine of its own, what the routine issues (the trap
// skips each operation, so other classes' operations do no harm here): its sequence with
// caches_off_flag clear, the ARM940T class's 512 index operations among them; with the flag set no c7
// or c8 operation, except on the ARMv6 row the instruction-cache invalidate and the barrier.
void check_posed_operations(uint32_t destination) {
  uint32_t kept[6];
  const uint32_t midr = read_midr();
  constexpr uint32_t kEvictingClean = 0x4401a115, kArm926 = 0x41069265, kFa526 = 0x66015261,
                     kArmv6 = 0x4117b363, kArm946 = 0x41059461, kArm740 = 0x41807400,
                     kArm720 = 0x41807204;
  const Op legacy_flush[] = {{kInvalidateICache, 0}, {kInvalidateDCache, 0}, {kDsb, 0}};
  const Op fa526_flush[] = {{kCleanInvalidateAll, 0}, {kInvalidateICache, 0}, {kDsb, 0}};
  const Op armv6_flush[] = {
      {kCleanInvalidateAll, 0}, {kInvalidateICache, 0}, {kCleanInvalidateUnified, 0}, {kDsb, 0}};
  const Op armv6_flush_flag_set[] = {{kInvalidateICache, 0}, {kDsb, 0}};
  const Op arm740_flush[] = {{kInvalidateCache740, 0}};

  struct Clean {
    const char *what;
    uint32_t midr;
    bool flag_clear_traced;
    const Op *flag_clear;
    uint32_t flag_clear_count;
    const Op *flag_set;
    uint32_t flag_set_count;
  };
  const Clean cleans[] = {
      {"posed_clean.legacy_flush", kEvictingClean, true, legacy_flush, 3, nullptr, 0},
      // (Its test-and-clean, an MRC to the flags, is undefined here before HSTR can trap it: only
      // the flag-set case runs, and the ARM926EJ-S of the matrix runs the rest.)
      {"posed_clean.arm926_flush", kArm926, false, nullptr, 0, nullptr, 0},
      {"posed_clean.fa526_flush", kFa526, true, fa526_flush, 3, nullptr, 0},
      {"posed_clean.armv6_flush", kArmv6, true, armv6_flush, 4, armv6_flush_flag_set, 2},
      {"posed_clean.arm940_flush", kArm946, false, nullptr, 0, nullptr, 0},
      {"posed_clean.arm740_flush", kArm740, true, arm740_flush, 1, nullptr, 0},
      {"posed_clean.arm720_none", kArm720, true, nullptr, 0, nullptr, 0},
  };
  for (const Clean &c : cleans) {
    pose_as_midr(c.midr);
    char name[64], *at = name;
    if (c.flag_clear_traced) {
      append(at, c.what);
      append(at, ".flag_clear");
      *at = 0;
      check_traced(name,
                   [&] { call_caches_clean_range(destination, destination, destination + 0x40, kept); },
                   c.flag_clear, c.flag_clear_count);
      check_kept(name, kept, destination, true);
    }
    at = name;
    append(at, c.what);
    append(at, ".flag_set");
    *at = 0;
    const uint32_t flagged = destination | CACHES_OFF_FLAG;
    check_traced(name, [&] { call_caches_clean_range(flagged, destination, destination + 0x40, kept); },
                 c.flag_set, c.flag_set_count);
    check_kept(name, kept, flagged, true);
  }

  check_index_walks(destination);

  // The disable routines of the other classes (the MMU and caches are off already).
  const Op legacy_disable[] = {{kInvalidateCaches, 0}, {kInvalidateTlb, 0}};
  const Op arm940_disable[] = {{kDsb, 0}, {kInvalidateDCache, 0}, {kInvalidateICache, 0}};
  const Op arm740_disable[] = {{kInvalidateCache740, 0}};
  struct Disable {
    const char *what;
    uint32_t midr;
    const Op *operations;
    uint32_t count;
  };
  const Disable disables[] = {
      {"posed_disable.legacy_disable", kArm926, legacy_disable, 2},
      {"posed_disable.arm940_disable", kArm946, arm940_disable, 3},
      {"posed_disable.arm740_disable", kArm740, arm740_disable, 1},
  };
  for (const Disable &d : disables) {
    pose_as_midr(d.midr);
    check_traced(d.what, [&] { call_caches_disable(destination, 0, 0, kept); }, d.operations, d.count);
    check_kept(d.what, kept, destination, true);
  }
  pose_as_midr(midr);
}

}  // namespace

int harness_main(int can_pose) {
  using namespace section_map_rule;
  uint32_t kept[6];
  const uint32_t midr = read_midr();
  const uint32_t code = here();
  // The kernel destination 2 MiB above the program's MiB: the window then starts above the code, so
  // the code's own two sections must be cacheable by the code rule alone.
  const uint32_t destination = (code & ~(kSectionBytes - 1)) + 2 * kSectionBytes + 0x8000;
  fact_hex("midr", midr);
  fact_hex("sctlr_at_entry", read_sctlr());
  if (can_pose) check_rows_without_routines(destination);

  // A clean while the caches are still off (as after a self-move with the enable deferred). On the
  // CPUID scheme it turns the cp15 barriers on first, even so, to issue its own.
  if (cpuid_scheme(midr)) write_sctlr(read_sctlr() & ~SCTLR_CP15BEN);
  call_caches_clean_range(destination | CACHES_OFF_FLAG, destination, destination + 0x1000, kept);
  check_kept("clean_flag_set", kept, destination | CACHES_OFF_FLAG, true);
  if (cpuid_scheme(midr)) check("clean_flag_set.cp15ben", read_sctlr() & SCTLR_CP15BEN, SCTLR_CP15BEN);

  // Long descriptors (where the processor has them) and a split table base, which the ARMv7 enable
  // must undo: with either left, the map below would not be walked for the running code.
  constexpr uint32_t kSplitTtbcr = TTBCR_EAE | TTBCR_N_MASK;
  const bool armv7_map = armv7_with_vmsa(midr);
  if (armv7_map) write_ttbcr(kSplitTtbcr);

  // Alignment checks (and on the CPUID scheme TEX remap) on, which those enables must turn off.
  const bool unaligned_enable = armv6_row(midr) || cpuid_scheme(midr);
  if (unaligned_enable) write_sctlr(read_sctlr() | SCTLR_A | (cpuid_scheme(midr) ? SCTLR_TRE : 0));

  // Entered in HYP mode, the ARMv7 enable's barriers and TLB invalidate are traced: the barrier and
  // the invalidate after the map is written, and the barriers on both sides of the SCTLR write.
  const bool traced = can_pose && cpuid_scheme(midr);
  if (traced) {
    const Op enable_operations[] = {{kDsb, 0}, {kInvalidateTlb, 0}, {kIsb, 0}, {kIsb, 0}};
    const Op without_vmsa[] = {{kDsb, 0}, {kIsb, 0}, {kIsb, 0}};
    check_traced("traced.enable", [&] { call_caches_enable(destination, 0, 0, kept); },
                 armv7_map ? enable_operations : without_vmsa, armv7_map ? 4 : 3);
  } else {
    call_caches_enable(destination, 0, 0, kept);
  }
  check_kept("enable", kept, destination, false);
  if (armv7_map) {
    check("enable.ttbcr_short_unsplit", read_ttbcr(), 0);
    check("enable.ttbr0", read_ttbr0(), map_address(destination));
    check("enable.dacr", read_dacr(), DACR_D0_CLIENT_OTHERS_MANAGER);
  }
  const uint32_t enabled = read_sctlr();
  fact_hex("sctlr_after_enable", enabled);
  fact("mmu_enabled", enabled & SCTLR_M ? "on" : "off");
  fact("dcache_enabled", enabled & SCTLR_C ? "on" : "off");
  fact("icache_enabled", enabled & SCTLR_I ? "on" : "off");
  if (unaligned_enable) {
    check("enable.alignment_checks_off_unaligned_on", enabled & (SCTLR_A | SCTLR_U), SCTLR_U);
    if (cpuid_scheme(midr)) check("enable.tex_remap_off", enabled & SCTLR_TRE, 0);
  }

  // Which map, if any, lies below the destination.
  const uint32_t map = map_address(destination);
  const volatile uint32_t *descriptors = reinterpret_cast<const volatile uint32_t *>(map);
  auto read = [descriptors](uint32_t i) { return descriptors[i]; };
  const char *map_kind = "none";
  const Check legacy = check(map, kAttrLegacy, read), armv7 = check(map, kAttrArmv7, read);
  const Check *found = nullptr;
  if (legacy.mismatches == 0) map_kind = "legacy", found = &legacy;
  if (armv7.mismatches == 0) map_kind = "armv7", found = &armv7;
  fact("map", map_kind);
  if (found) {
    // The program's code sections and, since the enable reads r5 as the distance to a copy the code
    // will continue in, the same sections the marker's distance higher.
    const uint32_t start = reinterpret_cast<uint32_t>(__mapped_code_start);
    const uint32_t routine = reinterpret_cast<uint32_t>(&build_section_map);
    const CodeSpan here_span = code_span(start, routine);
    const CodeSpan copy_span = code_span(start + kCopyDistance, routine + kCopyDistance);
    check("map.code_first_section", here_span.first, code >> SECTION_SHIFT);
    check("map.matches_rule_with_code_and_copy",
          mismatches(map, found == &legacy ? kAttrLegacy : kAttrArmv7, here_span, copy_span, read), 0);
  }

  if (protection_unit_class(midr)) {
    uint32_t region[7];
    read_region7(region);
    check("region7.data", region[0], PU_REGION_4GIB_ENABLED);
    check("region7.data_cacheable", region[2], PU_REGION7_BIT);
    check("region7.bufferable", region[4], PU_REGION7_BIT);
    check("region7.data_access", region[5], PU_REGION7_FULL_ACCESS);
    if ((midr & 0xff00ff00) == 0x41009400) {  // separate instruction settings
      check("region7.instruction", region[1], PU_REGION_4GIB_ENABLED);
      check("region7.instruction_cacheable", region[3], PU_REGION7_BIT);
      check("region7.instruction_access", region[6], PU_REGION7_FULL_ACCESS);
    }
  }

  // Cleans with the caches on: a range inside the window, one across 0x80000000, one up to the top
  // of the address space (only the by-address walk looks at them; it must come back from each).
  call_caches_clean_range(destination, destination, destination + 0x10000, kept);
  check_kept("clean", kept, destination, true);
  call_caches_clean_range(destination, 0x7fffffc8, 0x80000041, kept);
  check_kept("clean_across_2g", kept, destination, true);
  call_caches_clean_range(destination, 0xffffff10, 0, kept);
  check_kept("clean_to_top", kept, destination, true);

  if (traced) {
    check_armv7_clean_operations(destination);
    const Op disable_operations[] = {
        {kInvalidateTlb, 0}, {kInvalidateBranchPredictor, 0}, {kDsb, 0}, {kIsb, 0}};
    check_traced("traced.disable", [&] { call_caches_disable(destination, 0, 0, kept); },
                 disable_operations, 4);
  } else {
    call_caches_disable(destination, 0, 0, kept);
  }
  check_kept("disable", kept, destination, true);
  const uint32_t disabled = read_sctlr();
  fact_hex("sctlr_after_disable", disabled);
  check("disable.mmu_off", disabled & SCTLR_M, 0);
  check("disable.dcache_off", disabled & SCTLR_C, 0);
  check("disable.icache_as_enabled", disabled & SCTLR_I, enabled & SCTLR_I);
  if (traced) check_posed_operations(destination);

  put(failures ? "caches_routines_test=fail\n" : "caches_routines_test=pass\n");
  return failures;
}
