/* The HYP service test: one raw binary that QEMU's virt board loads at RAM + 0x10000. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(test_entry)

SECTIONS
{
	. = 0x40010000;
	.text : {
		KEEP(*(.text.test_entry))
		/* The service comes early, so that a copy of a few hundred bytes from its vectors on stays
		 * inside the image. */
		KEEP(*(.text.hyp))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
	}
	.bss (NOLOAD) : {
		. = ALIGN(32);
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		__bss_end = .;
		. += 0x4000;
		__stack_top = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
