// Start-up and register-level glue of the cache routines test: a position-independent bare-metal
// program for any of the emulated boards, entered in SVC mode with the MMU off. Output and exit go
// through semihosting, so it needs no UART.

#include "cache_defs.h"

#define SEMIHOSTING_SVC 0x123456
#define SYS_WRITE0 0x04
#define SYS_EXIT_EXTENDED 0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define STACK_OFFSET 0x10000

	.syntax unified
	.arm
	.section .text.start, "ax", %progbits
	.global _start
_start:
	adr sp, _start
	add sp, sp, #STACK_OFFSET	// above the program, below the section map
	bl harness_main
	// Exit with the result as the status.
	sub sp, sp, #8
	ldr r1, =ADP_STOPPED_APPLICATION_EXIT
	str r1, [sp]
	str r0, [sp, #4]
	mov r1, sp
	mov r0, #SYS_EXIT_EXTENDED
	svc SEMIHOSTING_SVC
1:	b 1b

	.global semihosting_write
semihosting_write:
	mov r1, r0
	mov r0, #SYS_WRITE0
	svc SEMIHOSTING_SVC
	mov pc, lr

// Markers the routines must keep in r5-r8 (and r6 except across caches_enable).
#define MARK_R5 0x55555555
#define MARK_R6 0x66666666
#define MARK_R7 0x77777777
#define MARK_R8 0x88888888

// void call_<op>(uint32_t r4, uint32_t start, uint32_t end, uint32_t kept[6]): calls the entry point
// with r4, r0 = start, r1 = end and markers in r5-r8, then stores what r4-r8 and sp hold afterwards
// (sp as the difference from its value at the call: 0 when kept).
.macro call_wrapper name, entry
	.global \name
\name:
	push {r4-r11, lr}
	push {r3}
	mov r4, r0
	mov r0, r1
	mov r1, r2
	ldr r5, =MARK_R5
	ldr r6, =MARK_R6
	ldr r7, =MARK_R7
	ldr r8, =MARK_R8
	str sp, [r3, #20]
	bl \entry
	pop {r12}
	stmia r12, {r4-r8}
	sub r0, sp, #4			// sp as it was at the call
	ldr r1, [r12, #20]
	sub r0, r0, r1
	str r0, [r12, #20]
	pop {r4-r11, pc}
.endm
	call_wrapper call_caches_enable, caches_enable
	call_wrapper call_caches_disable, caches_disable
	call_wrapper call_caches_clean_range, caches_clean_range
	.ltorg

	.global read_midr
read_midr:
	cp15_read_midr r0
	mov pc, lr

	.global read_sctlr
read_sctlr:
	cp15_read_sctlr r0
	mov pc, lr

	.global read_id_mmfr0
read_id_mmfr0:
	cp15_read_id_mmfr0 r0
	mov pc, lr

// void read_region7(uint32_t out[7]): protection-unit settings of region 7 and the masks, data side
// then instruction side (only on the protection-unit classes).
	.global read_region7
read_region7:
	mrc p15, 0, r1, c6, c7, 0
	mrc p15, 0, r2, c6, c7, 1
	mrc p15, 0, r3, c2, c0, 0
	mrc p15, 0, r12, c2, c0, 1
	stmia r0!, {r1, r2, r3, r12}
	mrc p15, 0, r1, c3, c0, 0
	mrc p15, 0, r2, c5, c0, 0
	mrc p15, 0, r3, c5, c0, 1
	stmia r0!, {r1, r2, r3}
	mov pc, lr

// Translation-table registers, only on processors of the CPUID scheme with a VMSA.
	.global read_ttbcr
read_ttbcr:
	cp15_read_ttbcr r0
	mov pc, lr
	.global write_ttbcr
write_ttbcr:
	cp15_write_ttbcr r0
	mov pc, lr
	.global read_ttbr0
read_ttbr0:
	mrc p15, 0, r0, c2, c0, 0
	mov pc, lr
	.global read_dacr
read_dacr:
	mrc p15, 0, r0, c3, c0, 0
	mov pc, lr

	.global here
here:
	mov r0, lr
	mov pc, lr
