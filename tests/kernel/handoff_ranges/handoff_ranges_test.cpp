// The hand-off entry's own work, which no emulator shows by the kernel's state alone: the two cleans
// it asks for (its own code from dispatch_cache_op to its end with caches_off_flag clear; the device
// tree from its first byte to the end its size gives, after the flag was decided) and the registers
// it joins common_boot_path with, with the tree's size kept across the preparation of HYP mode and
// both cleans. Prints "check NAME got=... want=... ok|FAIL" per check and "handoff_ranges_test=pass"
// at the end; the exit status is the number of failed checks.
#include <stdint.h>

#include "arm.h"
#include "handoff_ranges.h"
#include "../check_line.h"

extern "C" {
struct CleanCall {
  uint32_t start, end, r4, unused;
};
struct CleanLog {
  uint32_t count;
  CleanCall calls[RANGES_CLEAN_SLOTS];
};
struct JoinState {
  uint32_t spsr, cpsr, r4, r7, r8, sp;
};
volatile CleanLog clean_log;
volatile JoinState at_join;
volatile uint32_t entry_cpsr;
extern char dispatch_cache_op[], handoff_stack_word[], __stack_top[];
void semihosting_write(const char *text);
int handoff_ranges_main();
}

namespace {

int failures = 0;

void check(const char *name, uint32_t got, uint32_t want) {
  if (!check_line(semihosting_write, name, got, want)) ++failures;
}

uint32_t address(const void *where) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(where)); }

}  // namespace

int handoff_ranges_main() {
  const bool from_hyp = (entry_cpsr & PSR_MODE_MASK) == PSR_MODE_HYP;
  const uint32_t flagged = RANGES_KERNEL | CACHES_OFF_FLAG;  // the MMU is off in both modes

  check("cleans", clean_log.count, 2);
  check("code_clean.start", clean_log.calls[0].start, address(dispatch_cache_op));
  check("code_clean.end", clean_log.calls[0].end, address(handoff_stack_word));
  check("code_clean.r4", clean_log.calls[0].r4, RANGES_KERNEL);
  check("tree_clean.start", clean_log.calls[1].start, RANGES_TREE);
  check("tree_clean.end", clean_log.calls[1].end, RANGES_TREE + RANGES_TREE_SIZE);
  check("tree_clean.r4", clean_log.calls[1].r4, flagged);

  check("join.r4", at_join.r4, flagged);
  check("join.r7", at_join.r7, 0xffffffff);
  check("join.r8", at_join.r8, RANGES_TREE);
  check("join.sp", at_join.sp, address(__stack_top));
  if (from_hyp) {
    // Left HYP mode for SVC with A, I and F masked; SVC's SPSR says "entered in HYP mode".
    check("join.spsr", at_join.spsr, PSR_MODE_HYP);
    check("join.mode_and_masks", at_join.cpsr & (PSR_MODE_MASK | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT | PSR_T_BIT),
          PSR_MODE_SVC | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT);
  } else {
    // A PL1 mode is kept with its masks, and its SPSR holds the CPSR of the call (condition flags
    // aside: they change on the way).
    constexpr uint32_t kFlags = 0xf8000000;
    check("join.spsr", at_join.spsr & ~kFlags, entry_cpsr & ~kFlags);
    check("join.cpsr", at_join.cpsr & ~kFlags, entry_cpsr & ~kFlags);
  }
  semihosting_write(failures == 0 ? "handoff_ranges_test=pass\n" : "handoff_ranges_test=fail\n");
  return failures;
}
