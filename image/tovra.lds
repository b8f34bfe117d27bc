/*
 * The boot image: one position-independent file linked at address 0, whose link addresses equal its
 * file offsets. Regions in file and memory order:
 *
 *   0x0      image header and PE/COFF header (header.S), zero up to 0x1000
 *   0x1000   code, in the order the start-up relies on, then all other code
 *            image table (4-byte aligned), read-only data, kernel payload (no alignment)
 *            zero fill to a multiple of 4 KiB
 *            initialised data, 512 bytes: GOT first, then the EFI stub's globals
 *   file end zero-initialised area, startup_stack (4 KiB), decompressor heap (64 KiB)
 *
 * The packer links the image core with a payload object and gives __kernel_zero_init_size; it may
 * also give a smaller __heap_size for a test image (--defsym). It links with --gc-sections: a section
 * nothing refers to is dropped, except the ordered start-up sections below, which are kept whole.
 * The payload's bounds are kernel_payload_start and kernel_payload_end (after the size word).
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_entry)

/* Symbols the layout needs; the EXTERN also keeps their sections through --gc-sections. */
EXTERN(image_entry resume_point uefi_handoff_entry uefi_application_entry)

PROVIDE(__heap_size = 0x10000);
__stack_size = 0x1000;
__text_start = 0x1000;
__data_file_size = 0x200;

SECTIONS
{
	. = 0;

	.text : {
		KEEP(*(.image_header))
		ASSERT(. <= __text_start, "the image and PE/COFF headers must fit below 0x1000");
		FILL(0);
		. = __text_start;
		/* Alignment gaps in code hold no-operation instructions. */
		FILL(0xe320f000);

		/* The start-up, in this order: only the image header, the PE/COFF header and the first steps
		 * of image_entry may lie below resume_point, the source of the self-move. Code reached by
		 * falling through from one section to the next must be kept as a whole. */
		KEEP(*(.text.image_entry))
		KEEP(*(.text.resume))
		KEEP(*(.text.caches))
		KEEP(*(SORT_BY_NAME(.text.caches.*)))
		__caches_end = .;
		KEEP(*(.text.kernel_entry))
		KEEP(*(.text.handoff))
		KEEP(*(.text.hyp))

		/* Everything else: C/C++, runtime, dependencies, EFI stub, linker veneers. */
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt)

		/* Image table, directly after the code. */
		. = ALIGN(4);
		__image_table_start = .;
		KEEP(*(.image_table))
		__image_table_end = .;

		*(.rodata .rodata.*)

		/* The payload: the XZ stream and its size word, wherever the read-only data ends. */
		kernel_payload_start = .;
		KEEP(*(.kernel_payload))
		kernel_payload_end = .;
		kernel_payload_size_word = kernel_payload_end - 4;

		FILL(0);
		. = ALIGN(0x1000);
	}

	/* Initialised data, 512 bytes in the file. The EFI stub reaches its globals PC-relatively; the
	 * payload-decoding code reaches its globals through the GOT, which the start-up relocates by the
	 * load offset, so the GOT opens the data and holds nothing else. */
	.data : {
		__data_start = .;
		__got_start = .;
		*(.got)
		*(.got.plt)
		*(.igot .igot.plt)
		__got_end = .;
		KEEP(*(SORT_BY_NAME(.data.stub.*)))
		*(.data .data.*)
		__data_used_end = .;
		ASSERT(__data_used_end - __data_start <= __data_file_size,
		       "the initialised data must fit in 512 bytes");
		. = __data_start + __data_file_size;
		__file_end = .;
	}

	/* Not stored in the file. The area ends on an 8-byte boundary so that the stack above it keeps the
	 * procedure-call alignment; the clearing loop may write up to 12 bytes past it, into the bottom of
	 * the stack. */
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		__bss_end = .;
	}

	.stack (NOLOAD) : {
		startup_stack = .;
		. += __stack_size;
		__stack_top = .;
	}

	.heap (NOLOAD) : {
		__heap_start = .;
		. += __heap_size;
		__heap_end = .;
	}

	/* No static constructors: nothing would run them. */
	.init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array .fini_array .fini_array.* .dtors .dtors.*)) }
	ASSERT(SIZEOF(.init_array) == 0, "static constructors or destructors are not allowed in the image")

	/* Never dynamic: the image carries no relocation records. */
	.rel.dyn : { *(.rel.dyn .rel.* .rela.* .rel.iplt) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "the image must carry no relocation records")

	.ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
	.comment 0 : { *(.comment) }
	.debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_loc 0 : { *(.debug_loc) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str_offsets 0 : { *(.debug_str_offsets) }
	.debug_addr 0 : { *(.debug_addr) }
	.debug_macro 0 : { *(.debug_macro) }
	.debug_names 0 : { *(.debug_names) }
	.debug_types 0 : { *(.debug_types) }
	.debug_pubnames 0 : { *(.debug_pubnames) }
	.debug_pubtypes 0 : { *(.debug_pubtypes) }
	.debug_gnu_pubnames 0 : { *(.debug_gnu_pubnames) }
	.debug_gnu_pubtypes 0 : { *(.debug_gnu_pubtypes) }
	.stab 0 : { *(.stab) }
	.stabstr 0 : { *(.stabstr) }

	/* No unwinding, no exceptions: the tables would only take room. The packer links with
	 * --orphan-handling=error, so a section this script does not name stops the link. */
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .note .note.* .interp .dynamic .dynsym .dynstr .hash .gnu.hash .gnu_debuglink .gnu.attributes) }
}

/* Fields of the headers (header.S) and the layout words (layout_words.h). */
__pe_text_size = __data_start - __text_start;
/* The UEFI road owns the decompressor heap by its PE image size: SizeOfImage (the initialised data's
 * virtual size with it) reaches the end of the heap, rounded up to 0x200, so the firmware's allocation
 * for the image covers the zero-initialised area, the stack and the heap, and the EFI stub needs to
 * reserve nothing before the hand-off. */
__pe_size_of_image = ALIGN(__heap_end, 0x200);
__pe_data_virtual_size = __pe_size_of_image - __data_start;
__page_table_headroom = __bss_end - resume_point + 0x4000 + 0x100000;
/* The first code that runs once the caches may be on: image_entry, which calls caches_enable and goes
 * on after it. build_section_map maps as code every section from this one's through the section after
 * its own, which holds all code that follows while the code ends within 1 MiB of it. */
__mapped_code_start = image_entry;
ASSERT((DEFINED(build_section_map) ? __image_table_start - build_section_map : 0) <= 0x100000,
       "the code must end within 1 MiB of build_section_map, which maps only the section after its own as code")

/* The rules of the layout. */
ASSERT(image_header == 0, "the image header must open the file")
ASSERT(image_entry == __text_start, "image_entry must lie at 0x1000, the target of the header's branch")
ASSERT(resume_point >= image_entry, "resume_point must follow image_entry")
ASSERT(uefi_handoff_entry > resume_point, "the hand-off entry must follow the start-up")
ASSERT(image_layout_words >= (resume_point & ~31) && image_layout_words < __image_table_start,
       "the layout words must lie in the code that a self-move copies, from resume_point on")
ASSERT((DEFINED(dispatch_cache_op) && DEFINED(hyp_mmu_off_then_jump)) ?
       (dispatch_cache_op < uefi_handoff_entry && hyp_mmu_off_then_jump < uefi_handoff_entry) : 1,
       "the hand-off entry must follow the cache routines and the kernel entry code: its first clean covers them")
ASSERT(image_layout_words % 4 == 0 && handoff_stack_word % 4 == 0, "layout words must be aligned words")
ASSERT(handoff_stack_word > uefi_handoff_entry && handoff_stack_word < __image_table_start,
       "the stack word must follow uefi_handoff_entry")
ASSERT(uefi_application_entry >= __text_start && uefi_application_entry < __data_start,
       "the PE entry point must lie inside .text")
ASSERT((uefi_application_entry & 3) == 0, "the PE entry point must be ARM code")
/* While the image copies itself, the old copy still runs the rest of the start-up from common_boot_path
 * and the cache routines behind it. The copy begins at least 0x800 bytes (the start-up's 0x900 gap less
 * the rounding to 256) above the kernel's end, which lies above common_boot_path, so all of that code
 * must end within 0x800 bytes of it. */
ASSERT((DEFINED(common_boot_path) ? __caches_end - common_boot_path : 0) <= 0x800,
       "the cache routines must end within 0x800 bytes of common_boot_path, or the self-move gap must grow")
ASSERT(__image_table_start % 4 == 0, "the image table must be 4-byte aligned")
ASSERT(__image_table_end - __image_table_start == 28, "the image table is one KLSZ block and a zero word")
ASSERT(kernel_payload_end - kernel_payload_start >= 4 + 32, "the payload must hold an XZ stream and its size word")
ASSERT(__data_start % 0x1000 == 0, "the initialised data must start on a 4 KiB boundary")
ASSERT(__got_start == __data_start, "the GOT must open the initialised data")
ASSERT(__file_end - __data_start == __data_file_size, "the initialised data is stored as 512 bytes")
ASSERT(__bss_start == __file_end, "the zero-initialised area must begin at the end of the file")
ASSERT(startup_stack == __bss_end, "startup_stack must follow the zero-initialised area directly")
ASSERT(__stack_top - startup_stack == 0x1000, "startup_stack must be 4 KiB")
ASSERT(__stack_top % 8 == 0, "the stack top must keep the procedure-call alignment")
ASSERT(__heap_start == __stack_top, "the heap must start at the top of startup_stack")
ASSERT(__heap_size > 0 && __heap_size <= 0x10000, "the heap must be at most 64 KiB")
ASSERT((DEFINED(kernel_entry_vectors) ? kernel_entry_vectors % 32 : 0) == 0,
       "kernel_entry_vectors must lie on a 32-byte boundary")
ASSERT((DEFINED(hyp_service_vectors) ? hyp_service_vectors % 32 : 0) == 0,
       "hyp_service_vectors must lie on a 32-byte boundary")
ASSERT((DEFINED(mmu_switch_on_tail) ? mmu_switch_on_tail % 32 : 0) == 0,
       "the closing block of mmu_switch_on must lie on a 32-byte boundary")
