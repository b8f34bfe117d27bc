// A fake UEFI firmware for the host tests of the EFI stub.
//
// It owns one system table with boot services, runtime services, ConIn and ConOut, and points
// `firmware_system_table` at it on every reset(). Services that a fake implements behave like
// firmware; every other slot holds a typed stub that fails the running test when it is called, so a
// test notices at once when the stub uses something nobody faked.
//
// Each service of the system table has a ServiceControl: a call counter and failure on demand (fail
// the Nth call, or every call, with a chosen status). Fakes start with `if (take_failure(S, &st))
// return st;` so failure injection is the same everywhere.
//
// Extending: further fakes live in their own .cpp files of this folder (all of them are linked into
// every test). Such a file may replace any slot of the tables and keep state of its own; it registers
// a reset hook (called by reset() after the core has been set up, so its slot replacements win) and
// optionally a leak hook that adds lines to leak_report():
//
//   static void reset_memory_map() { fake_uefi::boot_table().GetMemoryMap = fake_get_memory_map; ... }
//   static void report_pages(std::string &report) { ... }
//   FAKE_UEFI_EXTENSION(memory_map, reset_memory_map, report_pages);
//
// A test may also replace a slot directly after reset(); the next reset() restores the fakes.
#ifndef TOVRA_TESTS_FAKE_UEFI_H
#define TOVRA_TESTS_FAKE_UEFI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "uefi/uefi.h"

namespace fake_uefi {

// Every service reachable from the system table, boot services and runtime services in table order.
#define FAKE_UEFI_SERVICES(X)                                                                        \
  X(RaiseTPL) X(RestoreTPL) X(AllocatePages) X(FreePages) X(GetMemoryMap) X(AllocatePool) X(FreePool) \
  X(CreateEvent) X(SetTimer) X(WaitForEvent) X(SignalEvent) X(CloseEvent) X(CheckEvent)               \
  X(InstallProtocolInterface) X(ReinstallProtocolInterface) X(UninstallProtocolInterface)             \
  X(HandleProtocol) X(RegisterProtocolNotify) X(LocateHandle) X(LocateDevicePath)                     \
  X(InstallConfigurationTable) X(LoadImage) X(StartImage) X(Exit) X(UnloadImage) X(ExitBootServices)  \
  X(GetNextMonotonicCount) X(Stall) X(SetWatchdogTimer) X(ConnectController) X(DisconnectController)  \
  X(OpenProtocol) X(CloseProtocol) X(OpenProtocolInformation) X(ProtocolsPerHandle)                   \
  X(LocateHandleBuffer) X(LocateProtocol) X(InstallMultipleProtocolInterfaces)                        \
  X(UninstallMultipleProtocolInterfaces) X(CalculateCrc32) X(CopyMem) X(SetMem) X(CreateEventEx)      \
  X(GetTime) X(SetTime) X(GetWakeupTime) X(SetWakeupTime) X(SetVirtualAddressMap) X(ConvertPointer)   \
  X(GetVariable) X(GetNextVariableName) X(SetVariable) X(GetNextHighMonotonicCount) X(ResetSystem)    \
  X(UpdateCapsule) X(QueryCapsuleCapabilities) X(QueryVariableInfo)                                   \
  X(ConOutReset) X(OutputString) X(TestString) X(QueryMode) X(SetMode) X(SetAttribute)                \
  X(ClearScreen) X(SetCursorPosition) X(EnableCursor) X(ConInReset) X(ReadKeyStroke)

enum class Service : unsigned {
#define FAKE_UEFI_ENUM(name) name,
  FAKE_UEFI_SERVICES(FAKE_UEFI_ENUM)
#undef FAKE_UEFI_ENUM
  Count
};

const char *service_name(Service service);

// Call counting and failure on demand for one service. Fakes of protocols outside the system
// table (graphics output, RNG, ...) can keep ServiceControl objects of their own.
struct ServiceControl {
  uint32_t calls = 0;       // calls so far, failed ones included
  uint32_t fail_nth = 0;    // the call number (1 = first) that fails; 0: none
  bool fail_always = false;
  EFI_STATUS fail_status = EFI_DEVICE_ERROR;

  // Counts one call; true (and the status through `status`) when this call must fail.
  bool take_failure(EFI_STATUS *status);
};

ServiceControl &control(Service service);
inline uint32_t calls(Service service) { return control(service).calls; }
inline bool take_failure(Service service, EFI_STATUS *status) { return control(service).take_failure(status); }
// The Nth call from now on (1 = the next one) fails with `status`; counts restart at reset().
void fail_nth_call(Service service, uint32_t n, EFI_STATUS status);
void fail_every_call(Service service, EFI_STATUS status);

// Resets the whole fake: tables rebuilt, counters and failures cleared, console capture emptied,
// pool blocks still live released, load options cleared, extensions reset. Points
// `firmware_system_table` at the fake's table.
void reset();

EFI_SYSTEM_TABLE &system_table();
EFI_BOOT_SERVICES &boot_table();
EFI_RUNTIME_SERVICES &runtime_table();
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &con_out();
EFI_SIMPLE_TEXT_INPUT_PROTOCOL &con_in();
EFI_LOADED_IMAGE_PROTOCOL &loaded_image();
EFI_HANDLE image_handle();

// Protocol database used by HandleProtocol, LocateProtocol and LocateHandle(ByProtocol). reset()
// installs the loaded image on image_handle(); other fakes install their own.
void install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
void uninstall_protocol(EFI_HANDLE handle, const EFI_GUID &guid);
// The interface installed for this protocol on this handle, or null; counts no service call.
void *find_protocol(EFI_HANDLE handle, const EFI_GUID &guid);

// Console capture: one entry per successful OutputString call, the units up to its NUL.
const std::vector<std::u16string> &output_calls();
std::u16string output_text();        // all calls, concatenated
std::string output_latin1();         // the same, one byte per unit (units above 0xff become '?')
void clear_output();

// Pool accounting. Blocks are real heap blocks of exactly the requested size (so the sanitizer
// catches overruns), filled with 0xa5 so code that expects zeroed memory fails visibly.
struct PoolBlock {
  size_t size;
  EFI_MEMORY_TYPE type;
};
size_t pool_live_blocks();
size_t pool_allocations();             // successful AllocatePool calls since reset()
const PoolBlock *pool_block(const void *buffer);  // null when `buffer` is no live block
// Releases a block that the code under test handed over, without counting a FreePool call.
void release_pool_block(void *buffer);

// Load options of the loaded image: copied into a block of exactly `size` bytes (LoadOptionsSize
// becomes `size`), so a read past them is caught. A null `bytes` gives null LoadOptions with the size.
void set_load_options(const void *bytes, uint32_t size);
// The units of `text`, and a NUL unit after them when `with_nul` (counted in LoadOptionsSize).
void set_load_options_utf16(std::u16string_view text, bool with_nul = true);

// What leaked since reset(): empty when nothing did; one line per finding otherwise.
std::string leak_report();

struct Extension {
  void (*reset)();                       // may be null
  void (*leaks)(std::string &report);    // may be null
};
bool register_extension(const Extension &extension);
#define FAKE_UEFI_EXTENSION(tag, reset_fn, leaks_fn) \
  static const bool fake_uefi_extension_##tag = ::fake_uefi::register_extension({reset_fn, leaks_fn})

// Fixture of the EFI-stub host tests: a fresh fake before each test, a leak check after it.
class FakeUefiTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { EXPECT_EQ(leak_report(), ""); }
};

// Reports a call of a slot that no fake implements (used by the stubs of such slots).
void unexpected_call(Service service);

}  // namespace fake_uefi

#endif
