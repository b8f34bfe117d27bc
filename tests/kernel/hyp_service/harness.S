// Entry and register harness of the HYP service test.
//
// The test is entered in HYP mode at its first byte. call_with_markers runs one routine with every
// register but r0 and r1 set to a known marker and the 64 bytes below sp filled with a guard pattern,
// then records what the routine left in r0-r12 and the CPSR, and whether the guard is intact.

#include "arm.h"
#include "hyp_defs.h"

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt

#define GUARD_WORD 0x57ac5afe
#define GUARD_BYTES 64
#define MARKER_HIGH 0xc0de
// Condition flags N and V, set before each call to see that they come back.
#define MARKER_FLAGS 0x90000000

	.section .text.test_entry, "ax", %progbits
	.global test_entry
test_entry:
	mrs	r4, cpsr
	ldr	sp, =__stack_top
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	mov	r0, r4
	bl	hyp_service_main
2:	b	2b

	.text

// void enter_svc(void): leave HYP mode for SVC mode with A, I and F masked, on the same stack.
	.global enter_svc
	.type enter_svc, %function
enter_svc:
	msr	sp_svc, sp
	mov	r0, #(PSR_MODE_SVC | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT)
	msr	spsr_cxsf, r0
	msr	elr_hyp, lr
	eret
	.size enter_svc, . - enter_svc

// void raw_hvc(void): the bare service call with r0 and r1 as the harness set them.
	.global raw_hvc
	.type raw_hvc, %function
raw_hvc:
	hvc	#HYP_CALL_IMMEDIATE
	mov	pc, lr
	.size raw_hvc, . - raw_hvc

// void call_with_markers(void): runs the_call.routine with r0 = the_call.r0_in, r1 = the_call.r1_in,
// r2-r11 = 0xc0de0002..0xc0de000b, r12 = the routine, flags N and V set; stores r0-r12 and the CPSR
// after it in the_call.out and the_call.cpsr_out, and 1 in the_call.guard_intact when the 64 bytes
// below sp were left alone. When the routine continues at run_at_landing in HYP mode instead of
// returning (hyp_run_at), the same record is made and the call returns in HYP mode.
	.global call_with_markers
	.type call_with_markers, %function
call_with_markers:
	push	{r4-r11, lr}
	ldr	r0, =saved_sp
	str	sp, [r0]
	movw	r1, #:lower16:GUARD_WORD
	movt	r1, #:upper16:GUARD_WORD
	sub	r2, sp, #GUARD_BYTES
1:	str	r1, [r2], #4
	cmp	r2, sp
	bne	1b

	ldr	r0, =the_call
	ldr	r12, [r0, #0]
	ldr	r1, [r0, #8]
	ldr	r0, [r0, #4]
	.irp n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11
	movw	r\n, #\n
	movt	r\n, #MARKER_HIGH
	.endr
	msr	apsr_nzcvq, #MARKER_FLAGS
	blx	r12
	b	record

	.global run_at_landing
run_at_landing:
	ldr	lr, =saved_sp
	ldr	sp, [lr]
record:
	ldr	lr, =the_call + 12
	stmia	lr, {r0-r12}
	mrs	r0, cpsr
	str	r0, [lr, #52]

	movw	r1, #:lower16:GUARD_WORD
	movt	r1, #:upper16:GUARD_WORD
	mov	r3, #1
	sub	r2, sp, #GUARD_BYTES
2:	ldr	r0, [r2], #4
	cmp	r0, r1
	movne	r3, #0
	cmp	r2, sp
	bne	2b
	str	r3, [lr, #56]
	pop	{r4-r11, pc}
	.size call_with_markers, . - call_with_markers

// probe_vectors: a HYP vector table whose trap slot reports the HVBAR it was reached through in r0
// and loads HVBAR with r1, so that a test can see which table is in force and restore another. Its
// slot 0x08 (HVC in HYP mode) reports that HVBAR + 8 in r0 and changes nothing.
	.balignl (1 << HYP_VECTOR_TABLE_ALIGN_LOG2), ARM_NOP_WORD
	.global probe_vectors
probe_vectors:
	b	.
	b	.
	b	probe_hvc_in_hyp
	b	.
	b	.
	b	probe_trap
	b	.
	b	.
probe_trap:
	mrc	CP15_HVBAR(r0)
	mcr	CP15_HVBAR(r1)
	eret
probe_hvc_in_hyp:
	mrc	CP15_HVBAR(r0)
	add	r0, r0, #8
	eret

// pl1_vectors: every exception taken to a PL1 mode during the test ends it with a report.
	.balignl 32, ARM_NOP_WORD
	.global pl1_vectors
pl1_vectors:
	.irp slot, 0, 1, 2, 3, 4, 5, 6, 7
	b	pl1_slot\slot
	.endr
	.irp slot, 0, 1, 2, 3, 4, 5, 6, 7
pl1_slot\slot:
	mov	r0, #\slot
	b	pl1_exception
	.endr
pl1_exception:
	mov	r1, lr
	mrs	r2, spsr
	ldr	sp, =__stack_top
	bl	unexpected_exception
3:	b	3b

	.ltorg

	.bss
	.balign 4
saved_sp:
	.space 4
