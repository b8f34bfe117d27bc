// The hand-off caller: started by QEMU with -kernel on virt, it does what the EFI stub does last. It
// places a boot image (staged elsewhere with -device loader) at its load address, puts the processor
// into the state a firmware might leave (the mode QEMU started it in, HYP or SVC; the interrupt masks
// asked for; translation on through an identity map of its own, or off) and calls uefi_handoff_entry
// inside the image with the kernel's address, the device tree and the tree's size. The test kernel's
// report then shows the state the kernel was entered in.
//
// Two parameter blocks, 32-bit little-endian words below the caller's load address:
//   at -0xf000 the test loader's block (tests/loader/loader.S), of which this reads
//     0 magic "TLDP", 1 staging address, 2 image size, 3 load address (the image is copied there),
//     4 CPSR control byte (only its I and F bits count: the mode stays), 7 r2, 8 flags (bit 1: the
//     device tree is QEMU's, word 7 ignored)
//   at -0xe000 the hand-off block:
//     0 magic "HOFF", 1 offset of uefi_handoff_entry in the image, 2 kernel_destination,
//     3 flags (bit 0: translation on; bit 1: HYP exceptions in Thumb state, as a firmware built for
//     Thumb might leave HSCTLR.TE), 4 where the translation table goes (16 KiB aligned)
// Should the entry ever return, or a block be missing, the program exits through semihosting with a
// code that says which (3 returned, 1 and 2 a missing block).

#include "arm.h"
#include "hyp_defs.h"

	.syntax	unified
	.arm
	.arch	armv7-a
	.arch_extension virt

#define LOADER_MAGIC 0x50444c54
#define HANDOFF_MAGIC 0x46464f48
#define FLAG_TREE_FROM_QEMU 2
#define FLAG_TRANSLATION_ON 1
#define FLAG_THUMB_EXCEPTIONS 2
#define EXIT_RETURNED 3

	.section .text.caller, "ax", %progbits
	.global	_start
_start:
	mov	r11, r2				@ QEMU's device tree
	adr	r12, _start
	sub	r9, r12, #0xf000		@ the loader block
	sub	r8, r12, #0xe000		@ the hand-off block
	ldr	r0, [r9]
	ldr	r1, .Lloader_magic
	cmp	r0, r1
	movne	r0, #1
	bne	exit
	ldr	r0, [r8]
	ldr	r1, .Lhandoff_magic
	cmp	r0, r1
	movne	r0, #2
	bne	exit

	// The image to its load address, word by word upward: the scenario keeps the two apart.
	ldr	r0, [r9, #4]
	ldr	r1, [r9, #8]
	add	r1, r1, #3
	bic	r1, r1, #3
	ldr	r2, [r9, #12]
1:	subs	r1, r1, #4
	blo	2f
	ldr	r3, [r0], #4
	str	r3, [r2], #4
	b	1b
2:
	// The interrupt masks asked for, in the mode QEMU started us in.
	ldr	r0, [r9, #16]
	and	r0, r0, #(PSR_I_BIT | PSR_F_BIT)
	mrs	r1, cpsr
	bic	r1, r1, #(PSR_I_BIT | PSR_F_BIT)
	orr	r1, r1, r0
	msr	cpsr_c, r1

	// Translation on, as a firmware might have left it.
	ldr	r0, [r8, #12]
	tst	r0, #FLAG_TRANSLATION_ON
	beq	4f
	ldr	r0, [r8, #16]
	mrs	r1, cpsr
	and	r1, r1, #PSR_MODE_MASK
	cmp	r1, #PSR_MODE_HYP
	beq	3f
	bl	pl1_translation_on
	b	4f
3:	bl	hyp_translation_on
4:
	// r0 = kernel_destination, r1 = the tree, r2 = its big-endian total size; then the entry.
	ldr	r1, [r9, #28]
	ldr	r3, [r9, #32]
	tst	r3, #FLAG_TREE_FROM_QEMU
	movne	r1, r11
	ldr	r2, [r1, #4]
	rev	r2, r2
	ldr	r0, [r8, #8]
	ldr	r3, [r9, #12]
	ldr	r4, [r8, #4]
	add	r3, r3, r4
	blx	r3
	mov	r0, #EXIT_RETURNED

// exit: semihosting SYS_EXIT_EXTENDED with the code in r0.
exit:
	adr	r1, exit_block
	str	r0, [r1, #4]
	mov	r0, #0x20
	svc	0x123456
	b	.

// hyp_translation_on: the HYP MMU and data cache on over an identity map in the long-descriptor
// format, four 1 GiB blocks: virt's RAM at 0x40000000 normal write-back, the rest device memory.
// The rest of the HYP state is what a careful firmware leaves, and what the image's own preparation
// would give: reserved bits as one, cp15 barriers on, no coprocessor traps. The image keeps that state
// in this case, and the kernel's check holds it to the same rule. With FLAG_THUMB_EXCEPTIONS, HSCTLR.TE
// is set too: the image must clear it before its last HVC, which is taken in HYP mode.
//   in: r0 = the table (4 KiB aligned), r8 = the hand-off block   clobbered: r1-r3
hyp_translation_on:
	ldr	r1, .Lhyp_device_block
	ldr	r2, .Lhyp_normal_block
	mov	r3, #0
	str	r1, [r0]			@ 0x00000000
	str	r3, [r0, #4]
	str	r2, [r0, #8]			@ 0x40000000
	str	r3, [r0, #12]
	add	r1, r1, #0x80000000
	str	r1, [r0, #16]			@ 0x80000000
	str	r3, [r0, #20]
	add	r1, r1, #0x40000000
	str	r1, [r0, #24]			@ 0xc0000000
	str	r3, [r0, #28]
	dsb
	ldr	r1, .Lhmair0
	mcr	p15, 4, r1, c10, c2, 0		@ HMAIR0
	ldr	r1, .Lhtcr
	mcr	p15, 4, r1, c2, c0, 2		@ HTCR
	mcrr	p15, 4, r0, r3, c2		@ HTTBR
	isb
	mcr	p15, 4, r3, c8, c7, 0		@ TLBIALLH
	dsb
	isb
	ldr	r1, .Lhcptr
	mcr	CP15_HCPTR(r1)
	ldr	r1, .Lhsctlr
	ldr	r2, [r8, #12]
	tst	r2, #FLAG_THUMB_EXCEPTIONS
	orrne	r1, r1, #SCTLR_TE
	mcr	CP15_HSCTLR(r1)
	isb
	mov	pc, lr

// pl1_translation_on: the MMU and both caches on at PL1 over an identity section map in the
// short-descriptor format: virt's RAM (0x40000000 up to 2 GiB) normal write-back, the rest device
// memory, every domain a client.
//   in: r0 = the table (16 KiB aligned)   clobbered: r1-r3
pl1_translation_on:
	mov	r1, #0
5:	mov	r2, r1, lsl #20
	cmp	r1, #0x400
	blo	6f
	cmp	r1, #0x800
	ldrlo	r3, .Lsection_normal
	blo	7f
6:	ldr	r3, .Lsection_device
7:	orr	r2, r2, r3
	str	r2, [r0, r1, lsl #2]
	add	r1, r1, #1
	cmp	r1, #0x1000
	blo	5b
	dsb
	mov	r1, #0
	mcr	p15, 0, r1, c2, c0, 2		@ TTBCR: short descriptors, TTBR0 only
	mcr	p15, 0, r0, c2, c0, 0		@ TTBR0
	ldr	r1, .Ldomains_client
	mcr	p15, 0, r1, c3, c0, 0		@ DACR
	mov	r1, #0
	mcr	p15, 0, r1, c8, c7, 0		@ TLBIALL
	dsb
	isb
	mrc	p15, 0, r1, c1, c0, 0
	orr	r1, r1, #(SCTLR_M | SCTLR_C)
	orr	r1, r1, #SCTLR_I
	mcr	p15, 0, r1, c1, c0, 0
	isb
	mov	pc, lr

.Lloader_magic:		.word	LOADER_MAGIC
.Lhandoff_magic:	.word	HANDOFF_MAGIC
// Long-descriptor blocks: attribute index (bits 4:2), AP[1] set as HYP wants it, shareability 11 for
// normal memory, access flag, block type.
.Lhyp_device_block:	.word	0x00000000 | (1 << 2) | (1 << 6) | (1 << 10) | 1
.Lhyp_normal_block:	.word	0x40000000 | (0 << 2) | (1 << 6) | (3 << 8) | (1 << 10) | 1
.Lhmair0:		.word	0x000004ff	@ attribute 0 normal write-back, attribute 1 device
.Lhtcr:			.word	0x80803500	@ reserved ones, inner shareable, write-back walks, 4 GiB
.Lhcptr:		.word	HYP_HCPTR_PREPARED
.Lhsctlr:		.word	HYP_HSCTLR_PREPARED | SCTLR_M | SCTLR_C
// Short-descriptor sections: full access (AP 11); TEX 001 C B write-back, or shared device (B only).
.Lsection_normal:	.word	(3 << 10) | (1 << 12) | (1 << 3) | (1 << 2) | 2
.Lsection_device:	.word	(3 << 10) | (1 << 2) | 2
.Ldomains_client:	.word	0x55555555

	.balign	4
exit_block:
	.word	0x20026, 0
