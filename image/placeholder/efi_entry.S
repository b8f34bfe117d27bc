// Placeholder EFI application, only linked while the core has no uefi_application_entry: it refuses
// to run (EFI_UNSUPPORTED). It refers to the EFI stub globals that have no owner yet, so that their
// placeholders come along and the initialised data already has its final shape.

	.syntax	unified
	.arm
	.section .text.uefi_application_entry, "ax", %progbits
	.arch	armv7-a
	.weak	uefi_application_entry
	.hidden	uefi_application_entry
	.type	uefi_application_entry, %function
	.balign	4
uefi_application_entry:
	mov	r0, #0x80000000
	orr	r0, r0, #3			@ EFI_UNSUPPORTED
	bx	lr
	.size	uefi_application_entry, . - uefi_application_entry
	// Never read: they only keep the placeholder globals in the image.
	.word	runtime_virtual_base - .
	.word	identity_runtime_map - .
