// The test loader: started by QEMU with -kernel, it places a boot image (staged elsewhere in RAM with
// -device loader) at any address by copying it, and enters it in a chosen state. It first copies
// itself to a scratch area, so that the image may be placed over the loader's own load address.
//
// Parameter block, 32-bit little-endian words at the loader's load address - 0xf000 (RAM + 0x1000
// when QEMU loads the loader at RAM + 0x10000):
//   0  magic 0x50444c54 ("TLDP")
//   1  staging address of the image       2  image size in bytes
//   3  destination (a multiple of 32)     4  entry CPSR control byte (mode, I, F; T must be 0)
//   5  r0 at entry  6  r1 at entry  7  r2 at entry
//   8  flags: bit 0: r1 is QEMU's (word 6 ignored), bit 1: r2 is QEMU's device tree (word 7 ignored),
//      bit 2: alignment checking on (SCTLR.A set) at entry, as some boot loaders leave it
//   9  scratch address for the loader's copy (a multiple of 32, 4 KiB)
// Entering User mode installs a monitor (VBAR on ARMv7, the low vectors otherwise) that answers the
// supervisor call 0x123456 with r0 = 0x17 by returning in SVC mode; every other exception spins.
// Entering any other mode from HYP mode goes through an exception return.

	.syntax	unified
	.arm

#define PARAM_WORDS 10
#define MAGIC 0x50444c54

	.section .text.loader, "ax", %progbits
	.global	_start
_start:
	mov	r10, r1				@ what QEMU passed
	mov	r11, r2
	adr	r12, _start
	sub	r9, r12, #0xf000		@ the parameter block
	ldr	r0, [r9]
	ldr	r1, .Lmagic
	cmp	r0, r1
	bne	.				@ no parameters: nothing sensible to do

	// The loader and then the parameter block into the scratch area.
	ldr	r8, [r9, #36]
	mov	r0, r12
	adr	r1, loader_end
	mov	r2, r8
1:	ldr	r3, [r0], #4
	str	r3, [r2], #4
	cmp	r0, r1
	blo	1b
	add	r1, r8, #(params_copy - _start)
	mov	r0, #PARAM_WORDS
2:	ldr	r3, [r9], #4
	str	r3, [r1], #4
	subs	r0, r0, #1
	bne	2b
	add	pc, r8, #(from_scratch - _start)

from_scratch:
	add	r9, r8, #(params_copy - _start)

	// Copy the image, overlap-safe: from the top down when the destination lies above the source.
	ldr	r0, [r9, #4]			@ source
	ldr	r1, [r9, #8]
	add	r1, r1, #3
	bic	r1, r1, #3			@ length in whole words
	ldr	r2, [r9, #12]			@ destination
	cmp	r2, r0
	bhi	4f
3:	subs	r1, r1, #4
	blo	6f
	ldr	r3, [r0], #4
	str	r3, [r2], #4
	b	3b
4:	add	r0, r0, r1
	add	r2, r2, r1
5:	subs	r1, r1, #4
	blo	6f
	ldr	r3, [r0, #-4]!
	str	r3, [r2, #-4]!
	b	5b
6:
	ldr	r4, [r9, #16]			@ entry control byte
	and	r5, r4, #0x1f
	cmp	r5, #0x10
	bleq	install_monitor

	ldr	r6, [r9, #32]
	tst	r6, #4
	mrcne	p15, 0, r0, c1, c0, 0		@ SCTLR
	orrne	r0, r0, #2			@ A: alignment faults on
	mcrne	p15, 0, r0, c1, c0, 0

	// Entry registers.
	ldr	r0, [r9, #20]
	ldr	r1, [r9, #24]
	tst	r6, #1
	movne	r1, r10
	ldr	r2, [r9, #28]
	tst	r6, #2
	movne	r2, r11
	ldr	r3, [r9, #12]			@ entry point: the image's first byte

	mrs	r6, cpsr
	and	r6, r6, #0x1f
	cmp	r6, #0x1a
	beq	enter_from_hyp
	msr	cpsr_c, r4
	mov	pc, r3

enter_from_hyp:
	.arch	armv7-a
	.arch_extension virt
	cmp	r5, #0x1a
	msreq	cpsr_c, r4			@ staying in HYP: only the masks change
	moveq	pc, r3
	msr	spsr_cxsf, r4			@ SPSR_hyp: the banked form is not allowed from HYP mode itself
	msr	elr_hyp, r3
	eret
	.arch	armv4

// install_monitor: the vector table below becomes the one in force. r0, r1, r2, r3 clobbered.
install_monitor:
	add	r0, r8, #(monitor_vectors - _start)
	mrc	p15, 0, r1, c0, c0, 0		@ MIDR
	and	r1, r1, #0x000f0000
	cmp	r1, #0x000f0000
	bne	7f
	.arch	armv7-a
	mcr	p15, 0, r0, c12, c0, 0		@ VBAR
	mrc	p15, 0, r1, c1, c0, 0
	bic	r1, r1, #(1 << 13)		@ low vectors, relative to VBAR
	mcr	p15, 0, r1, c1, c0, 0
	isb
	.arch	armv4
	mov	pc, lr
	// Before ARMv7: the vectors at address 0, each "ldr pc, [pc, #24]" to a handler address.
7:	mov	r1, #0
	ldr	r2, .Lldr_pc
8:	str	r2, [r1], #4
	cmp	r1, #32
	blo	8b
	add	r2, r8, #(monitor_spin - _start)
9:	str	r2, [r1], #4
	cmp	r1, #64
	blo	9b
	add	r2, r8, #(monitor_svc - _start)
	str	r2, [r1, #(32 + 8 - 64)]		@ the SVC slot's address word
	mov	pc, lr

// The monitor's supervisor-call handler, in SVC mode with the caller's return address in lr. It uses
// no register of the caller: sp_svc is the only scratch, which the caller has not set up yet.
monitor_svc:
	ldr	sp, [lr, #-4]
	bic	sp, sp, #0xff000000		@ the call's immediate
	sub	sp, sp, #0x120000
	sub	sp, sp, #0x3400
	subs	sp, sp, #0x56			@ zero for 0x123456
	bne	monitor_spin
	cmp	r0, #0x17
	bne	monitor_spin
	mov	pc, lr				@ continue in SVC mode
monitor_spin:
	b	monitor_spin

.Lmagic:	.word	MAGIC
.Lldr_pc:	.word	0xe59ff018

	.balign	32
monitor_vectors:
	.rept	2
	b	monitor_spin
	.endr
	b	monitor_svc
	.rept	5
	b	monitor_spin
	.endr

params_copy:
	.space	PARAM_WORDS * 4
	.balign	4
loader_end:
