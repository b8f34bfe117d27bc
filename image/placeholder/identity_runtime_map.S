// Placeholder of the EFI stub's identity_runtime_map flag, taken from the archive only while
// something refers to it and the core does not define it.
	.section .data.stub.3_identity_runtime_map, "aw", %progbits
	.weak	identity_runtime_map
	.hidden	identity_runtime_map
	.type	identity_runtime_map, %object
identity_runtime_map:
	.byte	0
	.size	identity_runtime_map, 1
