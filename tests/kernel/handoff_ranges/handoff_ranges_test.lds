/* The hand-off ranges test: one raw binary that QEMU's virt board loads at RAM + 0x10000. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(test_entry)

SECTIONS
{
	. = 0x40010000;
	.text : {
		KEEP(*(.text.test_entry))
		/* The stand-ins in front of the entry, as the image has the cache routines there. */
		KEEP(*(.text.stand_ins))
		KEEP(*(.text.handoff))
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
		. += 0x1000;
		__caller_stack_top = .;
		. += 0x1000;
		__stack_top = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
