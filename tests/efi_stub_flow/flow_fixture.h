// What the boot-flow tests share: a fresh fake firmware with the stub's globals as at load, a
// recorder in place of the hand-off, a log of what is released (pages, pool blocks, uninstalled
// tables), the console split into lines, and the hand-over of what a boot leaves behind, so that the
// leak check sees only what really leaked.
#ifndef TOVRA_TESTS_EFI_STUB_FLOW_FIXTURE_H
#define TOVRA_TESTS_EFI_STUB_FLOW_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_flow.h"
#include "cpu_regs.h"
#include "exit.h"
#include "exit_fixture.h"
#include "fake_config_table.h"
#include "fake_memory.h"
#include "fake_uefi.h"
#include "graphics.h"
#include "options.h"
#include "processor.h"
#include "video.h"

namespace flow_test {

using exit_test::at;
using exit_test::PoolRecorder;

// The GUIDs the flow uses, written out here on their own so that a wrong constant in the stub shows.
constexpr EFI_GUID kGlobalVariable = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr EFI_GUID kDtbTable = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
constexpr EFI_GUID kMemreserveGuid = {0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
constexpr EFI_GUID kPropertiesGuid = {0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
constexpr EFI_GUID kRtPropertiesGuid = {0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

// What the recorder in place of uefi_handoff_entry saw.
struct HandoffCall {
  bool made = false;
  uint32_t kernel_destination = 0;
  uint32_t tree = 0;
  uint32_t tree_size = 0;
  bool cpu_state_recorded = false;  // record_handoff_cpu_state had run by then
  bool boot_services_gone = false;
};
extern HandoffCall handoff;

// The releases that count for a failed boot, in the order they happen: "pages N" (FreePages of N
// pages), "pool cmdline" / "pool screen" / "pool other", "uninstall screen" / "uninstall other".
class ReleaseLog {
 public:
  static void install();
  // The command line whose pool block counts as "pool cmdline".
  static void expect_cmdline(const std::string &cmdline) { cmdline_ = cmdline; }
  static const std::vector<std::string> &events() { return events_; }
  // The last `count` events (all of them when there are fewer).
  static std::vector<std::string> tail(size_t count);

 private:
  static EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS address, UINTN pages);
  static EFI_STATUS EFIAPI free_pool(VOID *buffer);
  static EFI_STATUS EFIAPI install_table(const EFI_GUID *guid, VOID *table);
  static inline std::vector<std::string> events_;
  static inline std::string cmdline_;
  static inline void *screen_ = nullptr;
  static inline decltype(EFI_BOOT_SERVICES::FreePages) original_free_pages_ = nullptr;
  static inline decltype(EFI_BOOT_SERVICES::FreePool) original_free_pool_ = nullptr;
  static inline decltype(EFI_BOOT_SERVICES::InstallConfigurationTable) original_install_ = nullptr;
};

class FlowTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the flow with `options` as the load options (UTF-16 with a NUL), as the firmware would.
  EFI_STATUS boot(const std::u16string &options);

  // The console as lines, each without its carriage return and line feed.
  static std::vector<std::string> lines();
  // The console's lines from the one that holds `first` on; empty when none does.
  static std::vector<std::string> lines_from(const std::string &first);

  // After a boot that handed off: everything still allocated is the kernel's, and exactly
  // `pool_blocks` pool blocks are left (the command line, the processor-state table, the memreserve
  // table, the final and the runtime map, a screen description). After a failed one: only the blocks
  // of configuration tables still installed are the firmware's now.
  void hand_over_after_success(size_t pool_blocks);
  void hand_over_installed_tables();

  bool handed_over_ = false;
};

// A graphics output with one mode, so that a screen description is made and kept.
void offer_graphics();

// A leveled message as the console shows it, without the line end.
inline std::string message(const std::string &text) { return "EFI stub: " + text; }

}  // namespace flow_test

#endif
