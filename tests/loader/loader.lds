/* The test loader: position independent, linked at 0. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.loader)) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment .note*) }
}
