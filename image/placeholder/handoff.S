// Placeholder UEFI hand-off entry with its stack word; only linked while the core lacks one.
#include "arm.h"
#include "layout_words.h"

	.syntax	unified
	.arm
	.section .text.handoff, "ax", %progbits
	.weak	uefi_handoff_entry
	.hidden	uefi_handoff_entry
	.type	uefi_handoff_entry, %function
uefi_handoff_entry:
	b	uefi_handoff_entry
	.size	uefi_handoff_entry, . - uefi_handoff_entry
	HANDOFF_STACK_WORD
