// Placeholder of the EFI stub's runtime_virtual_base, taken from the archive only while something
// refers to it and the core does not define it: runtime regions are packed upward from this address.
	.section .data.stub.1_runtime_virtual_base, "aw", %progbits
	.weak	runtime_virtual_base
	.hidden	runtime_virtual_base
	.type	runtime_virtual_base, %object
	.balign	8
runtime_virtual_base:
	.word	0x20000000, 0
	.size	runtime_virtual_base, 8
