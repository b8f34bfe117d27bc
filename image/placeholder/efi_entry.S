// Placeholder EFI application, only linked while the core has no uefi_application_entry: it refuses
// to run (EFI_UNSUPPORTED).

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
