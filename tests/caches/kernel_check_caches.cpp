// Test kernel check of the cache machinery, as the boot image left it: the section map below the
// kernel against the map rule, the instruction cache bit, and on the protection-unit classes region 7.
// The map lines are facts (whether a map is due depends on the processor's row, which the scenario
// knows); a map that follows the rule only in part and a wrong region 7 fail the report.
#include "report.h"
#include "section_map_rule.h"

namespace {

// ARM940T/ARM946E-S (separate instruction settings) and ARM740T (unified) classes.
constexpr uint32_t kPartMask = 0xff00ff00;
constexpr uint32_t kArm940Class = 0x41009400;
constexpr uint32_t kArm740Class = 0x41007400;

struct Region7 {
    uint32_t data, instruction, data_cacheable, instruction_cacheable, bufferable, data_access,
        instruction_access;
};

Region7 read_region7(bool separate)
{
    Region7 r{};
    asm volatile("mrc p15, 0, %0, c6, c7, 0" : "=r"(r.data));
    asm volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(r.data_cacheable));
    asm volatile("mrc p15, 0, %0, c3, c0, 0" : "=r"(r.bufferable));
    asm volatile("mrc p15, 0, %0, c5, c0, 0" : "=r"(r.data_access));
    if (separate) {
        asm volatile("mrc p15, 0, %0, c6, c7, 1" : "=r"(r.instruction));
        asm volatile("mrc p15, 0, %0, c2, c0, 1" : "=r"(r.instruction_cacheable));
        asm volatile("mrc p15, 0, %0, c5, c0, 1" : "=r"(r.instruction_access));
    }
    return r;
}

void check_map(uint32_t destination)
{
    using namespace section_map_rule;
    if (destination < kMapBytes) {
        report_text("caches.map", "none");
        return;
    }
    const uint32_t map = map_address(destination);
    const auto *descriptors = reinterpret_cast<const volatile uint32_t *>(map);
    auto read = [descriptors](uint32_t i) { return descriptors[i]; };
    const Check legacy = check(map, kAttrLegacy, read);
    const Check armv7 = check(map, kAttrArmv7, read);
    const Check &best = legacy.mismatches <= armv7.mismatches ? legacy : armv7;
    report_hex("caches.map_address", map);
    if (best.mismatches == 0) {
        report_text("caches.map", &best == &legacy ? "legacy" : "armv7");
        // The cached sections outside the window: the image's code, and the copy it moved to when
        // the caches went on before the move.
        if (best.code_section >= 0) {
            report_hex("caches.map_code_section", uint32_t(best.code_section));
            report_decimal("caches.map_code_sections", best.code_count);
        }
        if (best.second_section >= 0) {
            report_hex("caches.map_code_section_2", uint32_t(best.second_section));
            report_decimal("caches.map_code_sections_2", best.second_count);
        }
        return;
    }
    // Memory that holds no map breaks the rule nearly everywhere; a map broken in a few places is
    // a fault of the routine that wrote it.
    constexpr uint32_t kPartialLimit = kSectionCount / 2;
    report_text("caches.map", best.mismatches < kPartialLimit ? "broken" : "none");
    report_decimal("caches.map_mismatches", best.mismatches);
    if (best.mismatches < kPartialLimit)
        report_failure();
}

void check_region7(uint32_t midr)
{
    const uint32_t part = midr & kPartMask;
    if (part != kArm940Class && part != kArm740Class) {
        report_text("caches.region7", "n/a");
        return;
    }
    const bool separate = part == kArm940Class;
    const Region7 r = read_region7(separate);
    bool ok = r.data == PU_REGION_4GIB_ENABLED && r.data_cacheable == PU_REGION7_BIT &&
              r.bufferable == PU_REGION7_BIT && r.data_access == PU_REGION7_FULL_ACCESS;
    if (separate)
        ok = ok && r.instruction == PU_REGION_4GIB_ENABLED && r.instruction_cacheable == PU_REGION7_BIT &&
             r.instruction_access == PU_REGION7_FULL_ACCESS;
    report_hex("caches.region7_data", r.data);
    report_hex("caches.region7_data_cacheable", r.data_cacheable);
    report_hex("caches.region7_bufferable", r.bufferable);
    report_hex("caches.region7_data_access", r.data_access);
    if (separate) {
        report_hex("caches.region7_instruction", r.instruction);
        report_hex("caches.region7_instruction_cacheable", r.instruction_cacheable);
        report_hex("caches.region7_instruction_access", r.instruction_access);
    }
    report_text("caches.region7", ok ? "ok" : "bad");
    if (!ok)
        report_failure();
}

} // namespace

extern "C" void kernel_check_caches()
{
    const uint32_t midr = read_midr();
    const uint32_t mode = entry_state.cpsr & PSR_MODE_MASK;
    if (mode == PSR_MODE_USR) // cp15 needs a privileged mode
        return;
    report_text("caches.icache", (read_sctlr() & SCTLR_I) ? "on" : "off");
    check_map(entry_state.address);
    check_region7(midr);
}
TEST_KERNEL_CHECK(kernel_check_caches);
