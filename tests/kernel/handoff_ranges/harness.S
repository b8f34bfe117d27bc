// Harness of the hand-off ranges test: calls uefi_handoff_entry as the EFI stub does, in the mode
// QEMU started the program in (SVC, or HYP with the virtualization extensions), with the MMU off.
// Stand-ins take the place of what the entry calls and joins:
//   caches_clean_range  records r0, r1 and r4 of each call, then scrambles every register its
//                       convention lets it change (r0-r3, r9-r12), so that the entry may keep
//                       nothing there across it
//   common_boot_path    records the SPSR, the CPSR, r4, r7, r8 and sp, and runs the checks
// hyp_mode_prepare is the decompressor's own. The entry's first clean starts at dispatch_cache_op,
// which stands here in front of it as in the image.

#include "arm.h"
#include "handoff_ranges.h"

	.syntax	unified
	.arm
	.arch	armv7-a

#define SYS_WRITE0 0x04
#define SYS_EXIT_EXTENDED 0x20
#define SEMIHOSTING_SVC 0x123456
#define EXIT_RETURNED 0x100
#define SCRAMBLE 0xdead0000

	.section .text.test_entry, "ax", %progbits
	.global	test_entry
test_entry:
	ldr	sp, =__caller_stack_top
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	mrs	r0, cpsr
	ldr	r1, =entry_cpsr
	str	r0, [r1]
	ldr	r0, =RANGES_KERNEL
	ldr	r1, =RANGES_TREE
	ldr	r2, =RANGES_TREE_SIZE
	bl	uefi_handoff_entry
	mov	r0, #EXIT_RETURNED
	b	exit

	.section .text.stand_ins, "ax", %progbits
	.global	dispatch_cache_op
dispatch_cache_op:
	b	.
	.balign	32
	.global	kernel_entry_vectors
kernel_entry_vectors:
	.rept	8
	b	.
	.endr

	.global	caches_clean_range
	.type	caches_clean_range, %function
caches_clean_range:
	ldr	r12, =clean_log
	ldr	r11, [r12]
	cmp	r11, #RANGES_CLEAN_SLOTS
	addlo	r10, r12, r11, lsl #4
	addlo	r10, r10, #4
	stmialo	r10, {r0, r1, r4}
	add	r11, r11, #1
	str	r11, [r12]
	ldr	r0, =SCRAMBLE
	mov	r1, r0
	mov	r2, r0
	mov	r3, r0
	mov	r9, r0
	mov	r10, r0
	mov	r11, r0
	mov	r12, r0
	bx	lr
	.size	caches_clean_range, . - caches_clean_range

	.global	common_boot_path
	.type	common_boot_path, %function
common_boot_path:
	ldr	r12, =at_join
	mrs	r0, spsr
	mrs	r1, cpsr
	stmia	r12, {r0, r1, r4, r7, r8}
	str	sp, [r12, #20]
	ldr	sp, =__caller_stack_top
	bl	handoff_ranges_main
	b	exit
	.size	common_boot_path, . - common_boot_path
	.ltorg

	.text
// exit: semihosting SYS_EXIT_EXTENDED with the code in r0.
exit:
	ldr	r1, =exit_block
	str	r0, [r1, #4]
	mov	r0, #SYS_EXIT_EXTENDED
	svc	SEMIHOSTING_SVC
	b	.
	.ltorg

	.global	semihosting_write
	.type	semihosting_write, %function
semihosting_write:
	mov	r1, r0
	mov	r0, #SYS_WRITE0
	svc	SEMIHOSTING_SVC
	mov	pc, lr
	.size	semihosting_write, . - semihosting_write

	.data
	.balign	4
exit_block:
	.word	0x20026, 0
