// Numbers of the cache and MMU control of the plain road: the processor table's row layout, the
// section map, the protection-unit region and the cp15 operations the cache routines issue.
// Preprocessor definitions only (plus assembler macros), so that the test kernel's C++ can share them.
#ifndef TOVRA_DECOMPRESSOR_CACHE_DEFS_H
#define TOVRA_DECOMPRESSOR_CACHE_DEFS_H

#include "arm.h"

// One row of cpu_cache_ops_table: two ID words, then three slot instructions.
#define CACHE_ROW_ID_VALUE 0
#define CACHE_ROW_ID_MASK 4
#define CACHE_ROW_ENABLE_SLOT 8
#define CACHE_ROW_DISABLE_SLOT 12
#define CACHE_ROW_CLEAN_SLOT 16
#define CACHE_ROW_BYTES 20
#define CACHE_TABLE_ROWS 19

// Bits 4 and 5 of SCTLR on pre-ARMv6 cores: the 32-bit exception and address modes, which are kept
// set. (On ARMv7 bit 5 is CP15BEN.)
#define SCTLR_LEGACY_P (1 << 4)
#define SCTLR_LEGACY_D (1 << 5)

// The section map: one short-descriptor section entry per MiB, 16 KiB, below kernel_destination.
#define SECTION_MAP_BYTES 0x4000
#define SECTION_MAP_ALIGN_SHIFT 14  // the map starts on a 16 KiB boundary
#define SECTION_SHIFT 20            // one MiB per section
#define SECTION_BYTES (1 << SECTION_SHIFT)
#define SECTION_ENTRY_SHIFT 2       // four bytes per descriptor
#define SECTION_COUNT 4096
#define CACHE_WINDOW_ALIGN_SHIFT 18  // the cacheable window starts on a 256 KiB boundary
#define CACHE_WINDOW_BYTES 0x10000000  // 256 MiB

#define SECTION_TYPE (1 << 1)        // bits 1:0 = 0b10: section descriptor
#define SECTION_B (1 << 2)           // bufferable
#define SECTION_C (1 << 3)           // cacheable
#define SECTION_BIT4 (1 << 4)        // must be one before ARMv6; execute-never on ARMv7
#define SECTION_AP_FULL (3 << 10)    // access permissions 0b11: full access, domain 0
// Attributes handed to build_section_map for the window: bits 1 to 4 before ARMv7, bits 1 to 3 on it.
#define SECTION_ATTR_LEGACY (SECTION_BIT4 | SECTION_C | SECTION_B | SECTION_TYPE)  // 0x1E
#define SECTION_ATTR_ARMV7 (SECTION_C | SECTION_B | SECTION_TYPE)                  // 0x0E
// Every section outside the window: uncached, unbuffered (and execute-never on ARMv7).
#define SECTION_UNCACHED (SECTION_AP_FULL | SECTION_BIT4 | SECTION_TYPE)  // 0xC12

// Domain access control: all sixteen domains manager; or domain 0 client and the rest manager.
#define DACR_ALL_MANAGER 0xFFFFFFFF
#define DACR_D0_CLIENT_OTHERS_MANAGER 0xFFFFFFFD

// TTBCR fields that the ARMv7 enable clears: long descriptors, walks for TTBR0 disabled, split N.
#define TTBCR_EAE (1 << 31)
#define TTBCR_PD0 (1 << 4)
#define TTBCR_N_MASK 0x7

// ID_MMFR0 bits 3:0: VMSA support (0: no MMU). ID_MMFR1 bits 19:16: whole-cache maintenance.
#define ID_MMFR0_VMSA_MASK 0xF
#define ID_MMFR1_L1_WHOLE_CACHE_MASK (0xF << 16)

// ID_ISAR4 bits 19:16: the DMB, DSB and ISB instructions exist (ARMv7); 0 on ARMv6, which has only
// the cp15 forms.
#define ID_ISAR4_BARRIER_INSTRS_MASK (0xF << 16)

// Cache Type register fields. ARMv7 format: DminLine, log2 of the smallest data line in words.
#define CTR_DMINLINE_SHIFT 16
#define CTR_DMINLINE_MASK 0xF
#define CTR_WORD_BYTES 4
// Older format: data-cache size field, size multiplier bit, line-length field.
#define CTR_DSIZE_SHIFT 18
#define CTR_DSIZE_MASK 0x7
#define CTR_DSIZE_MULTIPLIER (1 << 14)
#define CTR_DLINE_SHIFT 12
#define CTR_DLINE_MASK 0x3
#define CTR_DSIZE_UNIT_BYTES 1024  // size field 0; twice the data-cache size it describes
#define CTR_DLINE_UNIT_BYTES 8     // line field 0
// Eviction read without a Cache Type register: 64 KiB in 32-byte steps, from a 64-byte boundary.
#define EVICT_DEFAULT_BYTES 0x10000
#define EVICT_DEFAULT_STEP 32
#define EVICT_START_ALIGN_MASK 63

// Protection units (ARM740T, ARM940T classes): region 7 over the whole 4 GiB.
#define PU_REGION_4GIB_ENABLED ((31 << 1) | 1)  // base 0, size 2^32, enabled: 0x3F
#define PU_REGION7_BIT (1 << 7)                 // region 7 in the cacheable and bufferable masks
#define PU_REGION7_FULL_ACCESS (3 << 14)        // region 7 access permissions 0b11
// The clean-by-index operand of the two cores of the ARM940T class, which differ in their data
// caches. ARM940T: 4 KiB in 4 segments of 64 lines of 16 bytes; segment in bits 5:4, line in bits
// 31:26.
#define ARM940T_SEGMENT_SHIFT 4
#define ARM940T_LAST_SEGMENT 3
#define ARM940T_INDEX_SHIFT 26
#define ARM940T_LAST_INDEX 63
// ARM946E-S: 4 ways (segments) of 32-byte lines, 4 KiB to 1 MiB in all; way in bits 31:30, line
// index from bit 5 up. Its Cache Type register gives the data-cache size in bits 21:18 as
// log2(size / 512): 3 for 4 KiB up to 11 for 1 MiB, so a way holds 2^(field + 2) lines.
#define ARM946_SEGMENT_SHIFT 30
#define ARM946_LAST_SEGMENT 3
#define ARM946_INDEX_SHIFT 5
#define ARM946_CTR_DSIZE_MASK 0xF  // from CTR_DSIZE_SHIFT
#define ARM946_DSIZE_4KIB 3
#define ARM946_DSIZE_1MIB 11
#define ARM946_LINES_PER_WAY_LOG2_OVER_DSIZE 2
// MIDR bits 7:4, the last digit of the part number: the row has matched parts 0x940-0x94F already,
// and 6 means the ARM946E-S.
#define MIDR_PART_LAST_DIGIT_MASK 0xF0
#define ARM946_PART_LAST_DIGIT (0x6 << 4)

#ifdef __ASSEMBLER__
// cp15 operations, named by what they do. \reg is the transfer register (its value is ignored by the
// operations that take none, which are given a zero by convention); \cond makes one conditional.
.macro cp15_read_midr reg, cond=al
	mrc\cond p15, 0, \reg, c0, c0, 0
.endm
.macro cp15_read_ctr reg, cond=al
	mrc\cond p15, 0, \reg, c0, c0, 1
.endm
.macro cp15_read_id_mmfr0 reg, cond=al
	mrc\cond p15, 0, \reg, c0, c1, 4
.endm
.macro cp15_read_id_mmfr1 reg, cond=al
	mrc\cond p15, 0, \reg, c0, c1, 5
.endm
.macro cp15_read_id_isar4 reg, cond=al
	mrc\cond p15, 0, \reg, c0, c2, 4
.endm
.macro cp15_read_sctlr reg, cond=al
	mrc\cond p15, 0, \reg, c1, c0, 0
.endm
.macro cp15_write_sctlr reg, cond=al
	mcr\cond p15, 0, \reg, c1, c0, 0
.endm
.macro cp15_write_ttbr0 reg, cond=al
	mcr\cond p15, 0, \reg, c2, c0, 0
.endm
.macro cp15_read_ttbcr reg, cond=al
	mrc\cond p15, 0, \reg, c2, c0, 2
.endm
.macro cp15_write_ttbcr reg, cond=al
	mcr\cond p15, 0, \reg, c2, c0, 2
.endm
.macro cp15_write_dacr reg, cond=al
	mcr\cond p15, 0, \reg, c3, c0, 0
.endm
// Cache maintenance, barriers and TLBs.
.macro cp15_inv_cache_unified reg, cond=al      // ARM740T: invalidate the whole (unified) cache
	mcr\cond p15, 0, \reg, c7, c0, 0
.endm
.macro cp15_inv_icache reg, cond=al
	mcr\cond p15, 0, \reg, c7, c5, 0
.endm
.macro cp15_isb reg, cond=al
	mcr\cond p15, 0, \reg, c7, c5, 4
.endm
.macro cp15_inv_branch_predictor reg, cond=al
	mcr\cond p15, 0, \reg, c7, c5, 6
.endm
.macro cp15_inv_dcache reg, cond=al
	mcr\cond p15, 0, \reg, c7, c6, 0
.endm
.macro cp15_inv_idcache reg, cond=al
	mcr\cond p15, 0, \reg, c7, c7, 0
.endm
.macro cp15_dsb reg, cond=al                    // drain the write buffer before ARMv6
	mcr\cond p15, 0, \reg, c7, c10, 4
.endm
.macro cp15_clean_inv_dcache reg, cond=al
	mcr\cond p15, 0, \reg, c7, c14, 0
.endm
.macro cp15_clean_inv_dcache_line reg, cond=al  // by address (DCCIMVAC)
	mcr\cond p15, 0, \reg, c7, c14, 1
.endm
.macro cp15_clean_inv_dcache_index reg, cond=al // ARM940T: by segment and index
	mcr\cond p15, 0, \reg, c7, c14, 2
.endm
.macro cp15_test_clean_inv_dcache      // ARM926EJ-S: sets Z once nothing is dirty
	mrc p15, 0, r15, c7, c14, 3
.endm
.macro cp15_clean_inv_unified reg, cond=al      // ARMv6: whole unified cache
	mcr\cond p15, 0, \reg, c7, c15, 0
.endm
.macro cp15_inv_tlbs reg, cond=al
	mcr\cond p15, 0, \reg, c8, c7, 0
.endm
// Turn on CP15BEN (the cp15 barrier operations) if it is off, and synchronise the change. That needs
// the ISB instruction, which ARM11 cores of the CPUID scheme lack; they hold the bit at one, but where
// it reads as zero they get the cp15 barrier instead of an undefined instruction.
.macro set_cp15ben sctlr, scratch
	cp15_read_sctlr \sctlr
	tst \sctlr, #SCTLR_CP15BEN
	bne .Lcp15ben_done\@
	orr \sctlr, \sctlr, #SCTLR_CP15BEN
	cp15_write_sctlr \sctlr
	cp15_read_id_isar4 \scratch
	tst \scratch, #ID_ISAR4_BARRIER_INSTRS_MASK
	beq .Lcp15ben_armv6\@
	isb
	b .Lcp15ben_done\@
.Lcp15ben_armv6\@:
	mov \scratch, #0
	cp15_isb \scratch
.Lcp15ben_done\@:
.endm

// Protection-unit registers (region 7, masks, permissions), data side and instruction side.
.macro cp15_write_pu_dcacheable reg, cond=al
	mcr\cond p15, 0, \reg, c2, c0, 0
.endm
.macro cp15_write_pu_icacheable reg, cond=al
	mcr\cond p15, 0, \reg, c2, c0, 1
.endm
.macro cp15_write_pu_bufferable reg, cond=al
	mcr\cond p15, 0, \reg, c3, c0, 0
.endm
.macro cp15_write_pu_daccess reg, cond=al
	mcr\cond p15, 0, \reg, c5, c0, 0
.endm
.macro cp15_write_pu_iaccess reg, cond=al
	mcr\cond p15, 0, \reg, c5, c0, 1
.endm
.macro cp15_write_pu_dregion7 reg, cond=al
	mcr\cond p15, 0, \reg, c6, c7, 0
.endm
.macro cp15_write_pu_iregion7 reg, cond=al
	mcr\cond p15, 0, \reg, c6, c7, 1
.endm
#endif

#endif
