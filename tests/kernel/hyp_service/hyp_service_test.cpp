// HYP service test: a bare-metal program for QEMU's virt board entered in HYP mode. It puts the HYP
// registers into a state full of traps, runs hyp_mode_prepare, checks every register the preparation
// owns, then from SVC mode calls the service with unknown codes, moves the service to a copy of itself
// with hyp_change_vector_base, and ends in HYP mode through hyp_run_at, where it calls
// hyp_change_vector_base once more (its HVC then goes to slot 0x08 of the table in force). Each check
// prints one line "check NAME got=... want=... ok|FAIL"; the exit code (semihosting) is the number of
// failures.
#include <cstddef>
#include <cstdint>

#include "hyp_defs.h"

using std::uint32_t;

#define HYP_TEST_STR_(...) #__VA_ARGS__
#define HYP_TEST_STR(...) HYP_TEST_STR_(__VA_ARGS__)
#define HYP_TEST_SYSREG(name, encoding)                                                  \
  static inline uint32_t read_##name() {                                                 \
    uint32_t value;                                                                      \
    asm volatile("mrc " HYP_TEST_STR(encoding(%0)) : "=r"(value));                       \
    return value;                                                                        \
  }                                                                                      \
  static inline void write_##name(uint32_t value) {                                      \
    asm volatile("mcr " HYP_TEST_STR(encoding(%0)) "\n\tisb" : : "r"(value) : "memory"); \
  }

HYP_TEST_SYSREG(midr, CP15_MIDR)
HYP_TEST_SYSREG(mpidr, CP15_MPIDR)
HYP_TEST_SYSREG(id_pfr1, CP15_ID_PFR1)
HYP_TEST_SYSREG(sctlr, CP15_SCTLR)
HYP_TEST_SYSREG(pmcr, CP15_PMCR)
HYP_TEST_SYSREG(vpidr, CP15_VPIDR)
HYP_TEST_SYSREG(vmpidr, CP15_VMPIDR)
HYP_TEST_SYSREG(hsctlr, CP15_HSCTLR)
HYP_TEST_SYSREG(hcr, CP15_HCR)
HYP_TEST_SYSREG(hdcr, CP15_HDCR)
HYP_TEST_SYSREG(hcptr, CP15_HCPTR)
HYP_TEST_SYSREG(hstr, CP15_HSTR)
HYP_TEST_SYSREG(hvbar, CP15_HVBAR)
HYP_TEST_SYSREG(icc_hsre, CP15_ICC_HSRE)
HYP_TEST_SYSREG(ich_hcr, CP15_ICH_HCR)

namespace {

// virt's PL011.
constexpr uintptr_t kUartBase = 0x09000000;
constexpr uint32_t kUartFlagOffset = 0x18;
constexpr uint32_t kUartTxFull = 1u << 5;

constexpr uint32_t kMarkerHigh = 0xc0de0000;
constexpr uint32_t kMarkerFlags = 0x90000000;
constexpr uint32_t kFlagsMask = 0xf0000000;
constexpr uint32_t kArgument = 0x1234abcd;
constexpr uint32_t kHdcrHpmnProbe = 6;
constexpr uint32_t kIchHcrEn = 1;
constexpr std::size_t kServiceCopyBytes = 0x100;

constexpr uint32_t kSemihostingExitExtended = 0x20;
constexpr uint32_t kSemihostingApplicationExit = 0x20026;

void uart_put(char c) {
  auto* base = reinterpret_cast<volatile uint32_t*>(kUartBase);
  while (base[kUartFlagOffset / 4] & kUartTxFull) {
  }
  base[0] = static_cast<uint8_t>(c);
}

void put(const char* text) {
  while (*text) uart_put(*text++);
}

void put_hex(uint32_t value) {
  put("0x");
  for (int shift = 28; shift >= 0; shift -= 4) uart_put("0123456789abcdef"[(value >> shift) & 0xf]);
}

uint32_t failures;

void check(const char* name, uint32_t got, uint32_t want) {
  put("check ");
  put(name);
  put(" got=");
  put_hex(got);
  put(" want=");
  put_hex(want);
  put(got == want ? " ok\n" : " FAIL\n");
  if (got != want) ++failures;
}

void note(const char* name, uint32_t value) {
  put(name);
  put("=");
  put_hex(value);
  put("\n");
}

[[noreturn]] void finish() {
  note("hyp_service_failures", failures);
  put(failures == 0 ? "hyp_service_test=pass\n" : "hyp_service_test=fail\n");
  const uint32_t block[2] = {kSemihostingApplicationExit, failures};
  register uint32_t r0 asm("r0") = kSemihostingExitExtended;
  register const uint32_t* r1 asm("r1") = block;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  for (;;) {
  }
}

uint32_t mode_of(uint32_t psr) { return psr & PSR_MODE_MASK; }

uint32_t current_psr() {
  uint32_t psr;
  asm volatile("mrs %0, cpsr" : "=r"(psr));
  return psr;
}

void write_vbar(uint32_t value) { asm volatile("mcr p15, 0, %0, c12, c0, 0\n\tisb" : : "r"(value)); }

}  // namespace

extern "C" {
struct CallRecord {
  uint32_t routine;
  uint32_t r0_in;
  uint32_t r1_in;
  uint32_t out[13];
  uint32_t cpsr_out;
  uint32_t guard_intact;
};
static_assert(offsetof(CallRecord, out) == 12 && offsetof(CallRecord, cpsr_out) == 64 &&
              offsetof(CallRecord, guard_intact) == 68);
CallRecord the_call;

void call_with_markers();
void enter_svc();
void raw_hvc();
void run_at_landing();
void hyp_mode_prepare();
void hyp_change_vector_base(uint32_t);
void hyp_run_at(uint32_t);
extern const uint32_t hyp_service_vectors[];
extern const uint32_t probe_vectors[];
extern const uint32_t pl1_vectors[];

[[noreturn]] void unexpected_exception(uint32_t slot, uint32_t lr, uint32_t spsr) {
  note("unexpected_exception_slot", slot);
  note("unexpected_exception_lr", lr);
  note("unexpected_exception_spsr", spsr);
  ++failures;
  finish();
}
}

namespace {

alignas(32) uint32_t service_copy[kServiceCopyBytes / 4];

uint32_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint32_t addr(void (*f)()) { return reinterpret_cast<uintptr_t>(f); }
uint32_t addr(void (*f)(uint32_t)) { return reinterpret_cast<uintptr_t>(f); }

// Runs one routine through the harness; returns the record.
const CallRecord& call(uint32_t routine, uint32_t r0, uint32_t r1) {
  for (uint32_t& word : the_call.out) word = 0;
  the_call.cpsr_out = 0;
  the_call.guard_intact = 0;
  the_call.routine = routine;
  the_call.r0_in = r0;
  the_call.r1_in = r1;
  call_with_markers();
  return the_call;
}

// r2-r12 as the harness set them, except the registers in `changed` (a mask of register numbers),
// and no stack use.
void check_kept(const char* what, const CallRecord& rec, uint32_t changed) {
  uint32_t wrong = 0;
  for (uint32_t n = 2; n <= 11; ++n) {
    if (!(changed & (1u << n)) && rec.out[n] != (kMarkerHigh | n)) wrong |= 1u << n;
  }
  if (rec.out[12] != rec.routine) wrong |= 1u << 12;
  put(what);
  put(": ");
  check("registers_changed_outside_r0_r1_and_allowed", wrong, 0);
  put(what);
  put(": ");
  check("stack_untouched", rec.guard_intact, 1);
}

struct DirtyState {
  uint32_t hcr, hcptr, hstr, hsctlr, hdcr, sctlr, vpidr, vmpidr;
};

// Traps and odd identities that the preparation has to undo; HCPTR and HSCTLR without their
// reserved-one bits, which the preparation has to write. Values that the processor does not keep are
// reported as read back.
DirtyState make_dirty(bool gic_sysregs) {
  write_hcr(HCR_SWIO | HCR_FMO | HCR_IMO | HCR_AMO | HCR_TWI | HCR_TWE | HCR_TID3 | HCR_TSC);
  write_hcptr(HCPTR_TCP10 | HCPTR_TCP11 | HCPTR_TASE | HCPTR_TTA | HCPTR_TCPAC);
  write_hstr(HSTR_T(15) | HSTR_T(9) | HSTR_T(1) | HSTR_TJDBX);
  write_hsctlr((read_hsctlr() & ~(HSCTLR_RESERVED_ONE | SCTLR_CP15BEN)) | SCTLR_A | SCTLR_WXN);
  write_hdcr(kHdcrHpmnProbe | HDCR_TPMCR | HDCR_TPM | HDCR_HPME | HDCR_TDE | HDCR_TDA | HDCR_TDOSA |
             HDCR_TDRA);
  write_sctlr((read_sctlr() & ~SCTLR_CP15BEN) | SCTLR_ITD | SCTLR_SED | SCTLR_WXN | SCTLR_UWXN);
  write_vpidr(read_midr() ^ 0x00f0000f);
  write_vmpidr(read_mpidr() ^ 0x000000ff);
  if (gic_sysregs) {
    // The virtual interface is only reachable with the system-register interface in use; then
    // drop the PL1 enable bit again, so that the preparation has to set it.
    write_icc_hsre(read_icc_hsre() | HYP_ICC_HSRE_SET);
    write_ich_hcr(kIchHcrEn);
    note("before_ich_hcr", read_ich_hcr());
    write_icc_hsre(read_icc_hsre() & ~ICC_SRE_ENABLE);
    note("before_icc_hsre", read_icc_hsre());
  }
  DirtyState s{read_hcr(),  read_hcptr(), read_hstr(),  read_hsctlr(),
               read_hdcr(), read_sctlr(), read_vpidr(), read_vmpidr()};
  note("before_hcr", s.hcr);
  note("before_hcptr", s.hcptr);
  note("before_hstr", s.hstr);
  note("before_hsctlr", s.hsctlr);
  note("before_hdcr", s.hdcr);
  note("before_sctlr", s.sctlr);
  note("before_vpidr", s.vpidr);
  note("before_vmpidr", s.vmpidr);
  return s;
}

void check_prepared_state(const DirtyState& before, bool gic_sysregs) {
  check("hvbar", read_hvbar(), addr(hyp_service_vectors));
  check("hcr", read_hcr(), 0);
  check("hcptr", read_hcptr(), HYP_HCPTR_PREPARED);
  check("hstr", read_hstr(), 0);
  check("hsctlr", read_hsctlr(), HYP_HSCTLR_PREPARED);
  check("hdcr", read_hdcr(), before.hdcr & HDCR_HPMN_MASK);
  const uint32_t sctlr_rule =
      (before.sctlr | HYP_SCTLR_SET) & ~(HYP_SCTLR_CLEAR_LOW | HYP_SCTLR_CLEAR_HIGH);
  check("sctlr", read_sctlr(), sctlr_rule);
  check("vpidr_is_midr", read_vpidr(), read_midr());
  check("vmpidr_is_mpidr", read_vmpidr(), read_mpidr());
  if (gic_sysregs) {
    check("icc_hsre_sre_enable", read_icc_hsre() & HYP_ICC_HSRE_SET, HYP_ICC_HSRE_SET);
    check("ich_hcr", read_ich_hcr(), 0);
  }
}

// The service as the caller sees it from SVC mode: r0 as the code says, r1-r12 and the flags back,
// still in SVC mode.
void check_service_return(const char* what, const CallRecord& rec, uint32_t want_r0) {
  put(what);
  put(": ");
  check("r0", rec.out[0], want_r0);
  put(what);
  put(": ");
  check("r1", rec.out[1], rec.r1_in);
  put(what);
  put(": ");
  check("mode_flags", rec.cpsr_out & (PSR_MODE_MASK | kFlagsMask), PSR_MODE_SVC | kMarkerFlags);
  check_kept(what, rec, 0);
}

}  // namespace

extern "C" [[noreturn]] void hyp_service_main(uint32_t entry_psr) {
  put("hyp_service_test=start\n");
  note("entry_cpsr", entry_psr);
  if (mode_of(entry_psr) != PSR_MODE_HYP) {
    check("entered_in_hyp", mode_of(entry_psr), PSR_MODE_HYP);
    finish();
  }
  note("midr", read_midr());
  note("id_pfr1", read_id_pfr1());
  note("pmcr_n", (read_pmcr() >> PMCR_N_SHIFT) & PMCR_N_MASK);
  note("entry_hdcr", read_hdcr());
  const bool gic_sysregs = (read_id_pfr1() & ID_PFR1_GIC_MASK) != 0;
  note("gic_sysregs", gic_sysregs);

  // In HYP mode: everything reset, only r4 and r7 changed, no stack used.
  const uint32_t real_midr = read_midr();
  const uint32_t real_mpidr = read_mpidr();
  const DirtyState before = make_dirty(gic_sysregs);
  const CallRecord& prep = call(addr(hyp_mode_prepare), kArgument, kArgument);
  check("prepare_r0", prep.out[0], kArgument);
  check("prepare_r1", prep.out[1], kArgument);
  check_kept("prepare_in_hyp", prep, (1u << 4) | (1u << 7));
  check_prepared_state(before, gic_sysregs);

  enter_svc();
  write_vbar(addr(pl1_vectors));
  check("svc_mode", mode_of(current_psr()), PSR_MODE_SVC);
  check("svc_sees_real_midr", read_midr(), real_midr);
  check("svc_sees_real_mpidr", read_mpidr(), real_mpidr);

  // Outside HYP mode the preparation returns at once and leaves SCTLR alone (it would set
  // CP15BEN).
  write_sctlr(read_sctlr() & ~SCTLR_CP15BEN);
  const uint32_t sctlr_svc = read_sctlr();
  const CallRecord& prep_svc = call(addr(hyp_mode_prepare), kArgument, kArgument);
  check("prepare_in_svc_r0", prep_svc.out[0], kArgument);
  check("prepare_in_svc_r1", prep_svc.out[1], kArgument);
  check_kept("prepare_in_svc", prep_svc, (1u << 4) | (1u << 7));
  check("prepare_in_svc_sctlr", read_sctlr(), sctlr_svc);
  write_sctlr(read_sctlr() | SCTLR_CP15BEN);

  // Unknown codes: answered, nothing else changes.
  constexpr uint32_t unknown_codes[] = {2, 3, 0x7fffffff, HYP_UNKNOWN_CALL_RESULT, 0xffffffff};
  for (uint32_t code : unknown_codes) {
    note("unknown_code", code);
    check_service_return("unknown_code", call(addr(raw_hvc), code, kArgument), hyp_unknown_call_result);
  }

  // Code 0 loads HVBAR: the probe table then answers and reports that it was reached through
  // itself, and puts a copy of the service in force.
  for (std::size_t i = 0; i < kServiceCopyBytes / 4; ++i) service_copy[i] = hyp_service_vectors[i];
  const uint32_t probe = addr(probe_vectors);
  const uint32_t copy = addr(service_copy);
  // (hyp_change_vector_base leaves the address in r1: the harness passes it in r1 as well.)
  check_service_return("change_to_probe", call(addr(hyp_change_vector_base), probe, probe), 0);
  check_service_return("probe_then_copy", call(addr(raw_hvc), 0, copy), probe);

  // The copy serves like the original: it answers an unknown code and moves HVBAR on.
  check_service_return("copy_unknown_code", call(addr(raw_hvc), 2, kArgument), hyp_unknown_call_result);
  check_service_return("copy_change_to_probe", call(addr(hyp_change_vector_base), probe, probe), 0);
  check_service_return("probe_then_original", call(addr(raw_hvc), 0, addr(hyp_service_vectors)),
                       probe);

  // Code 1: continues at the address in HYP mode with r2-r12 kept; the call does not come back.
  const CallRecord& run = call(addr(hyp_run_at), addr(run_at_landing), 0);
  check("run_at_mode", mode_of(run.cpsr_out), PSR_MODE_HYP);
  check("run_at_mode_now", mode_of(current_psr()), PSR_MODE_HYP);
  check("run_at_r0", run.out[0], HYP_CALL_RUN_AT);
  check("run_at_r1", run.out[1], addr(run_at_landing));
  check_kept("run_at", run, 0);
  check("hvbar_after_run_at", read_hvbar(), addr(hyp_service_vectors));

  // Called in HYP mode, hyp_change_vector_base's HVC goes to slot 0x08 of the table in force (the
  // UEFI road enters the kernel that way), not to the service: HVBAR stays.
  write_hvbar(probe);
  const CallRecord& in_hyp = call(addr(hyp_change_vector_base), copy, copy);
  check("change_in_hyp_reaches_slot_08", in_hyp.out[0], probe + 8);
  check("change_in_hyp_r1", in_hyp.out[1], copy);
  check("change_in_hyp_mode", mode_of(in_hyp.cpsr_out), PSR_MODE_HYP);
  check_kept("change_in_hyp", in_hyp, 0);
  check("change_in_hyp_hvbar", read_hvbar(), probe);
  write_hvbar(addr(hyp_service_vectors));
  finish();
}
