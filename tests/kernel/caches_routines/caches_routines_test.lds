/* The cache routines test: position independent, linked at 0, run wherever the board loads it. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
	. = 0;
	.text : {
		/* All of the program runs with the MMU on after the enable. */
		__mapped_code_start = .;
		KEEP(*(.text.start))
		KEEP(*(SORT_BY_NAME(.text.caches*)))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
		*(.bss .bss.* COMMON)
	}
	.got : { *(.got .got.plt) }
	ASSERT(SIZEOF(.got) == 0, "the test must not need a global offset table")
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note .note.*) }
}
