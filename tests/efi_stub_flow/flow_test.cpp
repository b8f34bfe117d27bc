// The boot flow from the firmware's call to the hand-off, over the fake firmware with the real steps.
#include <algorithm>
#include <cstring>

#include "device_tree_sources.h"
#include "fake_exit.h"
#include "fake_file_system.h"
#include "fake_load_file2.h"
#include "fake_variables.h"
#include "flow_fixture.h"
#include "libfdt.h"
#include "placement.h"
#include "sources_fixture.h"

namespace flow_test {
namespace {

using exit_test::InputTree;
using exit_test::property;

// The kernel's 32 MiB, as pages.
constexpr uint64_t kReservePages = kReserveBytes / 4096;

fake_uefi::FakeFile file_of(const InputTree &tree) {
  fake_uefi::FakeFile file;
  file.content = tree.bytes;
  return file;
}

// A successful boot hands the kernel's address, the packed output tree and that tree's own size to the
// hand-off, after the processor state at hand-off was recorded and boot services were left.
TEST_F(FlowTest, BootHandsOffWithTheKernelAddressAndThePackedTreeSize) {
  ASSERT_EQ(boot(u"console=ttyAMA0 root=/dev/vda"), EFI_SUCCESS);
  ASSERT_TRUE(handoff.made);
  EXPECT_TRUE(handoff.cpu_state_recorded);
  EXPECT_TRUE(handoff.boot_services_gone);

  // The kernel image address lies 0x8000 above a 2 MiB boundary, its 32 MiB reserved from + 0x3000.
  const uint32_t kernel_base = handoff.kernel_destination - kKernelTextOffsetBytes;
  EXPECT_EQ(kernel_base % kKernelBaseAlignBytes, 0u);
  EXPECT_TRUE(fake_uefi::pages_allocated(kernel_base + kReserveOffsetBytes, kReservePages));

  // r2 is the packed tree's totalsize, far below the 2 MiB it was built in.
  ASSERT_EQ(fdt_check_header(at(handoff.tree)), 0);
  EXPECT_EQ(handoff.tree_size, fdt_totalsize(at(handoff.tree)));
  EXPECT_LT(handoff.tree_size, 0x10000u);
  EXPECT_EQ(property(at(handoff.tree), "/chosen", "bootargs").text(), "console=ttyAMA0 root=/dev/vda");

  EXPECT_EQ(lines(), (std::vector<std::string>{message("Entering in SVC mode with MMU enabled"),
                                               message("Booting Tovra Kernel..."), message("Generating empty DTB"),
                                               message("Exiting boot services...")}));

  // The processor-state table and the empty memreserve table stay installed for the kernel.
  EXPECT_NE(fake_uefi::config_table(PROCESSOR_STATE_TABLE_GUID), nullptr);
  const void *memreserve = fake_uefi::config_table(kMemreserveGuid);
  ASSERT_NE(memreserve, nullptr);
  const fake_uefi::PoolBlock *block = fake_uefi::pool_block(memreserve);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 16u);
  EXPECT_EQ(block->type, EfiLoaderData);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t *>(memreserve), static_cast<const uint8_t *>(memreserve) + 16),
            std::vector<uint8_t>(16, 0));
  // No graphics output: no screen description was made.
  EXPECT_EQ(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), nullptr);
  hand_over_after_success(5);
}

TEST_F(FlowTest, WrongSignatureReturnsInvalidParameterAndDoesNothingElse) {
  fake_uefi::system_table().Hdr.Signature ^= 1;
  EXPECT_EQ(boot(u"console=ttyAMA0"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware_system_table, &fake_uefi::system_table());
  EXPECT_EQ(fake_uefi::output_latin1(), "");
  EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  EXPECT_EQ(fake_uefi::pool_allocations(), 0u);
  EXPECT_EQ(fake_uefi::calls(fake_uefi::Service::HandleProtocol), 0u);
}

TEST_F(FlowTest, ProcessorWithoutLpaeEndsBeforeTheLoadedImageIsLookedUp) {
  fake_cpu_registers.id_mmfr0 = 3;
  EXPECT_EQ(boot(u"console=ttyAMA0"), EFI_UNSUPPORTED);
  EXPECT_EQ(lines(), (std::vector<std::string>{message("Entering in SVC mode with MMU enabled"),
                                               message("ERROR: This LPAE kernel is not supported by your CPU")}));
  EXPECT_EQ(fake_uefi::calls(fake_uefi::Service::HandleProtocol), 0u);
  EXPECT_EQ(fake_uefi::config_table(PROCESSOR_STATE_TABLE_GUID), nullptr);
}

// Each step that ends the boot, failing in turn: its status reaches the firmware, the flow's message
// follows the step's own, what the flow held is released in reverse order of taking, and the tables
// installed before stay installed.
struct EndingCase {
  const char *what;
  const char16_t *options;
  void (*arrange)();
  EFI_STATUS status;
  std::vector<std::string> messages;  // the console from the first of them on
  std::vector<std::string> releases;  // the last releases, in order
  bool memreserve_installed;
  // Pool blocks the failing step keeps by its own rule: after a refused ExitBootServices the final
  // memory map is neither used nor released, since the firmware's state is no longer known.
  size_t kept_by_step = 0;
  // Releases that must not happen at all (a tree that belongs to the firmware).
  std::vector<std::string> never = {};
};

// Page counts that no other release of a boot has (the placement gives back 3 and 509 pages, the
// output tree is 512), so that each release can be told by its size.
void offer_initrd_and_tree() {
  fake_uefi::FakeInitrd initrd;
  initrd.content.assign(20000, 0x5a);  // 5 pages
  fake_uefi::offer_initrd(initrd);
  static const InputTree tree(0, nullptr, 5000);  // 2 pages
  fake_uefi::add_file(u"board.dtb", file_of(tree));
}

const EndingCase kEndingCases[] = {
    {"loaded image lookup", u"console=ttyAMA0",
     [] { fake_uefi::fail_nth_call(fake_uefi::Service::HandleProtocol, 1, EFI_UNSUPPORTED); }, EFI_UNSUPPORTED,
     {message("ERROR: Failed to get loaded image protocol")}, {}, false},
    {"command line allocation", u"console=ttyAMA0",
     // The processor-state table takes the first pool block, the command line the second.
     [] { fake_uefi::fail_nth_call(fake_uefi::Service::AllocatePool, 2, EFI_DEVICE_ERROR); }, EFI_OUT_OF_RESOURCES,
     {message("ERROR: getting command line via LOADED_IMAGE_PROTOCOL")}, {}, false},
    {"option parsing", u"console=ttyAMA0",
     [] { fake_uefi::fail_nth_call(fake_uefi::Service::AllocatePool, 3, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
     {message("ERROR: Failed to parse options")}, {"pool cmdline"}, false},
    {"kernel placement", u"console=ttyAMA0",
     [] {
       offer_graphics();
       fake_uefi::fail_every_call(fake_uefi::Service::AllocatePages, EFI_OUT_OF_RESOURCES);
     },
     EFI_NOT_FOUND,
     {message("ERROR: Unable to allocate memory for uncompressed kernel."), message("ERROR: Failed to relocate kernel")},
     {"uninstall screen", "pool screen", "pool cmdline"}, false},
    {"device tree files", u"console=ttyAMA0 dtb=missing.dtb", [] { offer_graphics(); }, EFI_NOT_FOUND,
     {message("ERROR: Failed to open file: missing.dtb"), message("ERROR: Failed to load device tree!")},
     {"pages 8192", "uninstall screen", "pool screen", "pool cmdline"}, false},
    {"output tree and exit", u"console=ttyAMA0 dtb=board.dtb",
     [] {
       offer_graphics();
       offer_initrd_and_tree();
       fake_uefi::fail_every_call(fake_uefi::Service::ExitBootServices, EFI_DEVICE_ERROR);
     },
     EFI_LOAD_ERROR,
     {message("ERROR: Exit boot services failed."), message("ERROR: Failed to update FDT and exit boot services")},
     {"pages 5", "pages 2", "pages 8192", "uninstall screen", "pool screen", "pool cmdline"}, true, 1},
    {"output tree and exit with the firmware's tree", u"console=ttyAMA0",
     [] {
       static const InputTree tree(0, nullptr, 13000);  // 4 pages, none of them the flow's
       fake_uefi::add_config_table(kDtbTable, const_cast<void *>(tree.data()));
       fake_uefi::fail_every_call(fake_uefi::Service::ExitBootServices, EFI_DEVICE_ERROR);
     },
     EFI_LOAD_ERROR,
     {message("ERROR: Exit boot services failed."), message("ERROR: Failed to update FDT and exit boot services")},
     {"pages 8192", "pool cmdline"}, true, 1, {"pages 4"}},
};

class EndingStep : public FlowTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingStep, ReturnsItsStatusAndReleasesWhatTheFlowHeld) {
  const EndingCase &c = GetParam();
  c.arrange();
  EXPECT_EQ(boot(c.options), c.status);
  EXPECT_FALSE(handoff.made);
  EXPECT_EQ(lines_from(c.messages.front()), c.messages);
  EXPECT_EQ(ReleaseLog::tail(c.releases.size()), c.releases);
  // Each of the flow's releases happens once: nothing it held was given back before the step failed.
  const std::vector<std::string> &events = ReleaseLog::events();
  for (const std::string &release : c.releases) {
    EXPECT_EQ(std::count(events.begin(), events.end(), release), std::count(c.releases.begin(), c.releases.end(), release))
        << release;
  }
  for (const std::string &release : c.never) EXPECT_EQ(std::count(events.begin(), events.end(), release), 0) << release;
  EXPECT_EQ(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), nullptr);
  EXPECT_NE(fake_uefi::config_table(PROCESSOR_STATE_TABLE_GUID), nullptr);
  EXPECT_EQ(fake_uefi::config_table(kMemreserveGuid) != nullptr, c.memreserve_installed);

  // The fixture's leak check follows, with the installed tables' blocks handed over.
  hand_over_installed_tables();
  const std::vector<void *> kept = PoolRecorder::live();
  EXPECT_EQ(kept.size(), c.kept_by_step);
  if (kept.size() == c.kept_by_step) {
    for (void *block : kept) fake_uefi::release_pool_block(block);
  }
}

INSTANTIATE_TEST_SUITE_P(Flow, EndingStep, ::testing::ValuesIn(kEndingCases), sources_test::CaseName{});

}  // namespace
}  // namespace flow_test
