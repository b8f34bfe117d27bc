// Names for the HYP-mode registers and fields that only the HYP support and its tests use.
// Only preprocessor definitions (and, for C++, a few typed constants), so that the assembler can
// include it too.
#ifndef TOVRA_DECOMPRESSOR_HYP_DEFS_H
#define TOVRA_DECOMPRESSOR_HYP_DEFS_H

#include "arm.h"

// System register encodings, as the operand list of mrc/mcr: `mcr CP15_HCR(r4)` (HSCTLR and HVBAR
// are in arm.h).
#define CP15_MIDR(rt) p15, 0, rt, c0, c0, 0
#define CP15_MPIDR(rt) p15, 0, rt, c0, c0, 5
#define CP15_ID_PFR1(rt) p15, 0, rt, c0, c1, 1
#define CP15_SCTLR(rt) p15, 0, rt, c1, c0, 0
#define CP15_PMCR(rt) p15, 0, rt, c9, c12, 0
#define CP15_VPIDR(rt) p15, 4, rt, c0, c0, 0
#define CP15_VMPIDR(rt) p15, 4, rt, c0, c0, 5
#define CP15_HCR(rt) p15, 4, rt, c1, c1, 0
#define CP15_HDCR(rt) p15, 4, rt, c1, c1, 1
#define CP15_HCPTR(rt) p15, 4, rt, c1, c1, 2
#define CP15_HSTR(rt) p15, 4, rt, c1, c1, 3
#define CP15_ICC_HSRE(rt) p15, 4, rt, c12, c9, 5
#define CP15_ICH_HCR(rt) p15, 4, rt, c12, c11, 0

// SCTLR bits of ARMv7 that the HYP preparation sets or clears for the code that runs at PL1.
// Bits 7 and 8 had other meanings before ARMv7 (SCTLR_B, SCTLR_S in arm.h); the preparation only
// runs on processors with the Virtualization Extensions.
#define SCTLR_ITD (1 << 7)   // IT instruction use restricted
#define SCTLR_SED (1 << 8)   // SETEND disabled
#define SCTLR_WXN (1 << 19)  // writable memory is never executable
#define SCTLR_UWXN (1 << 20) // memory writable at PL0 is never executable at PL1
#define HYP_SCTLR_SET SCTLR_CP15BEN
#define HYP_SCTLR_CLEAR_LOW (SCTLR_ITD | SCTLR_SED)
#define HYP_SCTLR_CLEAR_HIGH (SCTLR_WXN | SCTLR_UWXN)

// HCR fields, among them those that trap or reroute what the start-up does at PL1.
#define HCR_VM (1 << 0)    // stage 2 translation
#define HCR_SWIO (1 << 1)  // set/way invalidate by clean and invalidate
#define HCR_FMO (1 << 3)   // FIQ routed to HYP mode
#define HCR_IMO (1 << 4)   // IRQ routed to HYP mode
#define HCR_AMO (1 << 5)   // asynchronous aborts routed to HYP mode
#define HCR_TWI (1 << 13)  // WFI trapped
#define HCR_TWE (1 << 14)  // WFE trapped
#define HCR_TID3 (1 << 18) // ID group 3 registers trapped
#define HCR_TSC (1 << 19)  // SMC trapped
#define HCR_TVM (1 << 26)  // virtual memory control writes trapped
#define HCR_TGE (1 << 27)  // general exceptions taken to HYP mode

// HCPTR fields. The bits of coprocessors 0 to 9, 12 and 13 are reserved and must be written as
// one.
#define HCPTR_TCP10 (1 << 10) // coprocessor 10 (floating point) trapped
#define HCPTR_TCP11 (1 << 11) // coprocessor 11 (floating point) trapped
#define HCPTR_TASE (1 << 15)  // Advanced SIMD trapped
#define HCPTR_TTA (1 << 20)   // trace registers trapped
#define HCPTR_TCPAC 0x80000000 // CPACR accesses trapped
#define HCPTR_RESERVED_ONE 0x000033ff
// What the HYP preparation writes: the reserved-one bits and no trap of cp10, cp11, Advanced SIMD,
// trace or CPACR.
#define HYP_HCPTR_PREPARED HCPTR_RESERVED_ONE

// HSTR fields: one trap bit per primary cp15 register number c0 to c15 (bits 4 and 14 reserved).
#define HSTR_T(crn) (1 << (crn))
#define HSTR_TJDBX (1 << 16) // Jazelle and ThumbEE register accesses trapped

// HSCTLR: the reserved bits that must be written as one (ARM names and layout of SCTLR otherwise).
#define HSCTLR_RESERVED_ONE 0x30c50818
// What the HYP preparation writes: the reserved-one bits and the cp15 barriers enabled (on ARMv8
// cores in AArch32 a clear CP15BEN makes them undefined in HYP mode); HYP MMU, caches, alignment
// check, WXN and TE off, so exceptions are taken in ARM state, little-endian.
#define HYP_HSCTLR_PREPARED (HSCTLR_RESERVED_ONE | SCTLR_CP15BEN) // 0x30c50838

// HDCR fields: HPMN is the number of performance counters left to PL1; everything above it traps or
// routes debug and monitor events to HYP mode.
#define HDCR_HPMN_MASK 0x1f
#define HDCR_TPMCR (1 << 5)  // PMCR accesses trapped
#define HDCR_TPM (1 << 6)    // performance monitor accesses trapped
#define HDCR_HPME (1 << 7)   // counters above HPMN enabled
#define HDCR_TDE (1 << 8)    // debug exceptions routed to HYP mode
#define HDCR_TDA (1 << 9)    // debug register accesses trapped
#define HDCR_TDOSA (1 << 10) // OS-related debug register accesses trapped
#define HDCR_TDRA (1 << 11)  // debug ROM address register accesses trapped

// PMCR.N: number of performance counters the processor implements.
#define PMCR_N_SHIFT 11
#define PMCR_N_MASK 0x1f

// ID_PFR1.GIC (bits 31:28): not 0 when the GIC system-register interface is implemented.
#define ID_PFR1_GIC_SHIFT 28
#define ID_PFR1_GIC_MASK (0xf << ID_PFR1_GIC_SHIFT)

// ICC_HSRE fields.
#define ICC_SRE_SRE (1 << 0)    // system-register interface in use
#define ICC_SRE_ENABLE (1 << 3) // PL1 may use ICC_SRE
#define HYP_ICC_HSRE_SET (ICC_SRE_SRE | ICC_SRE_ENABLE)

// HYP service: HVC #0 from a PL1 mode with the function code in r0 and the argument in r1.
#define HYP_CALL_CHANGE_VECTOR_BASE 0
#define HYP_CALL_RUN_AT 1
#define HYP_UNKNOWN_CALL_RESULT 0x0badca11 // r0 after a call with any other code
#define HYP_CALL_IMMEDIATE 0

// Offset of the HYP-trap slot (HVC from PL1 among others) in a HYP vector table.
#define HYP_VECTOR_TRAP_OFFSET 0x14
#define HYP_VECTOR_TABLE_ALIGN_LOG2 5

#if !defined(__ASSEMBLER__) && defined(__cplusplus)
#include <cstdint>
inline constexpr std::uint32_t hyp_unknown_call_result = HYP_UNKNOWN_CALL_RESULT;
#endif

#endif
