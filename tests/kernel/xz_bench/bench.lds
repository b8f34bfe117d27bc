/* The XZ benchmark, linked where QEMU's virt board enters a -kernel file. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
	. = 0x40010000;
	.text : { KEEP(*(.text.entry)) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) *(.got .got.plt) }
	.bss : { *(.bss .bss.* COMMON) . = ALIGN(8); bench_stack_top = bench_stack + 8192; }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
