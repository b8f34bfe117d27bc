// Names for the ARM architecture's numbers, shared by the assembly and the C++ of the decompressor.
// Only preprocessor definitions, so that the assembler can include it too.
#ifndef TOVRA_DECOMPRESSOR_ARM_H
#define TOVRA_DECOMPRESSOR_ARM_H

// Program status register: mode field and mask bits.
#define PSR_MODE_MASK 0x1f
#define PSR_MODE_USR 0x10
#define PSR_MODE_FIQ 0x11
#define PSR_MODE_IRQ 0x12
#define PSR_MODE_SVC 0x13
#define PSR_MODE_MON 0x16
#define PSR_MODE_ABT 0x17
#define PSR_MODE_HYP 0x1a
#define PSR_MODE_UND 0x1b
#define PSR_MODE_SYS 0x1f
#define PSR_T_BIT (1 << 5)
#define PSR_F_BIT (1 << 6)
#define PSR_I_BIT (1 << 7)
#define PSR_A_BIT (1 << 8)
#define PSR_E_BIT (1 << 9)

// System control register (SCTLR, and HSCTLR where the bit exists there).
#define SCTLR_M (1 << 0)       // MMU or protection unit on
#define SCTLR_A (1 << 1)       // alignment checking
#define SCTLR_C (1 << 2)       // data (unified) cache on
#define SCTLR_W (1 << 3)       // write buffer on (pre-ARMv7)
#define SCTLR_CP15BEN (1 << 5) // CP15 barrier operations enabled (ARMv7)
#define SCTLR_B (1 << 7)       // big-endian (pre-ARMv7)
#define SCTLR_S (1 << 8)       // system protection (pre-ARMv6)
#define SCTLR_R (1 << 9)       // ROM protection (pre-ARMv6)
#define SCTLR_Z (1 << 11)      // branch prediction on
#define SCTLR_I (1 << 12)      // instruction cache on
#define SCTLR_V (1 << 13)      // high exception vectors
#define SCTLR_RR (1 << 14)     // round-robin cache replacement
#define SCTLR_U (1 << 22)      // unaligned access model (ARMv6)
#define SCTLR_XP (1 << 23)     // extended page tables (ARMv6)
#define SCTLR_EE (1 << 25)     // big-endian exceptions
#define SCTLR_TRE (1 << 28)    // TEX remap
#define SCTLR_AFE (1 << 29)    // access flag
#define SCTLR_TE (1 << 30)     // exceptions in Thumb state

// HYP-mode registers that the start-up, the hand-off entry and the HYP support all reach, as the
// operand list of mrc/mcr: `mcr CP15_HVBAR(r0)`.
#define CP15_HSCTLR(rt) p15, 4, rt, c1, c0, 0
#define CP15_HVBAR(rt) p15, 4, rt, c12, c0, 0

// Bit 0 of kernel_destination as the start-up keeps it in r4: the caches are not on (their enable is
// deferred, or the firmware left the MMU off), so the clean routines leave the data cache alone.
#define CACHES_OFF_FLAG 1

// An ARM no-operation instruction, the fill of alignment gaps in the code.
#define ARM_NOP_WORD 0xe320f000

#ifdef __ASSEMBLER__
// Every routine opens with FUNC and closes with ENDFUNC: symbol type, alignment and size in one place.
.macro FUNC name, align=2
	.global \name
	.hidden \name
	.type \name, %function
	.balign (1 << \align)
\name:
.endm

.macro ENDFUNC name
	.size \name, . - \name
.endm

// reg = the run-time address of sym, from a PC-relative distance stored beside the code; for symbols
// in other sections, out of adr's reach.
.macro ADDRESS_OF reg, sym
	ldr	\reg, 1001f
1000:	add	\reg, pc, \reg
	b	1002f
1001:	.word	\sym - (1000b + 8)
1002:
.endm
#endif

#endif
