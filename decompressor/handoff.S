// The UEFI road's way into the start-up: the EFI stub, done with boot services, calls
// uefi_handoff_entry once, and the entry turns the processor state the firmware ran the stub in into
// what common_boot_path expects. The stub has already reserved the kernel's place, so nothing here
// chooses a memory base or moves the image.
//
// Four firmware states, told apart by the mode and the MMU bit of the control register in force:
//   HYP, HYP MMU on    stay in HYP under the firmware's translation; HVBAR = kernel_entry_vectors, so
//                      the start-up's last HVC (taken in HYP mode to slot 0x08) turns the HYP MMU off
//   HYP, HYP MMU off   prepare HYP, decode in SVC with the caches turned on by common_boot_path, and
//                      enter the kernel in HYP through the HYP service and slot 0x14
//   PL1, MMU on        decode under the firmware's translation and caches
//   PL1, MMU off       decode with the caches turned on by common_boot_path
// Only the HYP-MMU-off case changes the interrupt masks: it masks IRQ, FIQ and aborts as it leaves
// HYP mode.

#include "arm.h"
#include "hyp_defs.h"
#include "layout_words.h"

	.syntax	unified
	.arm
	.section .text.handoff, "ax", %progbits

// Distances to the two routines in other sections, each from the instruction that adds the pc to it:
// kept here, in front of the entry, since the stack word must follow its last instruction directly.
	.balign	4
.Lto_dispatch:
	.word	dispatch_cache_op - (.Lat_dispatch + 8)
.Lto_vectors:
	.word	kernel_entry_vectors - (.Lat_vectors + 8)

// uefi_handoff_entry: join common_boot_path from the EFI stub. Called with bl; never returns.
//   in:        r0 = kernel_destination (kernel_base + 0x8000, bit 0 clear), r1 = the output device
//              tree, r2 = its total size in bytes; HYP mode or a PL1 mode other than System mode
//   out:       at common_boot_path: r4 = kernel_destination (| caches_off_flag), r7 = 0xffffffff,
//              r8 = the device tree, sp = the run-time top of startup_stack, the entry mode in the
//              current mode's SPSR (the CPSR at the call, or HYP's mode bits after leaving HYP)
//   clobbered: everything else
//   stack:     none until sp is set for common_boot_path
FUNC uefi_handoff_entry
	// 1. The size stays in r5: caches_clean_range and hyp_mode_prepare both keep it.
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2

	// 2. The code that runs after the caches go off (the dispatcher, the processor table, the disable
	// and clean routines, the kernel entry code and this entry) out to memory. The flag is clear.
	ldr	r0, .Lto_dispatch
.Lat_dispatch:
	add	r0, pc, r0
	adr	r1, handoff_stack_word
	bl	caches_clean_range

	// 3. The entry mode, for common_boot_path's "entered in HYP mode?".
	mrs	r0, cpsr
	msr	spsr_cxsf, r0

	// 4. By mode and MMU.
	and	r1, r0, #PSR_MODE_MASK
	cmp	r1, #PSR_MODE_HYP
	bne	3f
	.arch	armv7-a
	.arch_extension virt
	mrc	CP15_HSCTLR(r1)
	tst	r1, #SCTLR_M
	beq	1f

	// 4.1 HYP MMU on: exceptions to HYP in ARM state, and the kernel entry vectors in force.
	bic	r1, r1, #SCTLR_TE
	mcr	CP15_HSCTLR(r1)
	ldr	r0, .Lto_vectors
.Lat_vectors:
	add	r0, pc, r0
	mcr	CP15_HVBAR(r0)
	isb
	b	4f

	// 4.2 HYP MMU off: the HYP state prepared (it changes r4 and r7), then SVC mode with A, I and F
	// masked, T clear, through an exception return; SVC's SPSR says "entered in HYP mode".
1:	mov	r6, r4
	bl	hyp_mode_prepare
	mrs	r0, cpsr
	bic	r0, r0, #(PSR_MODE_MASK | PSR_T_BIT)
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	lr, 2f
	msr	elr_hyp, lr
	eret
2:	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0
	orr	r4, r6, #CACHES_OFF_FLAG
	b	4f
	.arch	armv4

	// 4.3 A PL1 mode: with the MMU off the caches wait for common_boot_path.
3:	mrc	CP15_SCTLR(r1)
	tst	r1, #SCTLR_M
	orreq	r4, r4, #CACHES_OFF_FLAG

	// 5. The device tree out to memory; with the flag set the data cache is left alone.
4:	mov	r0, r8
	add	r1, r8, r5
	bl	caches_clean_range

	// 6. The stack, no machine number on this road, and the common path.
	adr	r0, handoff_stack_word
	ldr	r1, [r0]
	add	sp, r0, r1
	mvn	r7, #0
	b	common_boot_path
ENDFUNC uefi_handoff_entry

	HANDOFF_STACK_WORD
