// A stand-in EFI application for the emulator test of the PE/COFF header: when UEFI firmware has
// loaded the image and called AddressOfEntryPoint, it reports on the virt board's UART whether the
// image's whole memory past the file (zero-initialised area, stack and heap) came zero-filled, as the
// .data section's virtual size asks, then shuts the machine down through ResetSystem.
	.syntax	unified
	.arm
	.arch	armv7-a
	.section .text.uefi_application_entry, "ax", %progbits
	.global	uefi_application_entry
	.balign	4
uefi_application_entry:
	mov	r8, r1				@ EFI_SYSTEM_TABLE
	adr	r0, .Lentered
	bl	put_text
	adr	r4, .Lbase
	ldr	r5, .Ltail_start
	add	r5, r5, r4
	ldr	r6, .Ltail_end
	add	r6, r6, r4
	mov	r7, #0
1:	cmp	r5, r6
	bhs	2f
	ldr	r0, [r5], #4
	orr	r7, r7, r0
	b	1b
2:	cmp	r7, #0
	adreq	r0, .Lzero
	adrne	r0, .Lnot_zero
	bl	put_text
	ldr	r12, [r8, #56]			@ RuntimeServices
	ldr	r12, [r12, #64]			@ ResetSystem
	mov	r0, #2				@ EfiResetShutdown
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	blx	r12
3:	b	3b

put_text:
	ldr	r2, .Luart
1:	ldrb	r1, [r0], #1
	cmp	r1, #0
	bxeq	lr
	strb	r1, [r2]
	b	1b

	.balign	4
.Lbase:
.Ltail_start:	.word	__file_end - .Lbase
.Ltail_end:	.word	__heap_end - .Lbase
.Luart:		.word	0x09000000
.Lentered:	.asciz	"tovra-probe: PE entry reached\n"
.Lzero:		.asciz	"tovra-probe: memory past the file is zero up to the heap's end\n"
.Lnot_zero:	.asciz	"tovra-probe: memory past the file is NOT zero\n"
	.balign	4
