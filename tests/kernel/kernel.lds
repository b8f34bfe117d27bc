/* The test kernel: position independent, linked at 0 and run wherever it is entered. Its image is
 * everything up to and including the CRC word, which the build fills with the CRC-32 of the bytes
 * before it; the zero-initialised area and the stack follow the image and are not stored. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		KEEP(*(SORT_BY_NAME(.text.report_checks.*)))
		*(.text .text.*)
	}
	.rodata : {
		*(.rodata .rodata.*)
		KEEP(*(.rodata.filler))
	}
	.data : { *(.data .data.*) }
	.got : { *(.got .got.plt .igot .igot.plt) }
	ASSERT(SIZEOF(.got) == 0, "the test kernel must not need a global offset table")
	. = ALIGN(4);
	.crc : {
		__crc_word = .;
		LONG(0)
	}
	ASSERT(SIZEOF(.crc) == 4, "the CRC word is the whole .crc section, so the build can replace it")
	__image_end = .;
	.bss (NOLOAD) : {
		/* Written at entry, before the CRC is taken, so outside the image; not cleared either. */
		. = ALIGN(8);
		KEEP(*(.noinit.entry_state))
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		. += 0x2000;
		__stack_top = .;
		__bss_end = .;
	}
	.rel.dyn : { *(.rel.dyn .rel.* .rela.*) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "the test kernel must carry no relocations")
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.* .interp .dynamic .dynsym .dynstr .hash .gnu.hash) }
}
