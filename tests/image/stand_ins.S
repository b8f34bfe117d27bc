// Stand-ins for the entry points that the linker script requires, for the minimal cores of the image
// tests (the image headers plus a case's own few lines): weak, so that a case that defines one of
// them itself wins. They only let such an image link and be checked; nothing here boots. As in the
// real start-up, the layout words follow resume_point and the stack word the hand-off entry.
#include "arm.h"
#include "layout_words.h"

	.syntax	unified
	.arm

	.section .text.image_entry, "ax", %progbits
	.weak	image_entry
	.hidden	image_entry
	.type	image_entry, %function
image_entry:
	b	resume_point
	.size	image_entry, . - image_entry

	.section .text.resume, "ax", %progbits
	.weak	resume_point
	.hidden	resume_point
	.type	resume_point, %function
resume_point:
	b	resume_point
	.size	resume_point, . - resume_point
	IMAGE_LAYOUT_WORDS

	.section .text.handoff, "ax", %progbits
	.weak	uefi_handoff_entry
	.hidden	uefi_handoff_entry
	.type	uefi_handoff_entry, %function
uefi_handoff_entry:
	b	uefi_handoff_entry
	.size	uefi_handoff_entry, . - uefi_handoff_entry
	HANDOFF_STACK_WORD

	.section .text.uefi_application_entry, "ax", %progbits
	.weak	uefi_application_entry
	.hidden	uefi_application_entry
	.type	uefi_application_entry, %function
	.balign	4
uefi_application_entry:
	mov	r0, #0x80000000
	orr	r0, r0, #3			@ EFI_UNSUPPORTED
	mov	pc, lr
	.size	uefi_application_entry, . - uefi_application_entry
