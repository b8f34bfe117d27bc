// The plain-road start-up: from the boot loader's jump to the kernel's first instruction.
//
// Position-independent ARMv4 code that runs before any memory of its own is set up. State lives in
// fixed registers from the moment it is known until the kernel is entered:
//   r4  kernel_destination; bit 0 is caches_off_flag (the cache enable is deferred)
//   r7  the machine number
//   r8  boot_data (handed to the kernel unchanged)
//   sp  the top of startup_stack, which is also the start of the decompressor heap
// and the processor state the image was entered with stays in the SPSR of SVC mode: every later
// "was the image entered in HYP mode?" reads that SPSR's mode bits.
//
// The layout words follow the last instruction of the start-up, above resume_point: the self-move
// copies from resume_point on, so the moved copy finds its words (and through them its own stack, end
// of file, size word, global offset table and zero-initialised area) at the same distance.

#include "arm.h"
#include "layout_words.h"

	.syntax	unified
	.arm

#define SEMIHOSTING_SVC 0x123456
#define SEMIHOSTING_ENTER_SVC 0x17
#define KERNEL_TEXT_OFFSET 0x8000
#define MEMORY_BASE_MASK 0xf8000000	// the memory base guess: a multiple of 128 MiB
#define SECTION_MAP_BYTES 0x4000	// the section map below kernel_destination
#define MOVE_GAP 0x900			// between the kernel's end and the moved image

// reg = the payload's size word, assembled byte by byte, least significant first: it is not 4-byte
// aligned. ptr and tmp clobbered.
.macro READ_SIZE_WORD reg, ptr, tmp
	ADDRESS_OF \ptr, image_layout_words + 32
	ldr	\tmp, [\ptr]
	add	\ptr, \ptr, \tmp		@ word 8 is a distance from itself
	ldrb	\reg, [\ptr]
	ldrb	\tmp, [\ptr, #1]
	orr	\reg, \reg, \tmp, lsl #8
	ldrb	\tmp, [\ptr, #2]
	orr	\reg, \reg, \tmp, lsl #16
	ldrb	\tmp, [\ptr, #3]
	orr	\reg, \reg, \tmp, lsl #24
.endm

	.section .text.image_entry, "ax", %progbits

// image_entry: the plain-road entry, reached by the branch in the image header. Takes the boot
// loader's registers, brings the processor into SVC mode with IRQ and FIQ masked, chooses the kernel's
// place and turns the caches on when that is safe, then continues at resume_point. Never returns.
//   in:        r1 = machine number, r2 = boot_data; any mode (User with a debug monitor); MMU off
//   out:       at resume_point: r4 = kernel_destination (| caches_off_flag), r7, r8, sp as above,
//              SVC mode, IRQ and FIQ masked (and asynchronous aborts, when entered in HYP mode),
//              SPSR_svc = the entry CPSR
//   clobbered: everything else
//   stack:     only what choose_memory_base uses, on startup_stack
FUNC image_entry
	// 1. The entry state; HYP state is reset before r4 and r7 carry anything. Until SVC mode is
	// reached, the entry CPSR and boot_data stay in r6 and r5: r8 to r12 are banked in FIQ mode,
	// so values kept there would not survive the switch.
	mrs	r6, cpsr
	bl	hyp_mode_prepare		@ changes r4 and r7 only

	// 2. The machine number and boot_data; nothing here looks at either.
	mov	r7, r1
	mov	r5, r2

	// 3. From User mode a debug monitor lifts us into supervisor mode.
	mrs	r0, cpsr
	tst	r0, #3
	bne	1f
	mov	r0, #SEMIHOSTING_ENTER_SVC
	svc	SEMIHOSTING_SVC
1:
	// 4. SVC mode, IRQ and FIQ masked, ARM state: from HYP mode through an exception return (with
	// asynchronous aborts masked too), from any other mode by writing the control byte.
	mrs	r0, cpsr
	bic	r1, r0, #0xff
	orr	r1, r1, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	2f
	.arch	armv7-a
	.arch_extension virt
	orr	r1, r1, #PSR_A_BIT
	msr	spsr_cxsf, r1
	adr	lr, 3f
	msr	elr_hyp, lr
	eret
	.arch	armv4
2:	msr	cpsr_c, r1
3:	msr	spsr_cxsf, r6
	mov	r8, r5

	// 5. Memory base: the running address rounded down to 128 MiB, checked against the device tree.
	adr	r0, .
	and	r0, r0, #MEMORY_BASE_MASK
	ADDRESS_OF r1, image_layout_words + 20
	ldr	r2, [r1]
	add	sp, r1, r2			@ word 5: the stack top, a distance from itself
	mov	r1, r8
	bl	choose_memory_base
	add	r4, r0, #KERNEL_TEXT_OFFSET

	// 6. The section map that caches_enable writes below r4 could overwrite the image when r4 lies
	// above this code and below the end of the zero-initialised area + 16 KiB + 1 MiB: then defer.
	// That end may lie past 4 GiB, above every address.
	adr	r0, .
	cmp	r4, r0
	bls	4f
	ADDRESS_OF r1, image_layout_words + 28
	ldr	r1, [r1]			@ word 7: page_table_headroom
	ADDRESS_OF r2, resume_point
	adds	r1, r1, r2
	mvncs	r1, #0
	cmp	r4, r1
	orrlo	r4, r4, #CACHES_OFF_FLAG
	blo	resume_point
	// With the caches on now, the image may go on in its copy before the decoding: the section map
	// must hold that copy's code as code too. r5 = the copy's distance, 0 when the image stays.
4:	bl	move_destination
	movs	r5, r11
	beq	5f
	ADDRESS_OF r0, resume_point
	bic	r0, r0, #31
	sub	r5, r11, r0
5:	bl	caches_enable
	b	resume_point
ENDFUNC image_entry

	.section .text.resume, "ax", %progbits

// resume_point: the rest of the start-up, where the moved copy of the image continues as well.
// Moves the image above the kernel when the two would overlap, then falls into common_boot_path.
//   in:        r4 = kernel_destination (| caches_off_flag), r7 = machine number, r8 = boot_data;
//              SVC mode (or HYP mode on the UEFI road), the entry mode in the SPSR
//   out:       never returns; the kernel is entered with r0 = 0, r1 = r7, r2 = r8
//   clobbered: everything but r4, r7, r8
//   stack:     startup_stack, only for unpack_kernel_image (and the decoder it runs)
FUNC resume_point
	// 7.1 The copy that runs this finds its stack and its end by distances.
	ADDRESS_OF r0, image_layout_words + 20
	ldr	r1, [r0]
	add	sp, r0, r1			@ word 5: stack top
	ldr	r1, [r0, #4]
	add	r10, r0, r1			@ word 6: end of the file, a distance from word 5

	// 7.2 A move only when the kernel would overwrite what is still to run.
	bl	move_destination		@ keeps r10
	cmp	r11, #0
	beq	common_boot_path

	// 7.3 The copy starts from a 32-byte boundary.
	adr	r9, resume_point
	bic	r9, r9, #31			@ r9 = source start

	// 7.4 Entered in HYP mode: the HYP service must run from the copy; no HVC until it is made.
	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	5f
	ADDRESS_OF r0, hyp_service_vectors
	sub	r0, r0, r9
	add	r0, r0, r11
	bl	hyp_change_vector_base		@ keeps r2-r12
5:
	// 7.5 Copy from the top down, 32 bytes per step: the destination lies above the source and the
	// two may overlap.
	sub	r10, r10, r9
	add	r10, r10, #31
	bic	r10, r10, #31			@ length
	add	r11, r11, r10			@ end of the destination
	add	r10, r10, r9			@ end of the source
6:	ldmdb	r10!, {r0-r3, r5, r6, r12, lr}
	stmdb	r11!, {r0-r3, r5, r6, r12, lr}
	cmp	r10, r9
	bhi	6b

	// 7.6 The copy, up to the top of its own stack, out of the data cache and into the instruction
	// stream. r6 = the offset of the copy; the clean keeps it.
	sub	r6, r11, r9
	mov	r0, r11
	add	r1, sp, r6
	bl	caches_clean_range

	// 7.7 Continue in the copy.
	adr	r0, resume_point
	add	pc, r0, r6

// move_destination: where the image must copy itself before the kernel is decoded, or 0 when it may
// stay: when the kernel lies above the heap and the section map above that, or ends below everything
// that still has to run. The copy goes above the kernel's end, on a 256-byte boundary. The sums are
// taken without wrapping at 4 GiB; a copy that would not end below 4 GiB (with its stack and heap)
// cannot be made, and the boot halts.
//   in:        r4 = kernel_destination (| caches_off_flag), sp = the run-time top of startup_stack
//   out:       r11 = the copy's destination, or 0; r5 = the kernel's size
//   clobbered: r0-r3, flags
//   stack:     none
	.type	move_destination, %function
move_destination:
	READ_SIZE_WORD r5, r0, r1
	mov	r11, #0
	bic	r2, r4, #CACHES_OFF_FLAG
	ldr	r0, .Lheap_size
	adds	r0, r0, sp
	addscc	r0, r0, #SECTION_MAP_BYTES
	bcs	1f				@ the map's end lies past 4 GiB, above any kernel
	cmp	r2, r0
	movhs	pc, lr
1:	adds	r3, r2, r5			@ the kernel's end
	bcs	2f
	adr	r0, common_boot_path
	cmp	r3, r0
	movls	pc, lr
	adds	r11, r3, #MOVE_GAP
	bcs	2f
	bic	r11, r11, #0xff
	ldr	r0, .Lheap_size
	add	r0, r0, sp			@ the heap's end (0 when it is 4 GiB)
	adr	r1, resume_point
	bic	r1, r1, #31
	sub	r0, r0, r1
	sub	r0, r0, #1			@ the copy's last byte, from its start
	mvn	r1, r11				@ 4 GiB - 1 - destination
	cmp	r0, r1
	movls	pc, lr
2:	adr	r0, .Lno_room_above_kernel
	b	halt_with_message
	.size	move_destination, . - move_destination
.Lno_room_above_kernel:
	.asciz	"No room below 4 GiB to move the image above the kernel"
	.balign	4

// common_boot_path: shared with the UEFI road's hand-off. Fixes up the global offset table, clears the
// zero-initialised area, has the payload decoded and enters the kernel.
//   in:        r4 = kernel_destination (| caches_off_flag), r7 = machine number, r8 = boot_data,
//              sp = the run-time top of startup_stack, the entry mode in the current mode's SPSR
//   out:       never returns
	.global	common_boot_path
	.hidden	common_boot_path
	.type	common_boot_path, %function
common_boot_path:
	// 8. Load offset = run-time address of word 0 - its content; added once to every GOT word.
	ADDRESS_OF r0, image_layout_words
	ldr	r1, [r0]
	subs	r9, r0, r1			@ r9 = load offset
	beq	8f
	ldr	r2, [r0, #12]
	add	r2, r2, r9			@ word 3: the table's start
	ldr	r3, [r0, #16]
	add	r3, r3, r9			@ word 4: its end
	b	7f
6:	ldr	r1, [r2]
	add	r1, r1, r9
	str	r1, [r2], #4
7:	cmp	r2, r3
	blo	6b
8:
	// 9. Clear the zero-initialised area, 16 bytes per step, testing after each step: the last step
	// may write up to 12 bytes into the bottom of the stack, which holds nothing yet.
	ldr	r2, [r0, #4]
	add	r2, r2, r9			@ word 1: start
	ldr	r3, [r0, #8]
	add	r3, r3, r9			@ word 2: end
	mov	r0, #0
	mov	r1, #0
	mov	r5, #0
	mov	r6, #0
9:	stmia	r2!, {r0, r1, r5, r6}
	cmp	r2, r3
	blo	9b

	// 10. A deferred enable happens now: after a move the section map lies below the kernel, and
	// without one it lies above the heap. The image stays where it runs (r5 = 0 from step 9).
	tst	r4, #CACHES_OFF_FLAG
	bic	r4, r4, #CACHES_OFF_FLAG
	blne	caches_enable

	// 11. Decode the payload to the kernel's place; the heap lies directly above the stack's top.
	mov	r0, r4
	mov	r1, sp
	ldr	r2, .Lheap_size
	add	r2, r2, sp
	mov	r3, r7
	bl	unpack_kernel_image

	// 12. The kernel out to memory, then the caches off.
	READ_SIZE_WORD r1, r0, r2
	mov	r0, r4
	add	r1, r1, r4
	bl	caches_clean_range
	bl	caches_disable

	// 13. Entered in HYP mode: back to HYP mode through kernel_entry_vectors, whose slot 0x14 takes
	// the HVC from SVC mode to jump_to_kernel (and whose slot 0x08 takes the HVC that
	// hyp_change_vector_base makes when already in HYP mode, on the UEFI road).
	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	jump_to_kernel
	ADDRESS_OF r0, kernel_entry_vectors
	bl	hyp_change_vector_base
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
	b	jump_to_kernel			@ not reached: the HVC enters the kernel
ENDFUNC resume_point

	IMAGE_LAYOUT_WORDS

// The heap's size: 64 KiB, or a smaller one that a test image is linked with.
.Lheap_size:
	.word	__heap_size

	.section .text.kernel_entry, "ax", %progbits

// jump_to_kernel: enter the kernel by the kernel entry contract, in the current mode.
//   in:        r4 = kernel_destination (bit 0 clear), r7 = machine number, r8 = boot_data
//   out:       at r4: r0 = 0, r1 = r7, r2 = r8
//   clobbered: r0-r2
//   stack:     none
FUNC jump_to_kernel
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
ENDFUNC jump_to_kernel

// kernel_entry_vectors: the HYP vector table in force when the kernel is entered in HYP mode. An HVC
// from SVC mode arrives at the trap slot and enters the kernel; an HVC in HYP mode arrives at slot
// 0x08 and turns the HYP MMU off first. Every other exception stops in its own slot.
	.balignl 32, ARM_NOP_WORD
FUNC kernel_entry_vectors, 5
	b	.				@ 0x00 not used
	b	.				@ 0x04 undefined instruction in HYP mode
	b	hyp_mmu_off_then_jump		@ 0x08 HVC in HYP mode
	b	.				@ 0x0c prefetch abort in HYP mode
	b	.				@ 0x10 data abort in HYP mode
	b	jump_to_kernel			@ 0x14 HYP trap: HVC from a PL1 mode
	b	.				@ 0x18 IRQ
	b	.				@ 0x1c FIQ
ENDFUNC kernel_entry_vectors

// hyp_mmu_off_then_jump: in HYP mode, the HYP MMU and data cache off, then jump_to_kernel.
//   in:        as jump_to_kernel; HYP mode
//   out:       as jump_to_kernel
//   clobbered: r0-r2
//   stack:     none
FUNC hyp_mmu_off_then_jump
	.arch	armv7-a
	.arch_extension virt
	mrc	CP15_HSCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	mcr	CP15_HSCTLR(r0)
	isb
	.arch	armv4
	b	jump_to_kernel
ENDFUNC hyp_mmu_off_then_jump
