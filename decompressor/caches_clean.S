// Cleaning code and data out to memory: the entry point caches_clean_range and the seven clean
// routines. A clean writes dirty data-cache lines back and invalidates them, and invalidates the
// instruction cache, so that the moved image, the decoded kernel and the device tree are in memory
// and code is fetched fresh. Only armv7_flush looks at the range, and only where the processor lacks
// whole-cache maintenance.
//
// While caches_off_flag (bit 0 of r4) is set the data cache is not on for us: the routines then do no
// data-cache work; the ARMv6 and ARMv7 ones still invalidate the instruction cache and issue their
// barriers.

#include "cache_defs.h"

	.syntax unified
	.arm
	.section .text.caches.3_clean, "ax", %progbits

// caches_clean_range: clean and invalidate the data cache over [r0, r1) (or whole) and invalidate the
// instruction cache.
// In:      r4 = kernel_destination with caches_off_flag; r0 = start; r1 = end (exclusive);
//          lr = return address.
// Out:     nothing.
// Kept:    r4-r8, sp.
// Changed: r0-r3, r9-r12, flags.
// Stack:   none.
FUNC caches_clean_range
	mov r11, r1			// the dispatcher uses r1
	mov r3, #CACHE_ROW_CLEAN_SLOT
	b dispatch_cache_op
ENDFUNC caches_clean_range

// legacy_flush: clean by eviction. Reads twice the data-cache size (from the Cache Type register, or
// 64 KiB without one) of memory upward from this code, which lies in a cacheable section, so that
// every dirty line is replaced and written back; then invalidates both caches and drains the write
// buffer.
// In:      r4 = kernel_destination with caches_off_flag; r9 = MIDR; lr = return address.
// Out:     nothing.
// Kept:    r4-r8, r11, sp.
// Changed: r0-r3, r9, r10, r12, flags.
// Stack:   none.
FUNC legacy_flush
	tst r4, #CACHES_OFF_FLAG
	movne pc, lr
	mov r1, #EVICT_DEFAULT_BYTES
	mov r2, #EVICT_DEFAULT_STEP
	cp15_read_ctr r3
	teq r3, r9			// no Cache Type register: it reads as MIDR
	beq 1f
	mov r10, r3, lsr #CTR_DSIZE_SHIFT
	and r10, r10, #CTR_DSIZE_MASK
	mov r1, #CTR_DSIZE_UNIT_BYTES
	mov r1, r1, lsl r10
	tst r3, #CTR_DSIZE_MULTIPLIER
	addne r1, r1, r1, lsr #1
	mov r10, r3, lsr #CTR_DLINE_SHIFT
	and r10, r10, #CTR_DLINE_MASK
	mov r2, #CTR_DLINE_UNIT_BYTES
	mov r2, r2, lsl r10
1:	adr r3, legacy_flush
	bic r3, r3, #EVICT_START_ALIGN_MASK
	add r1, r1, r3			// r1 = end of the read
2:	ldr r10, [r3], r2
	cmp r3, r1
	blo 2b
	mov r0, #0
	cp15_inv_icache r0
	cp15_inv_dcache r0
	cp15_dsb r0
	mov pc, lr
ENDFUNC legacy_flush

// arm926_flush: ARM926EJ-S class. The test, clean and invalidate operation is repeated until the
// processor reports no dirty line left; then the instruction cache is invalidated and the write buffer
// drained.
// In:      r4 = kernel_destination with caches_off_flag; lr = return address.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0, flags.
// Stack:   none.
FUNC arm926_flush
	tst r4, #CACHES_OFF_FLAG
	movne pc, lr
1:	cp15_test_clean_inv_dcache
	bne 1b
	mov r0, #0
	cp15_inv_icache r0
	cp15_dsb r0
	mov pc, lr
ENDFUNC arm926_flush

// fa526_flush: Faraday FA526. Whole data cache cleaned and invalidated, instruction cache invalidated,
// write buffer drained.
// In:      r4 = kernel_destination with caches_off_flag; lr = return address.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0, flags.
// Stack:   none.
FUNC fa526_flush
	tst r4, #CACHES_OFF_FLAG
	movne pc, lr
	mov r0, #0
	cp15_clean_inv_dcache r0
	cp15_inv_icache r0
	cp15_dsb r0
	mov pc, lr
ENDFUNC fa526_flush

// armv6_flush: ARM11 cores with the ARMv6 ID format. With the data cache on, the whole data cache and
// the whole unified cache are cleaned and invalidated; the instruction cache is invalidated and the
// barrier issued in any case.
// In:      r4 = kernel_destination with caches_off_flag; lr = return address.
// Out:     nothing.
// Kept:    r2-r12, sp.
// Changed: r0, r1, flags.
// Stack:   none.
FUNC armv6_flush
	mov r1, #0
	tst r4, #CACHES_OFF_FLAG
	cp15_clean_inv_dcache r1, eq
	cp15_inv_icache r1
	cp15_clean_inv_unified r1, eq
	cp15_dsb r1
	mov pc, lr
ENDFUNC armv6_flush

// armv7_flush: processors of the CPUID scheme. With the data cache on: the whole data cache where the
// processor offers that, else every line of [r0, r11) by address, ascending, each once, addresses
// compared unsigned (a range across 0x80000000 or up to the top of the address space is covered in
// full; an empty range does nothing). Then the instruction cache invalidated between barriers.
// In:      r4 = kernel_destination with caches_off_flag; r0 = start; r11 = end (exclusive);
//          lr = return address.
// Out:     nothing.
// Kept:    r4-r9, r11, r12, sp.
// Changed: r0-r3, r10, flags.
// Stack:   none.
FUNC armv7_flush
	.arch armv7-a
	set_cp15ben r10, r3			// the closing barriers need it
	tst r4, #CACHES_OFF_FLAG
	bne 4f
	cp15_read_id_mmfr1 r10
	tst r10, #ID_MMFR1_L1_WHOLE_CACHE_MASK
	beq 2f
	mov r10, #0
	cp15_clean_inv_dcache r10
	b 4f
2:	cp15_read_ctr r3
	mov r3, r3, lsr #CTR_DMINLINE_SHIFT
	and r3, r3, #CTR_DMINLINE_MASK
	mov r2, #CTR_WORD_BYTES
	mov r2, r2, lsl r3		// r2 = line length
	sub r3, r2, #1
	bic r0, r0, r3			// r0 = first line
	sub r1, r11, #1
	bic r1, r1, r3			// r1 = last line
	cmp r0, r1
	bhi 4f				// last below first: nothing to clean
3:	cp15_clean_inv_dcache_line r0
	teq r0, r1
	add r0, r0, r2
	bne 3b
4:	mov r10, #0
	cp15_dsb r10
	cp15_inv_icache r10
	cp15_dsb r10
	cp15_isb r10
	mov pc, lr
	.arch armv4
ENDFUNC armv7_flush

// arm940_flush: ARM940T and ARM946E-S, told apart by the part number in MIDR since their data
// caches differ in size and in the index operand. Every data-cache line of the core's own geometry
// is cleaned and invalidated by index, segments from the last down to 0 with every line from the
// last down to 0 inside each: on the ARM940T 4 segments of 64 lines; on the ARM946E-S 4 ways of as
// many lines as the size in its Cache Type register gives (a size field outside 4 KiB to 1 MiB is
// taken as the nearer of the two). Then the instruction cache is invalidated and the write buffer
// drained.
// No whole-cache invalidate is issued: before the index loop it would discard dirty lines that have
// yet to reach memory, and after it every line is already written back and invalid. So on return
// every line written through the data cache is in memory, as on every other processor class.
// In:      r4 = kernel_destination with caches_off_flag; r9 = MIDR; lr = return address.
// Out:     nothing.
// Kept:    r4-r9, r12, sp.
// Changed: r0-r3, r10, r11, flags.
// Stack:   none.
FUNC arm940_flush
	tst r4, #CACHES_OFF_FLAG
	movne pc, lr
	// r1 = last segment operand, r10 = segment step, r2 = last line operand, r11 = line step.
	mov r1, #(ARM940T_LAST_SEGMENT << ARM940T_SEGMENT_SHIFT)
	mov r10, #(1 << ARM940T_SEGMENT_SHIFT)
	mov r2, #(ARM940T_LAST_INDEX << ARM940T_INDEX_SHIFT)
	mov r11, #(1 << ARM940T_INDEX_SHIFT)
	and r0, r9, #MIDR_PART_LAST_DIGIT_MASK
	teq r0, #ARM946_PART_LAST_DIGIT
	bne 1f
	cp15_read_ctr r0
	mov r0, r0, lsr #CTR_DSIZE_SHIFT
	and r0, r0, #ARM946_CTR_DSIZE_MASK
	cmp r0, #ARM946_DSIZE_4KIB
	movlo r0, #ARM946_DSIZE_4KIB
	cmp r0, #ARM946_DSIZE_1MIB
	movhi r0, #ARM946_DSIZE_1MIB
	add r0, r0, #ARM946_LINES_PER_WAY_LOG2_OVER_DSIZE
	mov r1, #(ARM946_LAST_SEGMENT << ARM946_SEGMENT_SHIFT)
	mov r10, #(1 << ARM946_SEGMENT_SHIFT)
	mov r11, #(1 << ARM946_INDEX_SHIFT)
	mov r2, r11, lsl r0
	sub r2, r2, r11			// (lines per way - 1) << ARM946_INDEX_SHIFT
1:	mov r3, r2
2:	orr r0, r1, r3
	cp15_clean_inv_dcache_index r0
	subs r3, r3, r11
	bcs 2b				// until line 0 is done
	subs r1, r1, r10
	bcs 1b				// until segment 0 is done
	mov r0, #0
	cp15_inv_icache r0
	cp15_dsb r0
	mov pc, lr
ENDFUNC arm940_flush

// arm740_flush: ARM740T. Its cache is write-through, so invalidating it is the whole clean.
// In:      r4 = kernel_destination with caches_off_flag; lr = return address.
// Out:     nothing.
// Kept:    r1-r12, sp.
// Changed: r0, flags.
// Stack:   none.
FUNC arm740_flush
	tst r4, #CACHES_OFF_FLAG
	movne pc, lr
	mov r0, #0
	cp15_inv_cache_unified r0
	mov pc, lr
ENDFUNC arm740_flush
