// The boot-flow fixture, the release log and the recorder that stands in for the hand-off.
#include "flow_fixture.h"

#include "fake_exit.h"
#include "fake_graphics.h"

namespace flow_test {

// Filled in by uefi_handoff_entry at the end of this file and reset by SetUp; TearDown reads
// `made` to choose what to hand over.
HandoffCall handoff;

namespace {

// Keeps the low byte of each UTF-16 unit, so U+00E9 becomes 0xE9, while units above 0xFF lose
// their high byte.
std::string narrow(const std::u16string &text) {
  std::string out;
  for (char16_t unit : text) out += static_cast<char>(unit);
  return out;
}

}  // namespace

// The hooks forward to the entries found in the boot table here. Installing twice without
// restoring the table in between would save the hooks as their own originals, and they would
// recurse without end.
void ReleaseLog::install() {
  events_.clear();
  cmdline_.clear();
  screen_ = nullptr;
  EFI_BOOT_SERVICES &bs = fake_uefi::boot_table();
  original_free_pages_ = bs.FreePages;
  original_free_pool_ = bs.FreePool;
  original_install_ = bs.InstallConfigurationTable;
  bs.FreePages = free_pages;
  bs.FreePool = free_pool;
  bs.InstallConfigurationTable = install_table;
}

std::vector<std::string> ReleaseLog::tail(size_t count) {
  // Compared before subtracting because size_t would wrap: 3 events with a count of 5 start at 0
  // and give all three, oldest first.
  const size_t from = events_.size() > count ? events_.size() - count : 0;
  return std::vector<std::string>(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
}

EFI_STATUS EFIAPI ReleaseLog::free_pages(EFI_PHYSICAL_ADDRESS address, UINTN pages) {
  events_.push_back("pages " + std::to_string(pages));
  return original_free_pages_(address, pages);
}

// The label is worked out before the original call, while the block can still be looked up and
// read.
EFI_STATUS EFIAPI ReleaseLog::free_pool(VOID *buffer) {
  const fake_uefi::PoolBlock *block = fake_uefi::pool_block(buffer);
  std::string what = "pool other";
  if (buffer != nullptr && buffer == screen_) {
    what = "pool screen";
  } else if (block != nullptr) {
    const char *text = static_cast<const char *>(buffer);
    // The command line is recognised by its text, not its address. strnlen stops at the block's
    // size, so a block without a terminator is not read past its end.
    if (std::string(text, strnlen(text, block->size)) == cmdline_) what = "pool cmdline";
  }
  events_.push_back(what);
  return original_free_pool_(buffer);
}

EFI_STATUS EFIAPI ReleaseLog::install_table(const EFI_GUID *guid, VOID *table) {
  const bool screen = guid != nullptr && guid_equal(*guid, SCREEN_DESCRIPTION_TABLE_GUID);
  // The address is kept so that free_pool can recognise this block later. Passing a null table is
  // how UEFI removes an entry, so only removals are logged.
  if (screen && table != nullptr) screen_ = table;
  if (table == nullptr) events_.push_back(screen ? "uninstall screen" : "uninstall other");
  return original_install_(guid, table);
}

void FlowTest::SetUp() {
  FakeUefiTest::SetUp();
  stub_settings = StubSettings{7, 1, 0, 0, 0, 0, 0};
  video_request = {};
  identity_runtime_map = 0;
  processor_state_record = nullptr;
  fake_cpu_registers = {0x600001d3, SCTLR_M, 0, 5};
  handoff = {};
  PoolRecorder::install();
  ReleaseLog::install();
}

void FlowTest::TearDown() {
  if (!handed_over_) {
    if (handoff.made) {
      // Passing the current count makes the comparison inside always hold; a test that cares about
      // the number makes the call itself, which sets handed_over_ and skips this branch.
      hand_over_after_success(PoolRecorder::live().size());
    } else {
      hand_over_installed_tables();
    }
  }
  FakeUefiTest::TearDown();
}

EFI_STATUS FlowTest::boot(const std::u16string &options) {
  fake_uefi::set_load_options_utf16(options);
  // Set before the entry point runs, since free_pool compares against it during the boot.
  ReleaseLog::expect_cmdline(narrow(options));
  return uefi_application_entry(fake_uefi::image_handle(), &fake_uefi::system_table());
}

std::vector<std::string> FlowTest::lines() {
  std::vector<std::string> out;
  const std::string text = fake_uefi::output_latin1();
  size_t start = 0;
  // Empty lines are kept, and text after the last line break counts as a line: "a\r\n\r\nb" gives
  // "a", "" and "b".
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Starts at the first line equal to `first` as a whole; without a match the result is empty.
std::vector<std::string> FlowTest::lines_from(const std::string &first) {
  const std::vector<std::string> all = lines();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == first) return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
  }
  return {};
}

void FlowTest::hand_over_after_success(size_t pool_blocks) {
  handed_over_ = true;
  EXPECT_EQ(PoolRecorder::live().size(), pool_blocks) << "pool blocks left for the kernel";
  for (const fake_uefi::PageRange &range : fake_uefi::allocated_ranges()) {
    fake_uefi::hand_over_pages(range.start, range.pages);
  }
  for (void *block : PoolRecorder::live()) fake_uefi::release_pool_block(block);
}

void FlowTest::hand_over_installed_tables() {
  handed_over_ = true;
  const EFI_SYSTEM_TABLE &st = fake_uefi::system_table();
  std::vector<void *> tables;
  for (UINTN i = 0; i < st.NumberOfTableEntries; ++i) tables.push_back(st.ConfigurationTable[i].VendorTable);
  for (void *table : tables) {
    // Tables that are not pool blocks are left alone.
    if (fake_uefi::pool_block(table) != nullptr) fake_uefi::release_pool_block(table);
  }
}

void offer_graphics() {
  fake_uefi::add_graphics_output({{800, 600, PixelBlueGreenRedReserved8BitPerColor}}, 0, true);
}

}  // namespace flow_test

// The hand-off of the host build: it records what the flow passed and comes back.
extern "C" void uefi_handoff_entry(uint32_t kernel_destination, uint32_t device_tree, uint32_t tree_size) {
  using flow_test::handoff;
  handoff.made = true;
  handoff.kernel_destination = kernel_destination;
  handoff.tree = device_tree;
  handoff.tree_size = tree_size;
  // Compared during the call, so it reflects the registers at the hand-off; a missing record gives
  // false.
  handoff.cpu_state_recorded =
      processor_state_record != nullptr && processor_state_record->cpsr_at_handoff == fake_cpu_registers.cpsr;
  handoff.boot_services_gone = fake_uefi::boot_services_exited();
}
