// The boot flow's steps that never end the boot: what the options, the Secure Boot state, the device
// tree and initrd sources, the firmware's properties tables and the memreserve table change on the
// way to the hand-off.
#include <cstring>

#include "fake_exit.h"
#include "fake_graphics.h"
#include "fake_file_system.h"
#include "fake_load_file2.h"
#include "fake_variables.h"
#include "flow_fixture.h"
#include "libfdt.h"
#include "sources_fixture.h"

namespace flow_test {
namespace {

using exit_test::InputTree;
using exit_test::property;

// The firmware's tables, in their 32-bit layouts: EFI_PROPERTIES_TABLE (version, length, the 64-bit
// MemoryProtectionAttribute) and EFI_RT_PROPERTIES_TABLE (version, length, RuntimeServicesSupported).
struct PropertiesTable {
  uint32_t version = 0x00010000;
  uint32_t length = 16;
  uint32_t protection_low = 0;
  uint32_t protection_high = 0;
};
struct RtPropertiesTable {
  uint16_t version = 1;
  uint16_t length = 8;
  uint32_t supported = 0;
};

PropertiesTable properties;
RtPropertiesTable rt_properties;

// The firmware's own tree and a tree file on the image's volume, told apart by their soc node.
const InputTree &firmware_tree() {
  static InputTree tree(0, "from the firmware");
  return tree;
}
const InputTree &file_tree() {
  static const InputTree tree(0, nullptr, 64);  // its soc node has a "blob"
  return tree;
}

void offer_firmware_tree() { fake_uefi::add_config_table(kDtbTable, const_cast<void *>(firmware_tree().data())); }
void offer_tree_file() {
  fake_uefi::FakeFile file;
  file.content = file_tree().bytes;
  fake_uefi::add_file(u"board.dtb", file);
}
void offer_initrd(EFI_STATUS load_status = EFI_SUCCESS) {
  fake_uefi::FakeInitrd initrd;
  initrd.content.assign(10000, 0x5a);
  initrd.load_status = load_status;
  fake_uefi::offer_initrd(initrd);
}
void secure_boot_on() {
  fake_uefi::set_variable(u"SecureBoot", kGlobalVariable, {1});
  fake_uefi::set_variable(u"SetupMode", kGlobalVariable, {0});
}

// Fails the memreserve table's allocation: the second 16-byte block of loader data (the first is the
// processor-state table; the case's command line is kept shorter).
decltype(EFI_BOOT_SERVICES::AllocatePool) pass_allocate_pool = nullptr;
int sixteen_byte_blocks = 0;
EFI_STATUS EFIAPI refuse_memreserve_block(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  if (type == EfiLoaderData && size == 16 && ++sixteen_byte_blocks == 2) return EFI_OUT_OF_RESOURCES;
  return pass_allocate_pool(type, size, buffer);
}
decltype(EFI_BOOT_SERVICES::InstallConfigurationTable) pass_install = nullptr;
EFI_STATUS EFIAPI refuse_memreserve_install(const EFI_GUID *guid, VOID *table) {
  if (guid != nullptr && guid_equal(*guid, kMemreserveGuid)) return EFI_DEVICE_ERROR;
  return pass_install(guid, table);
}

bool chosen_has(const char *name) { return property(at(handoff.tree), "/chosen", name).found; }
bool soc_has(const char *name) { return property(at(handoff.tree), "/soc", name).found; }

// One boot that goes on to the hand-off: what is set up before it, the console from the line after
// "Booting Tovra Kernel..." up to "Exiting boot services..." (empty: not looked at), and a check of
// what the boot left.
struct OnwardCase {
  const char *what;
  const char16_t *options;
  void (*arrange)();
  std::vector<std::string> between;
  void (*check)();
  size_t pool_blocks = 5;  // left for the kernel: command line, processor state, memreserve, two maps
};

const OnwardCase kOnwardCases[] = {
    {"no sources", u"console=ttyAMA0", [] {}, {message("Generating empty DTB")},
     [] {
       EXPECT_FALSE(chosen_has("tovra,initrd-start"));
       EXPECT_EQ(fake_uefi::calls(fake_uefi::Service::LocateDevicePath), 1u);
     }},
    {"firmware tree", u"console=ttyAMA0", offer_firmware_tree, {message("Using DTB from configuration table")},
     [] {
       EXPECT_TRUE(soc_has("compatible"));
       EXPECT_FALSE(soc_has("blob"));
       // The firmware's tree is the firmware's: never released, never written.
       EXPECT_EQ(property(firmware_tree().data(), "/chosen", "bootargs").text(), "from the firmware");
     }},
    {"tree files with Secure Boot off", u"console=ttyAMA0 dtb=board.dtb",
     [] {
       offer_firmware_tree();
       offer_tree_file();
     },
     {message("Using DTB from command line")},
     [] {
       EXPECT_TRUE(soc_has("blob"));
       EXPECT_EQ(property(at(handoff.tree), "/chosen", "bootargs").text(), "console=ttyAMA0 dtb=board.dtb");
     }},
    {"no tree file named with Secure Boot off", u"console=ttyAMA0", offer_tree_file,
     {message("Generating empty DTB")}, [] { EXPECT_TRUE(fake_uefi::open_calls().empty()); }},
    {"tree files ignored with Secure Boot on", u"console=ttyAMA0 dtb=board.dtb",
     [] {
       secure_boot_on();
       offer_tree_file();
       offer_firmware_tree();
     },
     {message("UEFI Secure Boot is enabled."), message("ERROR: Ignoring DTB from command line."),
      message("Using DTB from configuration table")},
     [] { EXPECT_TRUE(fake_uefi::open_calls().empty()); }},
    {"tree files ignored with Secure Boot unreadable", u"dtb=board.dtb console=ttyAMA0",
     [] {
       fake_uefi::fail_variable(u"SecureBoot", kGlobalVariable, EFI_DEVICE_ERROR);
       offer_tree_file();
     },
     {message("ERROR: Could not determine UEFI Secure Boot status."), message("ERROR: Ignoring DTB from command line."),
      message("Generating empty DTB")},
     [] { EXPECT_TRUE(fake_uefi::open_calls().empty()); }},
    {"initrd", u"console=ttyAMA0", [] { offer_initrd(); },
     {message("Generating empty DTB"), message("Loaded initrd from TOVRA_EFI_INITRD_MEDIA_GUID device path")},
     [] {
       const uint64_t start = property(at(handoff.tree), "/chosen", "tovra,initrd-start").be();
       EXPECT_EQ(property(at(handoff.tree), "/chosen", "tovra,initrd-end").be() - start, 10000u);
       // Below the window's end: the 4 MiB boundary under the kernel + 512 MiB, as the highest address.
       bool asked = false;
       for (const fake_uefi::PageCall &call : fake_uefi::page_calls()) {
         if (call.allocate && call.result == start) {
           asked = true;
           EXPECT_EQ(call.type, AllocateMaxAddress);
           // The last byte of the last whole page at or below the limit (4 GiB - 1 stays itself).
           const uint64_t limit = initrd_hard_limit(handoff.kernel_destination);
           EXPECT_EQ(call.address, static_cast<uint32_t>(((limit + 1) & ~0xfffull) - 1));
         }
       }
       EXPECT_TRUE(asked);
     }},
    {"noinitrd", u"noinitrd console=ttyAMA0", [] { offer_initrd(); }, {message("Generating empty DTB")},
     [] {
       EXPECT_FALSE(chosen_has("tovra,initrd-start"));
       EXPECT_EQ(fake_uefi::calls(fake_uefi::Service::LocateDevicePath), 0u);
       EXPECT_TRUE(fake_uefi::load_file_calls().empty());
     }},
    {"initrd that fails to load", u"console=ttyAMA0", [] { offer_initrd(EFI_DEVICE_ERROR); },
     {message("Generating empty DTB"), message("ERROR: Failed to load initrd!")},
     [] { EXPECT_FALSE(chosen_has("tovra,initrd-start")); }},
    {"no SetVirtualAddressMap in the RT properties", u"console=ttyAMA0",
     [] {
       rt_properties.supported = ~0x80u;
       fake_uefi::add_config_table(kRtPropertiesGuid, &rt_properties);
     },
     {},
     [] {
       EXPECT_EQ(stub_settings.novamap, 1);
       EXPECT_TRUE(fake_uefi::virtual_map_calls().empty());
     }},
    {"SetVirtualAddressMap in the RT properties", u"console=ttyAMA0",
     [] {
       rt_properties.supported = 0x80u;
       fake_uefi::add_config_table(kRtPropertiesGuid, &rt_properties);
     },
     {},
     [] {
       EXPECT_EQ(stub_settings.novamap, 0);
       EXPECT_EQ(fake_uefi::virtual_map_calls().size(), 1u);
     }},
    {"no RT properties", u"console=ttyAMA0", [] {}, {},
     [] {
       EXPECT_EQ(stub_settings.novamap, 0);
       EXPECT_EQ(fake_uefi::virtual_map_calls().size(), 1u);
     }},
    {"novamap kept despite the RT properties", u"efi=novamap",
     [] {
       rt_properties.supported = ~0u;
       fake_uefi::add_config_table(kRtPropertiesGuid, &rt_properties);
     },
     {},
     [] {
       EXPECT_EQ(stub_settings.novamap, 1);
       EXPECT_TRUE(fake_uefi::virtual_map_calls().empty());
     }},
    {"non-executable runtime data in the properties", u"console=ttyAMA0",
     [] {
       properties.protection_low = 1;
       fake_uefi::add_config_table(kPropertiesGuid, &properties);
     },
     {}, [] { EXPECT_EQ(identity_runtime_map, 1); }},
    {"properties without bit 0", u"console=ttyAMA0",
     [] {
       properties.protection_low = ~1u;
       properties.protection_high = ~0u;
       identity_runtime_map = 1;
       fake_uefi::add_config_table(kPropertiesGuid, &properties);
     },
     {}, [] { EXPECT_EQ(identity_runtime_map, 0); }},
    {"no properties", u"console=ttyAMA0", [] { identity_runtime_map = 1; }, {},
     [] { EXPECT_EQ(identity_runtime_map, 0); }},
    {"memreserve allocation failing", u"root=/dev/vda",
     [] {
       pass_allocate_pool = fake_uefi::boot_table().AllocatePool;
       sixteen_byte_blocks = 0;
       fake_uefi::boot_table().AllocatePool = refuse_memreserve_block;
     },
     {message("Generating empty DTB"), message("ERROR: Failed to allocate memreserve entry!")},
     [] {
       EXPECT_EQ(fake_uefi::config_table(kMemreserveGuid), nullptr);
       EXPECT_EQ(fdt_check_header(at(handoff.tree)), 0);
     },
     4},
    {"memreserve installation failing", u"console=ttyAMA0",
     [] {
       pass_install = fake_uefi::boot_table().InstallConfigurationTable;
       fake_uefi::boot_table().InstallConfigurationTable = refuse_memreserve_install;
     },
     {message("Generating empty DTB"), message("ERROR: Failed to install memreserve config table!")},
     [] { EXPECT_EQ(fake_uefi::config_table(kMemreserveGuid), nullptr); },
     4},  // the block that could not be installed is released
    {"graphics output that cannot be used", u"console=ttyAMA0",
     [] { fake_uefi::add_graphics_output({{640, 480, PixelBltOnly}}, 0, true); }, {message("Generating empty DTB")},
     [] { EXPECT_EQ(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), nullptr); }},
    {"graphics output", u"console=ttyAMA0", offer_graphics, {message("Generating empty DTB")},
     [] { EXPECT_NE(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), nullptr); },
     6},  // and the screen description
};

class OnwardStep : public FlowTest, public ::testing::WithParamInterface<OnwardCase> {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    properties = {};
    rt_properties = {};
  }
};

TEST_P(OnwardStep, GoesOnToTheHandOff) {
  const OnwardCase &c = GetParam();
  c.arrange();
  ASSERT_EQ(boot(c.options), EFI_SUCCESS);
  ASSERT_TRUE(handoff.made);
  EXPECT_EQ(handoff.tree_size, fdt_totalsize(at(handoff.tree)));
  if (!c.between.empty()) {
    std::vector<std::string> between = lines_from(message("Booting Tovra Kernel..."));
    ASSERT_FALSE(between.empty());
    between.erase(between.begin());
    if (!between.empty()) between.pop_back();  // "Exiting boot services..."
    EXPECT_EQ(between, c.between);
  }
  c.check();
  hand_over_after_success(c.pool_blocks);
}

INSTANTIATE_TEST_SUITE_P(Flow, OnwardStep, ::testing::ValuesIn(kOnwardCases), sources_test::CaseName{});

// "quiet" is read after the processor check: its line shows, the flow's own information does not.
TEST_F(FlowTest, QuietShowsOnlyTheProcessorLine) {
  offer_firmware_tree();
  ASSERT_EQ(boot(u"quiet console=ttyAMA0"), EFI_SUCCESS);
  EXPECT_TRUE(handoff.made);
  EXPECT_EQ(lines(), std::vector<std::string>{message("Entering in SVC mode with MMU enabled")});
}

// The initrd's highest address: the kernel's 4 MiB boundary + 512 MiB, and 4 GiB - 1 where that sum
// would pass 4 GiB.
TEST(InitrdHardLimit, IsTheWindowAboveTheKernelsBoundary) {
  const struct {
    uint32_t image_addr, limit;
  } cases[] = {
      {0x40008000, 0x60000000}, {0x40208000, 0x60000000}, {0x403f8000, 0x60000000}, {0x40408000, 0x60400000},
      {0x00008000, 0x20000000}, {0xdfc08000, 0xffc00000}, {0xe0008000, 0xffffffff}, {0xffe08000, 0xffffffff},
  };
  for (const auto &c : cases) EXPECT_EQ(initrd_hard_limit(c.image_addr), c.limit) << std::hex << c.image_addr;
}

}  // namespace
}  // namespace flow_test
