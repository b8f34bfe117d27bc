// HYP-mode support of the start-up: a neutral HYP state, a minimal HYP service that the code running
// in SVC mode reaches through HVC, and the two calls of that service.
//
// Everything here is position independent, uses no stack and no memory, and may move with the image:
// the service is found through HVBAR only. The routines are assembled for ARMv4 and switch to ARMv7
// with the Virtualization Extensions only where they run in or call into HYP mode.

#include "arm.h"
#include "hyp_defs.h"

	.syntax unified
	.arm
	.section .text.hyp, "ax", %progbits

// hyp_mode_prepare: when running in HYP mode, install hyp_service_vectors in HVBAR and put the HYP
// registers into a neutral state: no traps, no HYP MMU or caches (HCPTR 0x000033ff and HSCTLR
// 0x30c50838: their reserved-one bits, and the cp15 barriers on), the virtual processor identity
// equal to the real one, and, with a GIC system-register interface, that interface enabled for PL1
// and the virtual interface off. Outside HYP mode it returns at once and touches no system register.
//   in:        nothing (called with bl)
//   out:       nothing
//   kept:      r0-r3, r5, r6, r8-r12, sp, lr
//   clobbered: r4, r7, condition flags
//   stack:     none
FUNC hyp_mode_prepare
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #PSR_MODE_HYP
	movne	pc, lr

	.arch armv7-a
	.arch_extension virt
	adr	r4, hyp_service_vectors
	mcr	CP15_HVBAR(r4)

	// No traps of PL1 or PL0, no HYP translation, caches or alignment checks; HYP exceptions taken
	// in ARM state, little-endian. HCPTR and HSCTLR keep their reserved bits at one, and HSCTLR the
	// cp15 barriers enabled, which the kernel may use in HYP mode.
	mov	r4, #0
	mcr	CP15_HCR(r4)
	movw	r4, #HYP_HCPTR_PREPARED
	mcr	CP15_HCPTR(r4)
	mov	r4, #0
	mcr	CP15_HSTR(r4)
	movw	r4, #:lower16:HYP_HSCTLR_PREPARED
	movt	r4, #:upper16:HYP_HSCTLR_PREPARED
	mcr	CP15_HSCTLR(r4)

	// Keep the counters that the firmware gave to PL1; drop every debug and monitor trap.
	mrc	CP15_HDCR(r7)
	and	r7, r7, #HDCR_HPMN_MASK
	mcr	CP15_HDCR(r7)

	// The kernel starts with barriers usable and nothing of the instruction set or of executable
	// writable memory restricted.
	mrc	CP15_SCTLR(r7)
	orr	r7, r7, #HYP_SCTLR_SET
	bic	r7, r7, #HYP_SCTLR_CLEAR_LOW
	bic	r7, r7, #HYP_SCTLR_CLEAR_HIGH
	mcr	CP15_SCTLR(r7)

	// What PL1 reads as its own identity is the real processor's.
	mrc	CP15_MIDR(r7)
	mcr	CP15_VPIDR(r7)
	mrc	CP15_MPIDR(r7)
	mcr	CP15_VMPIDR(r7)

	// GIC system-register interface: let PL1 use it, and turn the virtual interface off once the
	// interface is known to be in use (ICH_HCR is only accessible then).
	mrc	CP15_ID_PFR1(r7)
	tst	r7, #ID_PFR1_GIC_MASK
	beq	1f
	mrc	CP15_ICC_HSRE(r7)
	orr	r7, r7, #HYP_ICC_HSRE_SET
	mcr	CP15_ICC_HSRE(r7)
	isb
	mrc	CP15_ICC_HSRE(r7)
	tst	r7, #ICC_SRE_SRE
	movne	r7, #0
	mcrne	CP15_ICH_HCR(r7)
1:
	// The new controls hold for whatever the caller does next, even before it leaves HYP mode.
	isb
	.arch armv4
	mov	pc, lr
ENDFUNC hyp_mode_prepare

// hyp_change_vector_base: ask the HYP service to load HVBAR with an address (function code 0).
// Called in a PL1 mode it returns with r0 = 0. Called in HYP mode its HVC is taken to slot 0x08 of the
// table in HVBAR instead and does not come back here (the UEFI road's entry into the kernel).
//   in:        r0 = the new HVBAR, a multiple of 32
//   out:       r0 = 0
//   kept:      r2-r12, sp, lr
//   clobbered: r0, r1 (r1 = the address)
//   stack:     none
FUNC hyp_change_vector_base
	mov	r1, r0
	mov	r0, #HYP_CALL_CHANGE_VECTOR_BASE
	.arch armv7-a
	.arch_extension virt
	hvc	#HYP_CALL_IMMEDIATE
	.arch armv4
	mov	pc, lr
ENDFUNC hyp_change_vector_base

// hyp_run_at: ask the HYP service to continue at an address in HYP mode (function code 1). The
// service does not come back: execution goes on at the address with r2-r12 as at the call, and the
// HYP return state of the call is left unused. HYP mode has its own sp and shares the User-mode lr,
// so neither sp nor lr there is the caller's.
//   in:        r0 = the address to continue at, in HYP mode (ARM state unless bit 0 is set)
//   out:       at the address: r0 = 1, r1 = the address
//   kept:      r2-r12
//   clobbered: r0, r1
//   stack:     none
FUNC hyp_run_at
	mov	r1, r0
	mov	r0, #HYP_CALL_RUN_AT
	.arch armv7-a
	.arch_extension virt
	hvc	#HYP_CALL_IMMEDIATE
	.arch armv4
	mov	pc, lr
ENDFUNC hyp_run_at

// hyp_service_vectors: the HYP vector table of the image's own service. Only the HYP trap slot, which
// takes HVC from PL1, does anything; every other exception taken to HYP mode stops the processor in
// its slot.
	.balignl (1 << HYP_VECTOR_TABLE_ALIGN_LOG2), ARM_NOP_WORD
FUNC hyp_service_vectors, HYP_VECTOR_TABLE_ALIGN_LOG2
	b	.			// 0x00 not used
	b	.			// 0x04 undefined instruction in HYP mode
	b	.			// 0x08 HVC in HYP mode
	b	.			// 0x0c prefetch abort in HYP mode
	b	.			// 0x10 data abort in HYP mode
	b	hyp_trap_service	// 0x14 HYP trap: HVC from PL1
	b	.			// 0x18 IRQ
	b	.			// 0x1c FIQ
ENDFUNC hyp_service_vectors

// hyp_trap_service: the HYP service, entered in HYP mode through slot 0x14 of hyp_service_vectors.
// Every entry counts as a service call: the trap controls are clear while this service is in force,
// so only the start-up's own HVC arrive here.
//   code 0: HVBAR = r1, r0 = 0, return to the caller's next instruction in the caller's mode;
//   code 1: continue at r1 in HYP mode, never return;
//   other:  r0 = HYP_UNKNOWN_CALL_RESULT, return; nothing else changes.
//   in:        r0 = function code, r1 = argument
//   out:       r0 as above
//   kept:      r1-r12, the caller's sp and lr, ELR_hyp and SPSR_hyp until the return
//   clobbered: r0, condition flags of HYP mode (the caller's come back from SPSR_hyp)
//   stack:     none
FUNC hyp_trap_service
	.arch armv7-a
	.arch_extension virt
	cmp	r0, #HYP_CALL_CHANGE_VECTOR_BASE
	beq	1f
	cmp	r0, #HYP_CALL_RUN_AT
	bxeq	r1
	movw	r0, #:lower16:HYP_UNKNOWN_CALL_RESULT
	movt	r0, #:upper16:HYP_UNKNOWN_CALL_RESULT
	eret
1:	mcr	CP15_HVBAR(r1)
	mov	r0, #0
	eret
	.arch armv4
ENDFUNC hyp_trap_service
