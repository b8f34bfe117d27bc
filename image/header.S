// The first 4 KiB of the boot image (the image header and the PE/COFF header) and the image table.
// Loaders read these; of the image's own code only the EFI stub's kernel placement reads one word,
// the kernel's zero-initialised size in the image table. Every computed field is a symbol of image/tovra.lds,
// where the rules behind it are written and asserted.

	.syntax	unified
	.arm

// Image header: the first 36 bytes run as nine instructions that leave every register as it was and
// reach image_entry at 0x1000; the first two bytes read "MZ" for PE loaders.
	.section .image_header, "ax", %progbits
	.global	image_header
	.hidden	image_header
image_header:
	.word	0xe2255a4d			@ eor r5, r5, #0x4d000: "MZ"
	.word	0xe2255a4d			@ the same again: r5 restored
	.rept	6
	.word	0xe1a00000			@ mov r0, r0
	.endr
	b	image_entry			@ 0xea0003f6 with image_entry at 0x1000 (asserted)
	.word	0x016f2818			@ header_magic
	.word	0				@ load_start: position independent
	.word	__file_end			@ load_end: the file's length
	.word	0x04030201			@ byte_order_mark
	.word	0x45454545			@ table_marker
	.word	__image_table_start		@ table_offset
	.word	pe_header - image_header	@ pe_offset, the DOS header's e_lfanew

// PE/COFF header. Sections are mapped at their file offsets, so a UEFI loader places every byte at
// the same distance from the load address as a plain loader does.
pe_header:
	.ascii	"PE\0\0"
	.hword	0x01c2				@ Machine: 32-bit ARM
	.hword	2				@ NumberOfSections
	.word	0				@ TimeDateStamp
	.word	0				@ PointerToSymbolTable
	.word	0				@ NumberOfSymbols
	.hword	optional_header_end - optional_header	@ SizeOfOptionalHeader
	.hword	0x0306				@ executable, no line numbers, 32-bit, no debug info
optional_header:
	.hword	0x010b				@ Magic: PE32
	.byte	0x02				@ MajorLinkerVersion
	.byte	0x14				@ MinorLinkerVersion
	.word	__pe_text_size			@ SizeOfCode
	.word	__pe_data_virtual_size		@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	.word	uefi_application_entry		@ AddressOfEntryPoint
	.word	__text_start			@ BaseOfCode
	.word	__data_start			@ BaseOfData
	.word	0				@ ImageBase
	.word	0x1000				@ SectionAlignment
	.word	0x200				@ FileAlignment
	.hword	0, 0				@ Major/MinorOperatingSystemVersion
	.hword	1, 0				@ Major/MinorImageVersion
	.hword	0, 0				@ Major/MinorSubsystemVersion
	.word	0				@ Win32VersionValue
	.word	__pe_size_of_image		@ SizeOfImage
	.word	__text_start			@ SizeOfHeaders
	.word	0				@ CheckSum
	.hword	10				@ Subsystem: EFI application
	.hword	0				@ DllCharacteristics
	.word	0, 0, 0, 0			@ stack and heap reserve and commit
	.word	0				@ LoaderFlags
	.word	6				@ NumberOfRvaAndSizes
	// export, import, resource, exception, certificate, base relocation: none
	.rept	6
	.word	0, 0
	.endr
optional_header_end:

section_table:
	.ascii	".text\0\0\0"
	.word	__pe_text_size			@ VirtualSize
	.word	__text_start			@ VirtualAddress
	.word	__pe_text_size			@ SizeOfRawData
	.word	__text_start			@ PointerToRawData
	.word	0, 0				@ PointerToRelocations, PointerToLinenumbers
	.hword	0, 0				@ NumberOfRelocations, NumberOfLinenumbers
	.word	0x60000020			@ code, execute, read

	.ascii	".data\0\0\0"
	.word	__pe_data_virtual_size		@ VirtualSize: up to SizeOfImage
	.word	__data_start			@ VirtualAddress
	.word	__data_file_size		@ SizeOfRawData
	.word	__data_start			@ PointerToRawData
	.word	0, 0
	.hword	0, 0
	.word	0xc0000040			@ initialised data, read, write

	.word	0xe320f000, 0xe320f000		@ no-operation fill
	// zero up to 0x1000 comes from the linker script

// Image table: blocks of words ended by a zero word. One block, "KLSZ", for boot loaders.
	.section .image_table, "a", %progbits
	.balign	4
	.global	image_table
	.hidden	image_table
image_table:
	.word	6				@ block_words
	.ascii	"KLSZ"
	.word	kernel_payload_size_word	@ size_word_addr
	.word	__kernel_zero_init_size		@ kernel_zero_init_size, given by the packer
	.word	0x8000				@ kernel_text_offset
	.word	__heap_size			@ heap_size
	.word	0				@ end of the table

	.section .image_header
	.if (optional_header_end - optional_header) != 0x90
	.error "the optional header must be 96 bytes of fields and six data directories"
	.endif
	.if (section_table - image_header) != 0xe8 || (. - image_header) != 0x140
	.error "the section table must lie at 0xe8 and the PE/COFF header end at 0x140"
	.endif
