/* The hand-off caller: position independent, linked at 0. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.caller)) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment .note*) }
}
