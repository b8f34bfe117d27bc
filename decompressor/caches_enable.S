// Turning the caches on for the decoding: the entry point caches_enable, the six enable routines that
// the processor table's enable slots reach, and their two helpers build_section_map and mmu_switch_on.
//
// Everything here runs with the MMU and caches in any state, position independent, without a stack.
// These routines lie below the dispatcher: the UEFI hand-off cleans only the stretch from
// dispatch_cache_op on, and nothing here runs after that.

#include "cache_defs.h"

	.syntax unified
	.arm
	.section .text.caches.0_enable, "ax", %progbits

// caches_enable: turn on the caches, with the MMU or protection unit where the processor has one.
// In:      r4 = kernel_destination (caches_off_flag clear); r5 = distance from the running image to
//          the copy it is about to continue in, or 0 (read where a section map is built); lr =
//          return address.
// Out:     nothing.
// Kept:    r4, r5, r7, r8, sp.
// Changed: r0-r3, r6, r9-r12, flags.
// Stack:   none.
FUNC caches_enable
	mov r3, #CACHE_ROW_ENABLE_SLOT
	b dispatch_cache_op
ENDFUNC caches_enable

// armv6_enable: ARM11 cores reporting the ARMv6 ID format. Unaligned accesses are allowed before
// the MMU goes on (the decoder's byte-wise code does not need it, but the kernel sees the same setting
// on every ARMv6 road), then the same as legacy_enable.
// In:      r4 = kernel_destination; r5 = distance to the image's coming copy, or 0; lr = return
//          address of caches_enable's caller.
// Out:     nothing.
// Kept:    r4, r5, r7, r8, sp.
// Changed: r0-r3, r6, r9-r12, flags.
// Stack:   none.
FUNC armv6_enable
	cp15_read_sctlr r0
	bic r0, r0, #SCTLR_A
	orr r0, r0, #SCTLR_U
	cp15_write_sctlr r0
	b legacy_enable
ENDFUNC armv6_enable

// legacy_enable: MMU processors before ARMv7. Writes the section map, then turns on the MMU, the
// instruction and data caches and the write buffer.
// In:      r4 = kernel_destination; r5 = distance to the image's coming copy, or 0; lr = return
//          address of caches_enable's caller.
// Out:     nothing.
// Kept:    r4, r5, r7, r8, sp.
// Changed: r0-r3, r6, r9-r12, flags.
// Stack:   none.
FUNC legacy_enable
	mov r12, lr
	mov r6, #SECTION_ATTR_LEGACY
	bl build_section_map
	mov r0, #0
	cp15_dsb r0
	cp15_inv_tlbs r0
	cp15_read_sctlr r0
	orr r0, r0, #(SCTLR_I | SCTLR_RR)
	orr r0, r0, #(SCTLR_LEGACY_P | SCTLR_LEGACY_D)
	bl mmu_switch_on
	mov r0, #0
	cp15_inv_tlbs r0
	mov pc, r12
ENDFUNC legacy_enable

// fa526_enable: Faraday FA526. Like legacy_enable, but the caches and TLBs are invalidated before the
// MMU goes on, and the replacement policy is left alone.
// In:      r4 = kernel_destination; r5 = distance to the image's coming copy, or 0; lr = return
//          address of caches_enable's caller.
// Out:     nothing.
// Kept:    r4, r5, r7, r8, sp.
// Changed: r0-r3, r6, r9-r12, flags.
// Stack:   none.
FUNC fa526_enable
	mov r12, lr
	mov r6, #SECTION_ATTR_LEGACY
	bl build_section_map
	mov r0, #0
	cp15_inv_idcache r0
	cp15_dsb r0
	cp15_inv_tlbs r0
	cp15_read_sctlr r0
	orr r0, r0, #SCTLR_I
	bl mmu_switch_on
	mov r0, #0
	cp15_inv_tlbs r0
	mov pc, r12
ENDFUNC fa526_enable

// armv7_enable: processors of the CPUID scheme. With a VMSA, the section map and the MMU; the
// instruction and data caches always (without a VMSA they run with the MMU off and no MMU register is
// touched).
// In:      r4 = kernel_destination; r5 = distance to the image's coming copy, or 0; lr = return
//          address of caches_enable's caller.
// Out:     nothing.
// Kept:    r4, r5, r7, r8, sp.
// Changed: r0-r3, r6, r9-r12, flags.
// Stack:   none.
FUNC armv7_enable
	.arch armv7-a
	set_cp15ben r0, r1			// the cp15 barriers below need it
	mov r12, lr
	cp15_read_id_mmfr0 r11
	ands r11, r11, #ID_MMFR0_VMSA_MASK	// r11 != 0: the processor has a VMSA
	movne r6, #SECTION_ATTR_ARMV7
	blne build_section_map			// r3 = section map; keeps r11
	mov r0, #0
	cp15_dsb r0
	teq r11, #0
	cp15_inv_tlbs r0, ne			// only with a VMSA
	cp15_read_sctlr r0
	bic r0, r0, #(SCTLR_TRE | SCTLR_A)
	orr r0, r0, #(SCTLR_I | SCTLR_RR)
	orr r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_LEGACY_P | SCTLR_CP15BEN)
	orr r0, r0, #SCTLR_U
	teq r11, #0
	beq 2f
	orr r0, r0, #SCTLR_M
	// Short descriptors, one table for the whole address space, walked from the map; domain 0 is
	// checked against the descriptors' permissions, the others are not.
	cp15_read_ttbcr r1
	bic r1, r1, #TTBCR_EAE
	bic r1, r1, #(TTBCR_PD0 | TTBCR_N_MASK)
	cp15_write_ttbr0 r3
	mov r2, #DACR_D0_CLIENT_OTHERS_MANAGER
	cp15_write_dacr r2
	cp15_write_ttbcr r1
2:	mov r1, #0
	cp15_isb r1
	cp15_write_sctlr r0
	cp15_read_sctlr r0
	cp15_isb r1
	mov pc, r12
	.arch armv4
ENDFUNC armv7_enable

// arm940_enable: ARM940T and ARM946E-S. Region 7 covers the whole 4 GiB, cacheable and bufferable with
// full access, separately for data and instructions; regions 0 to 6 stay as found. Then the
// protection unit and both caches go on.
// In:      lr = return address of caches_enable's caller (r4 is not read).
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0.
// Stack:   none.
FUNC arm940_enable
	mov r0, #PU_REGION_4GIB_ENABLED
	cp15_write_pu_dregion7 r0
	cp15_write_pu_iregion7 r0
	mov r0, #PU_REGION7_BIT
	cp15_write_pu_dcacheable r0
	cp15_write_pu_icacheable r0
	cp15_write_pu_bufferable r0
	mov r0, #PU_REGION7_FULL_ACCESS
	cp15_write_pu_iaccess r0
	cp15_write_pu_daccess r0
	mov r0, #0
	cp15_dsb r0
	cp15_inv_icache r0
	cp15_inv_dcache r0
	cp15_read_sctlr r0
	orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_LEGACY_D)
	orr r0, r0, #SCTLR_I
	cp15_write_sctlr r0
	mov r0, #0
	cp15_inv_icache r0
	cp15_inv_dcache r0
	mov pc, lr
ENDFUNC arm940_enable

// arm740_enable: ARM740T. Region 7 over the whole 4 GiB with one set of unified settings, then the
// protection unit, the cache and the write buffer.
// In:      lr = return address of caches_enable's caller (r4 is not read).
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0.
// Stack:   none.
FUNC arm740_enable
	mov r0, #PU_REGION_4GIB_ENABLED
	cp15_write_pu_dregion7 r0
	mov r0, #PU_REGION7_BIT
	cp15_write_pu_dcacheable r0
	cp15_write_pu_bufferable r0
	mov r0, #PU_REGION7_FULL_ACCESS
	cp15_write_pu_daccess r0
	mov r0, #0
	cp15_inv_cache_unified r0
	cp15_read_sctlr r0
	orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	cp15_write_sctlr r0
	mov r0, #0
	cp15_inv_cache_unified r0
	mov pc, lr
ENDFUNC arm740_enable

// build_section_map: write the identity section map, 4096 one-MiB sections, at kernel_destination
// minus 16 KiB rounded down to 16 KiB. Sections in the 256 MiB window from the map's address rounded
// down to 256 KiB get the caller's attributes; everything else is uncached (and on ARMv7 not
// executable). A window that would pass the top of the address space is empty.
// Every section that holds code which runs once the MMU is on gets the window's attributes too,
// wherever it lies: from the section of __mapped_code_start (the layout's first such code) through
// the section after this routine's, and the same stretch r5 bytes higher when the image is about to
// run from a copy there.
// In:      r4 = kernel_destination (bit 0 clear); r6 = window attributes (SECTION_ATTR_*);
//          r5 = distance from the running image to the copy it will continue in, or 0.
// Out:     r3 = address of the section map.
// Kept:    r4-r8, r11, r12, sp.
// Changed: r0, r1, r2, r9, r10, flags.
// Stack:   none.
FUNC build_section_map
	sub r3, r4, #SECTION_MAP_BYTES
	mov r3, r3, lsr #SECTION_MAP_ALIGN_SHIFT
	mov r3, r3, lsl #SECTION_MAP_ALIGN_SHIFT		// r3 = map
	mov r9, r3, lsr #CACHE_WINDOW_ALIGN_SHIFT
	mov r9, r9, lsl #CACHE_WINDOW_ALIGN_SHIFT		// r9 = window start
	adds r10, r9, #CACHE_WINDOW_BYTES			// r10 = window end
	movcs r10, #0						// past 2^32: nothing is below it
	orr r1, r6, #SECTION_AP_FULL
	orr r1, r1, #SECTION_TYPE				// r1 = window bits
	mov r0, #0						// r0 = section base
1:	cmp r0, r9
	cmphs r10, r0						// hi: start <= base < end
	orrhi r2, r0, r1
	orrls r2, r0, #SECTION_AP_FULL
	orrls r2, r2, #(SECTION_BIT4 | SECTION_TYPE)
	str r2, [r3, r0, lsr #(SECTION_SHIFT - SECTION_ENTRY_SHIFT)]
	adds r0, r0, #SECTION_BYTES
	bcc 1b							// until the base wraps past 4 GiB
	// The code's sections, first where it runs (r0 = 0), then in the copy (r0 = r5). Past the last
	// section the base wraps to 0, and so does the index, inside the map.
2:	ldr r9, .Lmapped_code_start
.Lmapped_code_pc:
	add r9, pc, r9
	add r9, r9, r0						// r9 = first code byte
	adr r10, build_section_map
	add r10, r10, r0
	mov r10, r10, lsr #SECTION_SHIFT
	sub r10, r10, r9, lsr #SECTION_SHIFT
	add r10, r10, #2					// r10 = sections to map as code
	mov r9, r9, lsr #SECTION_SHIFT
	mov r9, r9, lsl #SECTION_SHIFT				// r9 = their first base
3:	orr r2, r9, r1
	orr r2, r2, #SECTION_B
	str r2, [r3, r9, lsr #(SECTION_SHIFT - SECTION_ENTRY_SHIFT)]
	add r9, r9, #SECTION_BYTES
	subs r10, r10, #1
	bne 3b
	cmp r0, r5						// both done, or there is no copy
	movne r0, r5
	bne 2b
	mov pc, lr
.Lmapped_code_start:
	.word __mapped_code_start - (.Lmapped_code_pc + 8)
ENDFUNC build_section_map

// mmu_switch_on: the pre-ARMv7 switch-on. Loads the table base and opens all domains, then writes
// SCTLR from a block that starts on a 32-byte boundary, so that the write, the read-back and the
// return are fetched together while the translation changes under them. The return goes through
// the read-back value (shifted out to zero), which makes it wait for the write to take effect.
// In:      r0 = SCTLR value to write (M, C and W are added); r3 = section map; lr = return address.
// Out:     r0 = SCTLR as read back.
// Kept:    r2-r12, sp.
// Changed: r0, r1.
// Stack:   none.
FUNC mmu_switch_on
	orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	cp15_write_ttbr0 r3
	mov r1, #DACR_ALL_MANAGER
	cp15_write_dacr r1
	b mmu_switch_on_tail
	.balignl 32, ARM_NOP_WORD
	.global mmu_switch_on_tail
	.hidden mmu_switch_on_tail
mmu_switch_on_tail:
	cp15_write_sctlr r0
	cp15_read_sctlr r0
	sub pc, lr, r0, lsr #32
ENDFUNC mmu_switch_on
