// Placeholder of SCREEN_DESCRIPTION_TABLE_GUID, taken from the archive only while something refers to
// it and the core does not define it. e03fc20a-85dc-406e-b90e-4ab502371d95, in EFI_GUID byte order.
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
