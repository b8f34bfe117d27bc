// Placeholder EFI application, only linked while the core has no uefi_application_entry: it refuses
// to run (EFI_UNSUPPORTED), and it brings the EFI stub globals that have no owner yet, each in the
// section that orders it, so that the initialised data already has its final shape. With the real
// entry in the core this member is not taken, and none of these bytes remain.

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

	// Runtime regions are packed upward from this virtual address.
	.section .data.stub.1_runtime_virtual_base, "aw", %progbits
	.weak	runtime_virtual_base
	.hidden	runtime_virtual_base
	.type	runtime_virtual_base, %object
	.balign	8
runtime_virtual_base:
	.word	0x20000000, 0
	.size	runtime_virtual_base, 8

	.section .data.stub.3_identity_runtime_map, "aw", %progbits
	.weak	identity_runtime_map
	.hidden	identity_runtime_map
	.type	identity_runtime_map, %object
identity_runtime_map:
	.byte	0
	.size	identity_runtime_map, 1

	// e03fc20a-85dc-406e-b90e-4ab502371d95, in EFI_GUID byte order.
	.section .data.stub.6_screen_description_table_guid, "aw", %progbits
	.weak	SCREEN_DESCRIPTION_TABLE_GUID
	.hidden	SCREEN_DESCRIPTION_TABLE_GUID
	.type	SCREEN_DESCRIPTION_TABLE_GUID, %object
	.balign	4
SCREEN_DESCRIPTION_TABLE_GUID:
	.word	0xe03fc20a
	.hword	0x85dc, 0x406e
	.byte	0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95
	.size	SCREEN_DESCRIPTION_TABLE_GUID, 16
