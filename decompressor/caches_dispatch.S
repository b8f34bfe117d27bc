// The processor table and the dispatcher that picks a row of it by the Main ID register.
//
// Each row: the MIDR bits it expects, the MIDR bits it compares, and three slot instructions (enable,
// disable, clean). A slot holds a plain branch to the row's routine, which then returns straight to
// the caller of the entry point, or a return that ends the operation at once. The first matching row
// wins; the last row compares nothing and so ends every search.

#include "cache_defs.h"

	.syntax unified
	.arm
	.section .text.caches.1_dispatch, "ax", %progbits

// dispatch_cache_op: continue in the slot of the first row of cpu_cache_ops_table that matches MIDR.
// MIDR is read anew on every call.
// In:      r3 = slot offset (CACHE_ROW_*_SLOT); lr = return address of the entry point's caller;
//          r0, r4, r11 as the routine in the slot expects them.
// Out:     r9 = MIDR, for the routine in the slot.
// Kept:    r0, r3-r8, r10, r11, sp.
// Changed: r1, r2, r9, r12, flags.
// Stack:   none.
FUNC dispatch_cache_op
	adr r12, cpu_cache_ops_table
	cp15_read_midr r9
1:	ldr r1, [r12, #CACHE_ROW_ID_VALUE]
	ldr r2, [r12, #CACHE_ROW_ID_MASK]
	eor r1, r1, r9
	tst r1, r2
	addeq pc, r12, r3
	add r12, r12, #CACHE_ROW_BYTES
	b 1b
ENDFUNC dispatch_cache_op

// One slot: "none" is a return, anything else the routine to branch to.
.macro cache_slot routine
	.ifc \routine, none
	mov pc, lr
	.else
	b \routine
	.endif
.endm

.macro cache_row id_value, id_mask, enable, disable, clean
	.word \id_value, \id_mask
	cache_slot \enable
	cache_slot \disable
	cache_slot \clean
.endm

// The table of processor classes, searched from the top. ID fields: implementer in bits 31:24; in the
// ARM7 format (bits 15:12 = 7) Thumb bit 23, variant 22:16, part 15:4; otherwise variant 23:20,
// architecture 19:16, part 15:4; revision 3:0.
	.balign 4
	.global cpu_cache_ops_table
	.hidden cpu_cache_ops_table
	.type cpu_cache_ops_table, %object
cpu_cache_ops_table:
	// ARM processors with the pre-ARM7 ID format
	cache_row 0x41000000, 0xff00f000, none, none, none
	// ARM7-format cores without the Thumb bit
	cache_row 0x41007000, 0xfff8fe00, none, none, none
	// ARM720T
	cache_row 0x41807200, 0xffffff00, legacy_enable, legacy_disable, none
	// ARM740T
	cache_row 0x41007400, 0xff00ff00, arm740_enable, arm740_disable, arm740_flush
	// ARM940T, ARM946E-S
	cache_row 0x41009400, 0xff00ff00, arm940_enable, arm940_disable, arm940_flush
	// ARM926EJ-S
	cache_row 0x41069260, 0xff0ffff0, legacy_enable, legacy_disable, arm926_flush
	// every other ARM7-format core, any implementer
	cache_row 0x00007000, 0x0000f000, none, none, none
	// StrongARM (DEC)
	cache_row 0x4401a100, 0xffffffe0, legacy_enable, legacy_disable, legacy_flush
	// StrongARM (Intel)
	cache_row 0x6901b110, 0xfffffff0, legacy_enable, legacy_disable, legacy_flush
	// Marvell, variant 0, architecture 5, parts 0x69x
	cache_row 0x56056900, 0xffffff00, legacy_enable, legacy_disable, legacy_flush
	// Marvell, variant 1, architecture 5, parts 0x8xx
	cache_row 0x56158000, 0xfffff000, legacy_enable, legacy_disable, arm926_flush
	// every other Marvell architecture-5 core
	cache_row 0x56050000, 0xff0f0000, legacy_enable, legacy_disable, arm926_flush
	// Faraday FA526 (odd revisions)
	cache_row 0x66015261, 0xff01fff1, fa526_enable, legacy_disable, fa526_flush
	// architecture 2: ARMv4T
	cache_row 0x00020000, 0x000f0000, legacy_enable, legacy_disable, legacy_flush
	// architecture 5: ARMv5TE
	cache_row 0x00050000, 0x000f0000, legacy_enable, legacy_disable, legacy_flush
	// architecture 6: ARMv5TEJ
	cache_row 0x00060000, 0x000f0000, legacy_enable, legacy_disable, arm926_flush
	// architecture 7, parts 0xBxx: the ARM11 family with the ARMv6 ID format
	cache_row 0x0007b000, 0x000ff000, armv6_enable, legacy_disable, armv6_flush
	// architecture 0xF: the CPUID scheme (ARMv7, and ARMv6 cores that report it)
	cache_row 0x000f0000, 0x000f0000, armv7_enable, armv7_disable, armv7_flush
	// everything else: no cache operations
	cache_row 0x00000000, 0x00000000, none, none, none
	.size cpu_cache_ops_table, . - cpu_cache_ops_table

	.if (. - cpu_cache_ops_table) != CACHE_TABLE_ROWS * CACHE_ROW_BYTES
	.error "cpu_cache_ops_table must hold CACHE_TABLE_ROWS rows of CACHE_ROW_BYTES"
	.endif
