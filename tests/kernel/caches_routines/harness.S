// Start-up and register-level glue of the cache routines test: a position-independent bare-metal
// program for any of the emulated boards, entered in SVC mode with the MMU off. Output and exit go
// through semihosting, so it needs no UART.

#include "cache_defs.h"

#define SEMIHOSTING_SVC 0x123456
#define SYS_WRITE0 0x04
#define SYS_EXIT_EXTENDED 0x20
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define STACK_OFFSET 0x10000
#define HYP_STACK_OFFSET 0xc000
// HSR: exception class, and the transfer register's field of a trapped cp15 MCR or MRC.
#define HSR_EC_SHIFT 26
#define HSR_EC_HVC 0x12
#define HSR_EC_CP15_MCR_MRC 0x03
#define HSR_CP15_RT_SHIFT 5
// HCR.TID2 traps reads of the Cache Type register (among others) to HYP mode; the ISS of such a
// read of CTR, opc2 1 and direction read, with the condition and the transfer register left out.
#define HCR_TID2 (1 << 17)
#define HSR_ISS_OPERATION_MASK 0x000ffc1f
#define HSR_ISS_CTR_READ ((1 << 17) | 1)
#define CP15_TRACE_ENTRIES 520	// as cp15_trace holds them in caches_routines_test.cpp

	.syntax unified
	.arm
	.section .text.start, "ax", %progbits
	.global _start
_start:
	// Entered in HYP mode (virt with virtualization on): install a HYP service that sets the MIDR
	// value PL1 reads and can trace the cp15 c7 operations of PL1, then go on in SVC mode, so that
	// harness_main can pose as other processors and see what the clean routines issue.
	mrs r0, cpsr
	and r0, r0, #PSR_MODE_MASK
	cmp r0, #PSR_MODE_HYP
	movne r0, #0
	bne 1f
	.arch armv7-a
	.arch_extension virt
	adr r0, hyp_service_vectors
	mcr CP15_HVBAR(r0)
	adr sp, _start
	add sp, sp, #HYP_STACK_OFFSET	// SP_hyp, for the service's own use
	mrs r0, cpsr
	bic r0, r0, #PSR_MODE_MASK
	orr r0, r0, #PSR_MODE_SVC
	msr spsr_cxsf, r0		// the current mode's SPSR, that is SPSR_hyp
	adr r0, 2f
	msr elr_hyp, r0
	eret
2:	mov r0, #1
	.arch armv4
1:	adr sp, _start
	add sp, sp, #STACK_OFFSET	// above the program, below the section map
	bl harness_main			// r0 = 1 when the MIDR can be posed
	// Exit with the result as the status.
	sub sp, sp, #8
	ldr r1, =ADP_STOPPED_APPLICATION_EXIT
	str r1, [sp]
	str r0, [sp, #4]
	mov r1, sp
	mov r0, #SYS_EXIT_EXTENDED
	svc SEMIHOSTING_SVC
1:	b 1b

// HYP vectors. The HYP trap slot takes an HVC from SVC mode (HVC #0: VPIDR, the MIDR that PL1 reads,
// = r0; HVC #1: HSTR = r0; HVC #2: HCR = r0) and, while HSTR traps c7, every cp15 c7 operation of
// PL1: that one is recorded in cp15_trace (its ISS and the value of its transfer register) and
// skipped, which the emulator's cache and barrier operations allow, as they do nothing there. While
// HCR.TID2 is set, a read of the Cache Type register gets posed_ctr instead, untraced.
	.arch armv7-a
	.arch_extension virt
	.balign 32
hyp_service_vectors:
	b .
	b .
	b .
	b .
	b .
	b hyp_trap
	b .
	b .
hyp_trap:
	push {r0-r12}
	mrc p15, 4, r4, c5, c2, 0	// HSR
	lsr r5, r4, #HSR_EC_SHIFT
	cmp r5, #HSR_EC_HVC
	beq 3f
	cmp r5, #HSR_EC_CP15_MCR_MRC
	bne .				// nothing else is expected: the run times out
	ubfx r6, r4, #HSR_CP15_RT_SHIFT, #5
	ldr r7, =HSR_ISS_OPERATION_MASK
	and r7, r4, r7
	ldr r8, =HSR_ISS_CTR_READ
	cmp r7, r8
	beq 4f
	cmp r6, #12
	ldrls r7, [sp, r6, lsl #2]	// the transfer register as the trapped code held it
	movhi r7, #0
	ldr r8, .Ltrace_offset
.Ltrace_pc:
	add r8, pc, r8			// r8 = cp15_trace
	ldr r9, [r8]			// entries so far (counted on past the end)
	cmp r9, #CP15_TRACE_ENTRIES
	addlo r10, r8, r9, lsl #3
	bfc r4, #25, #7			// the ISS
	strlo r4, [r10, #4]
	strlo r7, [r10, #8]
	add r9, r9, #1
	str r9, [r8]
	mrs r10, elr_hyp
	add r10, r10, #4		// past the trapped instruction
	msr elr_hyp, r10
	pop {r0-r12}
	eret
3:	uxth r5, r4			// the HVC's immediate
	cmp r5, #1
	mcrlo p15, 4, r0, c0, c0, 0	// VPIDR
	mcreq p15, 4, r0, c1, c1, 3	// HSTR
	mcrhi p15, 4, r0, c1, c1, 0	// HCR
	isb
	pop {r0-r12}
	eret
4:	ldr r8, .Lposed_ctr_offset
.Lposed_ctr_pc:
	ldr r7, [pc, r8]		// posed_ctr
	cmp r6, #12
	strls r7, [sp, r6, lsl #2]	// into the transfer register, as the trapped code will see it
	mrs r10, elr_hyp
	add r10, r10, #4
	msr elr_hyp, r10
	pop {r0-r12}
	eret
.Ltrace_offset:
	.word cp15_trace - (.Ltrace_pc + 8)
.Lposed_ctr_offset:
	.word posed_ctr - (.Lposed_ctr_pc + 8)

	.global pose_as_midr
pose_as_midr:
	hvc #0
	mov pc, lr
	.global set_hstr
set_hstr:
	hvc #1
	mov pc, lr

	.global set_hcr
set_hcr:
	hvc #2
	mov pc, lr
	.ltorg
	.arch armv4

	.global semihosting_write
semihosting_write:
	mov r1, r0
	mov r0, #SYS_WRITE0
	svc SEMIHOSTING_SVC
	mov pc, lr

// Markers the routines must keep in r5-r8 (and r6 except across caches_enable). caches_enable also
// reads r5 as the distance to a copy of the code that is about to run: its map must hold that too.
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

	.global write_sctlr
write_sctlr:
	cp15_write_sctlr r0
	mov pc, lr

	.global read_id_mmfr0
read_id_mmfr0:
	cp15_read_id_mmfr0 r0
	mov pc, lr

	.global read_id_mmfr1
read_id_mmfr1:
	cp15_read_id_mmfr1 r0
	mov pc, lr

	.global read_ctr
read_ctr:
	cp15_read_ctr r0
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
