// The words through which position-independent start-up code finds its regions at run time.
// Assembly only: `#include "layout_words.h"` from a .S file, then
//
//   image_entry:  ...last instruction...
//                 IMAGE_LAYOUT_WORDS        @ the nine words, directly after image_entry's code
//   uefi_handoff_entry: ...last instruction...
//                 HANDOFF_STACK_WORD        @ its one word
//
// Every value comes from a symbol that image/tovra.lds defines, so the words always agree with the
// linked layout. Words 0 to 4 and 7 are link-time constants that nothing relocates: the start-up derives
// the load offset from word 0 (its run-time address minus its content). Words 5 and 8 and the hand-off
// word are distances from their own position, word 6 from word 5's: added to the run-time address of
// that word, each gives a run-time address directly.
//
// The self-move copies the image from resume_point (rounded down to 32 bytes) on, and the moved copy
// reads words 5, 6 and 8, so the nine words must lie at or above that point: after resume_point, at the
// end of the start-up's code (the linker script asserts it).
//
// Each macro also defines a hidden symbol (image_layout_words, handoff_stack_word), for that assertion
// and for the tests; an image has one of each.
#ifndef TOVRA_IMAGE_LAYOUT_WORDS_H
#define TOVRA_IMAGE_LAYOUT_WORDS_H

#ifdef __ASSEMBLER__
// Symbols of the layout, all defined by image/tovra.lds:
//   __bss_start, __bss_end      zero-initialised area (end exclusive; a multiple of 8 above start)
//   __got_start, __got_end      global offset table, at the start of the initialised data
//   __stack_top                 top of startup_stack, which is also the start of the heap
//   __file_end                  end of the file (load_end)
//   __page_table_headroom       __bss_end - resume_point + 16 KiB + 1 MiB
//   kernel_payload_size_word    the payload's last 4 bytes (the kernel's length, not 4-byte aligned)
//   kernel_payload_start, kernel_payload_end   the payload's bounds, the end after the size word
//   __heap_size, __heap_end     size (an absolute constant) and end of the decompressor heap

.macro IMAGE_LAYOUT_WORDS
	.balign	4
	.global	image_layout_words
	.hidden	image_layout_words
	.type	image_layout_words, %object
image_layout_words:
	.word	image_layout_words		@ 0: link address of this word
	.word	__bss_start			@ 1: zero-initialised area, start
	.word	__bss_end			@ 2: zero-initialised area, end
	.word	__got_start			@ 3: global offset table, start
	.word	__got_end			@ 4: global offset table, end
.Llayout_word5\@:
	.word	__stack_top - .			@ 5: stack top, from word 5
	.word	__file_end - .Llayout_word5\@	@ 6: end of the file, from word 5
	.word	__page_table_headroom		@ 7: page_table_headroom
	.word	kernel_payload_size_word - .	@ 8: the payload's size word, from word 8
	.size	image_layout_words, . - image_layout_words
.endm

.macro HANDOFF_STACK_WORD
	.balign	4
	.global	handoff_stack_word
	.hidden	handoff_stack_word
	.type	handoff_stack_word, %object
handoff_stack_word:
	.word	__stack_top - .			@ stack top, from this word
	.size	handoff_stack_word, 4
.endm
#endif

#endif
