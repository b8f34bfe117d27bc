// HYP state at kernel entry. When the boot image was entered in HYP mode, the kernel starts in HYP
// mode with the HYP registers as the image's preparation left them and HVBAR on the image's kernel
// entry vectors. This check reports each of them ("hyp.*" lines) and fails the report when one breaks
// the rule; the emulator scenarios compare HVBAR and the slot targets with the image's own symbols.
// Outside HYP mode it only reports "hyp.entered=no": the HYP registers cannot be read there. On the
// UEFI road ("tovra,uefi-system-table" under /chosen) the image keeps the firmware's HYP state when the
// firmware ran with the HYP MMU on, which the kernel cannot tell apart: there the lines are reported
// and not judged.
#include "report.h"

#include "../../decompressor/hyp_defs.h"

#define HYP_CHECK_STR_(...) #__VA_ARGS__
#define HYP_CHECK_STR(...) HYP_CHECK_STR_(__VA_ARGS__)
#define HYP_CHECK_READ(name, encoding)                                   \
    static inline uint32_t read_##name()                                 \
    {                                                                    \
        uint32_t value;                                                  \
        asm volatile("mrc " HYP_CHECK_STR(encoding(%0)) : "=r"(value)); \
        return value;                                                    \
    }

extern "C" {
#pragma GCC visibility push(hidden)
extern const uint8_t _start[];
extern const uint8_t __bss_end[];
#pragma GCC visibility pop
}

namespace {

HYP_CHECK_READ(mpidr, CP15_MPIDR)
HYP_CHECK_READ(id_pfr1, CP15_ID_PFR1)
HYP_CHECK_READ(pmcr, CP15_PMCR)
HYP_CHECK_READ(vpidr, CP15_VPIDR)
HYP_CHECK_READ(vmpidr, CP15_VMPIDR)
HYP_CHECK_READ(hsctlr, CP15_HSCTLR)
HYP_CHECK_READ(hcr, CP15_HCR)
HYP_CHECK_READ(hdcr, CP15_HDCR)
HYP_CHECK_READ(hcptr, CP15_HCPTR)
HYP_CHECK_READ(hstr, CP15_HSTR)
HYP_CHECK_READ(hvbar, CP15_HVBAR)
HYP_CHECK_READ(icc_hsre, CP15_ICC_HSRE)
HYP_CHECK_READ(ich_hcr, CP15_ICH_HCR)

// ARM "B <label>" with condition AL: the offset in words, relative to the instruction + 8.
constexpr uint32_t kBranchAlwaysMask = 0xff000000;
constexpr uint32_t kBranchAlways = 0xea000000;
constexpr uint32_t kBranchToItself = 0xeafffffe;
constexpr uint32_t kVectorSlots = 8;
constexpr uint32_t kSlotHvcInHyp = 2;  // 0x08
constexpr uint32_t kSlotHypTrap = 5;   // 0x14
constexpr uint32_t kVectorTableAlign = 1u << HYP_VECTOR_TABLE_ALIGN_LOG2;

bool judged = true;

void judge(bool holds)
{
    if (judged && !holds)
        report_failure();
}

// Reports `value` under `key` and fails the report unless it equals `want`.
void expect_hex(const char *key, uint32_t value, uint32_t want)
{
    report_hex(key, value);
    judge(value == want);
}

void expect_flag(const char *key, bool value, bool want)
{
    report_text(key, value ? "1" : "0");
    judge(value == want);
}

bool on_uefi_road()
{
    const void *tree = report_device_tree();
    if (tree == nullptr)
        return false;
    const int chosen = dt_find_node(tree, "/chosen");
    uint32_t length = 0;
    return chosen >= 0 && dt_property(tree, chosen, "tovra,uefi-system-table", &length) != nullptr;
}

uint32_t branch_target(uint32_t slot_address, uint32_t instruction)
{
    const int32_t words = static_cast<int32_t>(instruction << 8) >> 8;
    return slot_address + 8 + static_cast<uint32_t>(words) * 4;
}

// The table in HVBAR must look like the kernel entry vectors: a branch to itself in every slot but
// 0x08 (to hyp_mmu_off_then_jump) and 0x14 (to jump_to_kernel), which branch elsewhere. After a
// self-move the image's copy starts shortly after the kernel's end, where this kernel's own
// zero-initialised area and stack have overwritten it by now: then only HVBAR itself is reported.
void report_vector_table(uint32_t hvbar)
{
    expect_flag("hyp.hvbar_aligned", (hvbar & (kVectorTableAlign - 1)) == 0, true);
    const uint32_t kernel_begin = reinterpret_cast<uintptr_t>(_start);
    const uint32_t kernel_end = reinterpret_cast<uintptr_t>(__bss_end);
    if (hvbar < kernel_end && hvbar + kVectorSlots * 4 > kernel_begin) {
        report_text("hyp.hvbar_table", "in_kernel_memory");
        return;
    }
    const auto *slots = reinterpret_cast<const volatile uint32_t *>(hvbar);
    bool shape = true;
    for (uint32_t i = 0; i < kVectorSlots; ++i) {
        const uint32_t word = slots[i];
        if (i == kSlotHvcInHyp || i == kSlotHypTrap)
            shape = shape && (word & kBranchAlwaysMask) == kBranchAlways && word != kBranchToItself;
        else
            shape = shape && word == kBranchToItself;
    }
    report_text("hyp.hvbar_table", shape ? "kernel_entry_vectors" : "other");
    judge(shape);
    if (!shape)
        return;
    report_hex("hyp.hvbar_hvc_target", branch_target(hvbar + kSlotHvcInHyp * 4, slots[kSlotHvcInHyp]));
    report_hex("hyp.hvbar_trap_target", branch_target(hvbar + kSlotHypTrap * 4, slots[kSlotHypTrap]));
}

} // namespace

extern "C" __attribute__((visibility("hidden"))) void check_hyp_state()
{
    const bool hyp = (entry_state.cpsr & PSR_MODE_MASK) == PSR_MODE_HYP;
    report_text("hyp.entered", hyp ? "yes" : "no");
    if (!hyp)
        return;
    judged = !on_uefi_road();
    report_text("hyp.road", judged ? "plain" : "uefi");

    // No traps, no HYP translation or caches, the cp15 barriers enabled; the reserved bits as one.
    expect_hex("hyp.hcr", read_hcr(), 0);
    const uint32_t hcptr = read_hcptr();
    report_hex("hyp.hcptr", hcptr);
    expect_hex("hyp.hcptr_traps", hcptr & ~HCPTR_RESERVED_ONE, 0);
    expect_hex("hyp.hcptr_reserved_one", hcptr & HCPTR_RESERVED_ONE, HCPTR_RESERVED_ONE);
    expect_hex("hyp.hstr", read_hstr(), 0);
    const uint32_t hsctlr = read_hsctlr();
    report_hex("hyp.hsctlr", hsctlr);
    expect_hex("hyp.hsctlr_controls", hsctlr & ~HSCTLR_RESERVED_ONE, SCTLR_CP15BEN);
    expect_hex("hyp.hsctlr_reserved_one", hsctlr & HSCTLR_RESERVED_ONE, HSCTLR_RESERVED_ONE);

    // HPMN as the firmware left it (the emulator scenarios know QEMU's reset value, PMCR.N); every
    // trap bit above it clear.
    const uint32_t hdcr = read_hdcr();
    report_hex("hyp.hdcr", hdcr);
    report_decimal("hyp.hdcr_hpmn", hdcr & HDCR_HPMN_MASK);
    report_decimal("hyp.pmcr_n", (read_pmcr() >> PMCR_N_SHIFT) & PMCR_N_MASK);
    expect_hex("hyp.hdcr_traps", hdcr & ~HDCR_HPMN_MASK, 0);

    // PL1 sees the real processor.
    const uint32_t midr = read_midr(), vpidr = read_vpidr();
    report_hex("hyp.vpidr", vpidr);
    report_hex("hyp.midr", midr);
    expect_flag("hyp.vpidr_is_midr", vpidr == midr, true);
    const uint32_t mpidr = read_mpidr(), vmpidr = read_vmpidr();
    report_hex("hyp.vmpidr", vmpidr);
    report_hex("hyp.mpidr", mpidr);
    expect_flag("hyp.vmpidr_is_mpidr", vmpidr == mpidr, true);

    const uint32_t sctlr = read_sctlr();
    report_hex("hyp.sctlr", sctlr);
    expect_flag("hyp.sctlr_cp15ben", sctlr & SCTLR_CP15BEN, true);
    expect_flag("hyp.sctlr_itd", sctlr & SCTLR_ITD, false);
    expect_flag("hyp.sctlr_sed", sctlr & SCTLR_SED, false);
    expect_flag("hyp.sctlr_wxn", sctlr & SCTLR_WXN, false);
    expect_flag("hyp.sctlr_uwxn", sctlr & SCTLR_UWXN, false);

    const bool gic_sysregs = (read_id_pfr1() & ID_PFR1_GIC_MASK) != 0;
    report_text("hyp.gic_sysregs", gic_sysregs ? "yes" : "no");
    if (gic_sysregs) {
        const uint32_t sre = read_icc_hsre();
        report_hex("hyp.icc_hsre", sre);
        expect_hex("hyp.icc_hsre_sre_enable", sre & HYP_ICC_HSRE_SET, HYP_ICC_HSRE_SET);
        if (sre & ICC_SRE_SRE)
            expect_hex("hyp.ich_hcr", read_ich_hcr(), 0);
    }

    const uint32_t hvbar = read_hvbar();
    report_hex("hyp.hvbar", hvbar);
    report_vector_table(hvbar);
}

TEST_KERNEL_CHECK(check_hyp_state);
