// Turning the MMU or protection unit and the data cache off before the kernel starts: the entry point
// caches_disable and the four disable routines. None of them cleans (the start-up has cleaned the
// kernel's range just before) and none touches the instruction-cache enable bit, which the kernel
// receives as the enable left it.

#include "cache_defs.h"

	.syntax unified
	.arm
	.section .text.caches.2_disable, "ax", %progbits

// caches_disable: turn the MMU or protection unit and the data cache off.
// In:      lr = return address (r4 is not read).
// Out:     nothing.
// Kept:    r4-r8, sp.
// Changed: r0-r3, r9-r12, flags.
// Stack:   none.
FUNC caches_disable
	mov r3, #CACHE_ROW_DISABLE_SLOT
	b dispatch_cache_op
ENDFUNC caches_disable

// legacy_disable: MMU processors before ARMv7. MMU, data cache and write buffer off, then the caches
// and TLBs invalidated.
// In:      lr = return address of caches_disable's caller.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0.
// Stack:   none.
FUNC legacy_disable
	cp15_read_sctlr r0
	bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	cp15_write_sctlr r0
	mov r0, #0
	cp15_inv_idcache r0
	cp15_inv_tlbs r0
	mov pc, lr
ENDFUNC legacy_disable

// armv7_disable: processors of the CPUID scheme. MMU and data cache off, TLB and branch predictor
// invalidated, then both barriers so that the kernel starts in the new state.
// In:      lr = return address of caches_disable's caller.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0.
// Stack:   none.
FUNC armv7_disable
	cp15_read_sctlr r0
	bic r0, r0, #(SCTLR_M | SCTLR_C)
	cp15_write_sctlr r0
	mov r0, #0
	cp15_inv_tlbs r0
	cp15_inv_branch_predictor r0
	cp15_dsb r0
	cp15_isb r0
	mov pc, lr
ENDFUNC armv7_disable

// arm940_disable: ARM940T and ARM946E-S. Protection unit, data cache and write buffer off; the write
// buffer drained, then both caches invalidated.
// In:      lr = return address of caches_disable's caller.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0.
// Stack:   none.
FUNC arm940_disable
	cp15_read_sctlr r0
	bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	cp15_write_sctlr r0
	mov r0, #0
	cp15_dsb r0
	cp15_inv_dcache r0
	cp15_inv_icache r0
	mov pc, lr
ENDFUNC arm940_disable

// arm740_disable: ARM740T. Protection unit, cache and write buffer off, then the cache invalidated.
// In:      lr = return address of caches_disable's caller.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0.
// Stack:   none.
FUNC arm740_disable
	cp15_read_sctlr r0
	bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	cp15_write_sctlr r0
	mov r0, #0
	cp15_inv_cache_unified r0
	mov pc, lr
ENDFUNC arm740_disable
