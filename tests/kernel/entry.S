// Entry of the test kernel. It records the registers and state it was entered with before anything
// else, clears its zero-initialised area, and runs the report on its own stack.

	.syntax	unified
	.arm

	.section .text.entry, "ax", %progbits
	.global	_start
_start:
	// r0-r2 untouched until stored; r3, r12, lr are scratch.
	adr	r12, _start
	ldr	r3, .Lstate_offset
	add	r3, r3, r12			@ r3 = &entry_state
	stmia	r3, {r0, r1, r2}
	mrs	r0, cpsr
	str	r0, [r3, #12]
	and	r1, r0, #0x1f
	cmp	r1, #0x10			@ User and System mode have no SPSR
	cmpne	r1, #0x1f
	mrsne	r2, spsr
	moveq	r2, #0
	str	r2, [r3, #16]
	str	r12, [r3, #20]

	// The generic timer's virtual counter, on processors that have one (ARMv7 with the timer).
	mov	r0, #0
	mov	r1, #0
	mov	r2, #0
	mrc	p15, 0, lr, c0, c0, 0		@ MIDR
	and	lr, lr, #0x000f0000
	cmp	lr, #0x000f0000			@ CPUID scheme: ARMv7 or later
	bne	1f
	.arch	armv7-a
	mrc	p15, 0, lr, c0, c1, 1		@ ID_PFR1
	tst	lr, #0x000f0000			@ generic timer
	beq	1f
	isb
	mrrc	p15, 1, r0, r1, c14		@ CNTVCT
	mov	r2, #1
	.arch	armv4
1:	str	r0, [r3, #24]
	str	r1, [r3, #28]
	str	r2, [r3, #32]

	// Clear the zero-initialised area (entry_state lies below it).
	ldr	r0, .Lbss_start_offset
	add	r0, r0, r12
	ldr	r1, .Lbss_end_offset
	add	r1, r1, r12
	mov	r2, #0
2:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	2b

	ldr	sp, .Lstack_top_offset
	add	sp, sp, r12
	bl	kernel_main
3:	b	3b

.Lstate_offset:		.word	entry_state - _start
.Lbss_start_offset:	.word	__bss_start - _start
.Lbss_end_offset:	.word	__bss_end - _start
.Lstack_top_offset:	.word	__stack_top - _start

// The checks of the report, called in the order of their section names.
	.section .text.report_checks.0_begin, "ax", %progbits
	.global	run_report_checks
	.hidden	run_report_checks
	.type	run_report_checks, %function
run_report_checks:
	stmfd	sp!, {r4, lr}
	.section .text.report_checks.9_end, "ax", %progbits
	ldmfd	sp!, {r4, pc}

// Power off. QEMU runs the kernel with -semihosting: SYS_EXIT_EXTENDED ends it with the code in r0.
// Should the call come back (a debug monitor that does not stop), PSCI SYSTEM_OFF follows (virt), then
// a loop. Without -semihosting the call is an ordinary supervisor call, taken to whatever vectors the
// board has.
	.section .text.power_off, "ax", %progbits
	.global	power_off
	.hidden	power_off
	.type	power_off, %function
power_off:
	adr	r1, .Lexit_block
	str	r0, [r1, #4]
	mov	r0, #0x20			@ SYS_EXIT_EXTENDED
	svc	0x123456
	ldr	r0, .Lpsci_system_off
	mrs	r1, cpsr
	and	r1, r1, #0x1f
	cmp	r1, #0x1a
	.arch	armv7-a
	.arch_extension virt
	.arch_extension sec
	beq	5f
	hvc	#0				@ from SVC: QEMU's PSCI conduit without EL2
	b	4f
5:	smc	#0				@ from HYP
	.arch	armv4
4:	b	4b
.Lpsci_system_off:	.word	0x84000008
.Lexit_block:		.word	0x20026, 0		@ ADP_Stopped_ApplicationExit, code
