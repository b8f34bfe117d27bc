// Core of the fake firmware: tables, typed stubs for every slot, failure injection, the protocol
// database, the console capture, the pool and the loaded image.
#include "fake_uefi.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>

namespace fake_uefi {
namespace {

// Keeps the whole fake firmware in one State object whose tables point at one another, so code
// under test that starts from the system table reaches the fakes and stubs below. The fakes ask
// their service's ServiceControl first and return the injected status before touching any state;
// after that they work on the protocol list, the pool map or the console capture, which the query
// functions read back. reset() has to run before the tables are used, because it fills the slots
// and then lets the registered extensions put in their own. leak_report() gathers what is left in
// the pool and what the extensions add.
struct ProtocolEntry {
  EFI_HANDLE handle;
  EFI_GUID guid;
  void *interface;
};

// The tables live inside this one static object, so their addresses stay the same across reset(),
// which rewrites them in place. The pool map is keyed by block address and holds exactly the live
// blocks; load_options is a separate heap block that never appears in it.
struct State {
  EFI_SYSTEM_TABLE system_table;
  EFI_BOOT_SERVICES boot_services;
  EFI_RUNTIME_SERVICES runtime_services;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
  SIMPLE_TEXT_OUTPUT_MODE con_out_mode;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image;
  ServiceControl controls[static_cast<unsigned>(Service::Count)];
  std::vector<ProtocolEntry> protocols;
  std::vector<std::u16string> output;
  std::map<const void *, PoolBlock> pool;
  size_t pool_allocations = 0;
  std::vector<std::string> pool_errors;
  void *load_options = nullptr;
};

State &state() {
  static State instance;
  return instance;
}

// Kept apart from State because registrations must survive reset(). The function-local static
// matters: FAKE_UEFI_EXTENSION registers during static initialisation of other source files, whose
// order is unspecified, and the list is constructed by the first call whichever comes first.
std::vector<Extension> &extensions() {
  static std::vector<Extension> list;
  return list;
}

// Distinct, recognisable handle values; nothing dereferences a handle.
char image_handle_object;
char console_in_handle_object;
char console_out_handle_object;
CHAR16 firmware_vendor[] = u"Tovra fake firmware";

// A stub of the right type for a slot that no fake implements.
template <Service S, typename F>
struct Unimplemented;

// The partial specialisation takes the return and parameter types from the slot's own pointer
// type, so the stub's address fits without a cast. Having the service as a template argument gives
// every slot a function of its own that can name itself in the failure message.
template <Service S, typename R, typename... A>
struct Unimplemented<S, R (*)(A...)> {
  static R EFIAPI call(A...) {
    unexpected_call(S);
    // Void services have nothing to return. For others the status is cast to the slot's return
    // type, so a service that returns something else, such as RaiseTPL, yields the same number in
    // that type.
    if constexpr (!std::is_void_v<R>) return static_cast<R>(EFI_UNSUPPORTED);
  }
};

// C-variadic slots such as InstallMultipleProtocolInterfaces have a different function type, which
// the specialisation above does not match.
template <Service S, typename R, typename... A>
struct Unimplemented<S, R (*)(A..., ...)> {
  static R EFIAPI call(A..., ...) {
    unexpected_call(S);
    if constexpr (!std::is_void_v<R>) return static_cast<R>(EFI_UNSUPPORTED);
  }
};

// Slot and service are separate arguments because two tables can share a slot name: Reset exists
// in both ConOut and ConIn, counted as ConOutReset and ConInReset.
#define STUB_SLOT(table, slot, service) \
  (table).slot = Unimplemented<Service::service, decltype((table).slot)>::call

// Boot services implemented here ---------------------------------------------------------------

EFI_STATUS EFIAPI fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  EFI_STATUS status;
  // Comes before the argument checks, so calls with bad arguments are counted too and an injected
  // status wins over EFI_INVALID_PARAMETER.
  if (take_failure(Service::AllocatePool, &status)) return status;
  if (buffer == nullptr || type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
  // A zero-byte request still needs a unique non-null address to serve as map key, since malloc(0)
  // may return null. The recorded size stays 0.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, 0xa5, size);
  state().pool[block] = PoolBlock{size, type};
  ++state().pool_allocations;
  *buffer = block;
  return EFI_SUCCESS;
}

// The block is looked up before anything is freed, so a double free or a foreign pointer becomes a
// test failure instead of heap corruption. An injected failure returns earlier and leaves the
// block live, so it shows up as a leak unless it is released later.
EFI_STATUS EFIAPI fake_free_pool(VOID *buffer) {
  EFI_STATUS status;
  if (take_failure(Service::FreePool, &status)) return status;
  auto found = state().pool.find(buffer);
  if (found == state().pool.end()) {
    ADD_FAILURE() << "FreePool of " << buffer << ", which is no live pool block";
    state().pool_errors.push_back("FreePool of a pointer that is no live pool block");
    return EFI_INVALID_PARAMETER;
  }
  state().pool.erase(found);
  std::free(buffer);
  return EFI_SUCCESS;
}

// Needs handle and GUID to match. When nothing does, the caller's interface pointer is left as it
// was, unlike in LocateProtocol, which sets it to null.
EFI_STATUS EFIAPI fake_handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface) {
  EFI_STATUS status;
  if (take_failure(Service::HandleProtocol, &status)) return status;
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const ProtocolEntry &entry : state().protocols) {
    if (entry.handle == handle && guid_equal(entry.guid, *protocol)) {
      *interface = entry.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI fake_locate_protocol(const EFI_GUID *protocol, VOID *, VOID **interface) {
  EFI_STATUS status;
  if (take_failure(Service::LocateProtocol, &status)) return status;
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  // With several handles carrying the protocol, the one installed earliest in the list wins.
  for (const ProtocolEntry &entry : state().protocols) {
    if (guid_equal(entry.guid, *protocol)) {
      *interface = entry.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

// Serves both the size query and the fetch. With three matching handles of 8 bytes, a *buffer_size
// of 0 gives EFI_BUFFER_TOO_SMALL and sets it to 24; a second call with 24 copies the handles and
// leaves 24 there.
EFI_STATUS EFIAPI fake_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *,
                                     UINTN *buffer_size, EFI_HANDLE *buffer) {
  EFI_STATUS status;
  if (take_failure(Service::LocateHandle, &status)) return status;
  if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  for (const ProtocolEntry &entry : state().protocols) {
    bool match = type == AllHandles || (type == ByProtocol && protocol && guid_equal(entry.guid, *protocol));
    if (!match) continue;
    // A handle with several protocols has several entries, so AllHandles would otherwise list it
    // more than once.
    bool seen = false;
    for (EFI_HANDLE handle : found) seen = seen || handle == entry.handle;
    if (!seen) found.push_back(entry.handle);
  }
  if (type != AllHandles && type != ByProtocol) return EFI_INVALID_PARAMETER;
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so a null buffer is fine for a size query and an error only when the
  // stated size would be enough.
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), needed);
  *buffer_size = needed;
  return EFI_SUCCESS;
}

// Console --------------------------------------------------------------------------------------

EFI_STATUS EFIAPI fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *text) {
  EFI_STATUS status;
  if (take_failure(Service::OutputString, &status)) return status;
  // Marks the test as failed but does not return, so the text is still captured.
  EXPECT_EQ(self, &state().con_out) << "OutputString called with another protocol instance";
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  state().output.emplace_back(text);
  return EFI_SUCCESS;
}

// Run by reset(). Everything is zeroed first, which drops slot replacements and values left by the
// previous test; fields not assigned below stay zero or null.
void build_tables() {
  State &s = state();
  std::memset(&s.boot_services, 0, sizeof s.boot_services);
  std::memset(&s.runtime_services, 0, sizeof s.runtime_services);
  std::memset(&s.con_out, 0, sizeof s.con_out);
  std::memset(&s.con_out_mode, 0, sizeof s.con_out_mode);
  std::memset(&s.con_in, 0, sizeof s.con_in);
  std::memset(&s.loaded_image, 0, sizeof s.loaded_image);
  std::memset(&s.system_table, 0, sizeof s.system_table);

  EFI_BOOT_SERVICES &bs = s.boot_services;
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  // UEFI puts the major version in the upper 16 bits and the minor version times ten in the lower:
  // 2 and 70 give 0x20046, revision 2.7.
  bs.Hdr.Revision = (2u << 16) | 70u;
  bs.Hdr.HeaderSize = sizeof bs;
  // A stubbed slot stays a stub unless an extension's reset hook, which runs after this function,
  // or the test itself replaces it.
  STUB_SLOT(bs, RaiseTPL, RaiseTPL);
  STUB_SLOT(bs, RestoreTPL, RestoreTPL);
  STUB_SLOT(bs, AllocatePages, AllocatePages);
  STUB_SLOT(bs, FreePages, FreePages);
  STUB_SLOT(bs, GetMemoryMap, GetMemoryMap);
  bs.AllocatePool = fake_allocate_pool;
  bs.FreePool = fake_free_pool;
  STUB_SLOT(bs, CreateEvent, CreateEvent);
  STUB_SLOT(bs, SetTimer, SetTimer);
  STUB_SLOT(bs, WaitForEvent, WaitForEvent);
  STUB_SLOT(bs, SignalEvent, SignalEvent);
  STUB_SLOT(bs, CloseEvent, CloseEvent);
  STUB_SLOT(bs, CheckEvent, CheckEvent);
  STUB_SLOT(bs, InstallProtocolInterface, InstallProtocolInterface);
  STUB_SLOT(bs, ReinstallProtocolInterface, ReinstallProtocolInterface);
  STUB_SLOT(bs, UninstallProtocolInterface, UninstallProtocolInterface);
  bs.HandleProtocol = fake_handle_protocol;
  STUB_SLOT(bs, RegisterProtocolNotify, RegisterProtocolNotify);
  bs.LocateHandle = fake_locate_handle;
  STUB_SLOT(bs, LocateDevicePath, LocateDevicePath);
  STUB_SLOT(bs, InstallConfigurationTable, InstallConfigurationTable);
  STUB_SLOT(bs, LoadImage, LoadImage);
  STUB_SLOT(bs, StartImage, StartImage);
  STUB_SLOT(bs, Exit, Exit);
  STUB_SLOT(bs, UnloadImage, UnloadImage);
  STUB_SLOT(bs, ExitBootServices, ExitBootServices);
  STUB_SLOT(bs, GetNextMonotonicCount, GetNextMonotonicCount);
  STUB_SLOT(bs, Stall, Stall);
  STUB_SLOT(bs, SetWatchdogTimer, SetWatchdogTimer);
  STUB_SLOT(bs, ConnectController, ConnectController);
  STUB_SLOT(bs, DisconnectController, DisconnectController);
  STUB_SLOT(bs, OpenProtocol, OpenProtocol);
  STUB_SLOT(bs, CloseProtocol, CloseProtocol);
  STUB_SLOT(bs, OpenProtocolInformation, OpenProtocolInformation);
  STUB_SLOT(bs, ProtocolsPerHandle, ProtocolsPerHandle);
  STUB_SLOT(bs, LocateHandleBuffer, LocateHandleBuffer);
  bs.LocateProtocol = fake_locate_protocol;
  STUB_SLOT(bs, InstallMultipleProtocolInterfaces, InstallMultipleProtocolInterfaces);
  STUB_SLOT(bs, UninstallMultipleProtocolInterfaces, UninstallMultipleProtocolInterfaces);
  STUB_SLOT(bs, CalculateCrc32, CalculateCrc32);
  STUB_SLOT(bs, CopyMem, CopyMem);
  STUB_SLOT(bs, SetMem, SetMem);
  STUB_SLOT(bs, CreateEventEx, CreateEventEx);

  EFI_RUNTIME_SERVICES &rt = s.runtime_services;
  rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt.Hdr.Revision = (2u << 16) | 70u;
  rt.Hdr.HeaderSize = sizeof rt;
  STUB_SLOT(rt, GetTime, GetTime);
  STUB_SLOT(rt, SetTime, SetTime);
  STUB_SLOT(rt, GetWakeupTime, GetWakeupTime);
  STUB_SLOT(rt, SetWakeupTime, SetWakeupTime);
  STUB_SLOT(rt, SetVirtualAddressMap, SetVirtualAddressMap);
  STUB_SLOT(rt, ConvertPointer, ConvertPointer);
  STUB_SLOT(rt, GetVariable, GetVariable);
  STUB_SLOT(rt, GetNextVariableName, GetNextVariableName);
  STUB_SLOT(rt, SetVariable, SetVariable);
  STUB_SLOT(rt, GetNextHighMonotonicCount, GetNextHighMonotonicCount);
  STUB_SLOT(rt, ResetSystem, ResetSystem);
  STUB_SLOT(rt, UpdateCapsule, UpdateCapsule);
  STUB_SLOT(rt, QueryCapsuleCapabilities, QueryCapsuleCapabilities);
  STUB_SLOT(rt, QueryVariableInfo, QueryVariableInfo);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &out = s.con_out;
  STUB_SLOT(out, Reset, ConOutReset);
  out.OutputString = fake_output_string;
  STUB_SLOT(out, TestString, TestString);
  STUB_SLOT(out, QueryMode, QueryMode);
  STUB_SLOT(out, SetMode, SetMode);
  STUB_SLOT(out, SetAttribute, SetAttribute);
  STUB_SLOT(out, ClearScreen, ClearScreen);
  STUB_SLOT(out, SetCursorPosition, SetCursorPosition);
  STUB_SLOT(out, EnableCursor, EnableCursor);
  s.con_out_mode.MaxMode = 1;
  s.con_out_mode.CursorVisible = 1;
  out.Mode = &s.con_out_mode;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL &in = s.con_in;
  STUB_SLOT(in, Reset, ConInReset);
  STUB_SLOT(in, ReadKeyStroke, ReadKeyStroke);

  EFI_LOADED_IMAGE_PROTOCOL &image = s.loaded_image;
  image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  image.SystemTable = &s.system_table;
  image.ImageCodeType = EfiLoaderCode;
  image.ImageDataType = EfiLoaderData;

  EFI_SYSTEM_TABLE &st = s.system_table;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = (2u << 16) | 70u;
  st.Hdr.HeaderSize = sizeof st;
  st.FirmwareVendor = firmware_vendor;
  st.FirmwareRevision = 0x10000;
  st.ConsoleInHandle = &console_in_handle_object;
  st.ConIn = &s.con_in;
  st.ConsoleOutHandle = &console_out_handle_object;
  st.ConOut = &s.con_out;
  st.StandardErrorHandle = &console_out_handle_object;
  // Shares the ConOut instance, so error output lands in the same capture, in call order, and
  // passes the instance check in fake_output_string.
  st.StdErr = &s.con_out;
  st.RuntimeServices = &s.runtime_services;
  st.BootServices = &s.boot_services;
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = nullptr;
}

}  // namespace

// The names come from the same macro list as the enum, so index and enumerator cannot drift apart.
// Service::Count and anything above it give "?".
const char *service_name(Service service) {
  static const char *const names[] = {
#define FAKE_UEFI_NAME(name) #name,
      FAKE_UEFI_SERVICES(FAKE_UEFI_NAME)
#undef FAKE_UEFI_NAME
  };
  unsigned index = static_cast<unsigned>(service);
  return index < static_cast<unsigned>(Service::Count) ? names[index] : "?";
}

// Counts before comparing, which makes call numbers start at 1 and leaves fail_nth 0 free to mean
// none. A numbered failure fires once, as the counter then moves past it; fail_always keeps firing
// until it is cleared.
bool ServiceControl::take_failure(EFI_STATUS *status) {
  ++calls;
  if (fail_always || (fail_nth != 0 && calls == fail_nth)) {
    *status = fail_status;
    return true;
  }
  return false;
}

// The reference points into a fixed array that reset() overwrites in place, so it stays valid. The
// service must be below Service::Count.
ServiceControl &control(Service service) { return state().controls[static_cast<unsigned>(service)]; }

void fail_nth_call(Service service, uint32_t n, EFI_STATUS status) {
  ServiceControl &c = control(service);
  // Turns a relative number into an absolute one: after 3 calls, n = 1 stores 4, which the next
  // call reaches. With n = 0 the stored number has already passed and nothing fails. A later
  // request for the same service replaces this one.
  c.fail_nth = c.calls + n;
  c.fail_status = status;
}

void fail_every_call(Service service, EFI_STATUS status) {
  ServiceControl &c = control(service);
  c.fail_always = true;
  c.fail_status = status;
}

// Raises the counter directly and not through take_failure(), so a failure requested for a stubbed
// service has no effect on what the stub returns.
void unexpected_call(Service service) {
  ++control(service).calls;
  ADD_FAILURE() << "the fake firmware has no " << service_name(service) << " (unexpected call)";
}

// The order matters: heap blocks go first while their addresses are still known, the tables are
// rebuilt next, and the extension hooks run last so that their slots and protocols are not wiped
// again.
void reset() {
  State &s = state();
  for (auto &[block, info] : s.pool) std::free(const_cast<void *>(block));
  s.pool.clear();
  s.pool_allocations = 0;
  s.pool_errors.clear();
  // Freed before build_tables() zeroes the loaded image, whose LoadOptions would otherwise still
  // point at the released block.
  std::free(s.load_options);
  s.load_options = nullptr;
  for (ServiceControl &c : s.controls) c = ServiceControl{};
  s.protocols.clear();
  s.output.clear();
  build_tables();
  // Must follow both the clearing of the protocol list and build_tables(), which fills the
  // interface being installed.
  install_protocol(image_handle(), EFI_LOADED_IMAGE_PROTOCOL_GUID, &s.loaded_image);
  firmware_system_table = &s.system_table;
  for (const Extension &extension : extensions()) {
    if (extension.reset) extension.reset();
  }
}

EFI_SYSTEM_TABLE &system_table() { return state().system_table; }
EFI_BOOT_SERVICES &boot_table() { return state().boot_services; }
EFI_RUNTIME_SERVICES &runtime_table() { return state().runtime_services; }
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &con_out() { return state().con_out; }
EFI_SIMPLE_TEXT_INPUT_PROTOCOL &con_in() { return state().con_in; }
EFI_LOADED_IMAGE_PROTOCOL &loaded_image() { return state().loaded_image; }
EFI_HANDLE image_handle() { return &image_handle_object; }

// Removing the old entry first keeps at most one entry per handle and GUID. The new one goes to
// the end: with a protocol on handles 1 and 2, reinstalling it on 1 makes LocateProtocol return
// the interface of 2.
void install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
  uninstall_protocol(handle, guid);
  state().protocols.push_back(ProtocolEntry{handle, guid, interface});
}

// Does nothing when there is no such entry, which install_protocol() relies on. Stopping at the
// first match is enough because of the one-entry rule.
void uninstall_protocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  auto &list = state().protocols;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->handle == handle && guid_equal(it->guid, guid)) {
      list.erase(it);
      return;
    }
  }
}

void *find_protocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  for (const ProtocolEntry &entry : state().protocols) {
    if (entry.handle == handle && guid_equal(entry.guid, guid)) return entry.interface;
  }
  return nullptr;
}

const std::vector<std::u16string> &output_calls() { return state().output; }

std::u16string output_text() {
  std::u16string all;
  for (const std::u16string &call : state().output) all += call;
  return all;
}

std::string output_latin1() {
  std::string all;
  // Works per UTF-16 unit: 0x00e9 becomes the byte 0xe9, 0x2014 becomes '?', and a surrogate pair
  // becomes two '?'.
  for (char16_t unit : output_text()) all += unit <= 0xff ? static_cast<char>(unit) : '?';
  return all;
}

void clear_output() { state().output.clear(); }

size_t pool_live_blocks() { return state().pool.size(); }
size_t pool_allocations() { return state().pool_allocations; }

// The pointer leads into the pool map, so it is valid only until that block is freed or released,
// or reset() runs.
const PoolBlock *pool_block(const void *buffer) {
  auto found = state().pool.find(buffer);
  return found == state().pool.end() ? nullptr : &found->second;
}

// Frees the memory as well, so the block must not be read afterwards. An unknown pointer fails the
// test at once but, unlike in FreePool, adds no line to leak_report().
void release_pool_block(void *buffer) {
  auto found = state().pool.find(buffer);
  if (found == state().pool.end()) {
    ADD_FAILURE() << "release_pool_block of " << buffer << ", which is no live pool block";
    return;
  }
  state().pool.erase(found);
  std::free(buffer);
}

// Call it after reset(), which drops the options again. The block is owned by State and takes no
// part in pool accounting, so it never counts as a leak.
void set_load_options(const void *bytes, uint32_t size) {
  State &s = state();
  std::free(s.load_options);
  s.load_options = nullptr;
  if (bytes != nullptr) {
    // Non-null bytes with size 0 still give a non-null LoadOptions, so empty options can be told
    // apart from null ones.
    s.load_options = std::malloc(size == 0 ? 1 : size);
    std::memcpy(s.load_options, bytes, size);
  }
  s.loaded_image.LoadOptions = s.load_options;
  s.loaded_image.LoadOptionsSize = size;
}

void set_load_options_utf16(std::u16string_view text, bool with_nul) {
  std::u16string units(text);
  if (with_nul) units.push_back(u'\0');
  // The size is in bytes, not units: "ab" with its NUL is 3 units, so LoadOptionsSize becomes 6.
  set_load_options(units.data(), static_cast<uint32_t>(units.size() * sizeof(char16_t)));
}

// Reads without clearing, so calling it twice gives the same pool lines. Bad FreePool calls are
// listed first, then live blocks by address, then whatever the extensions append in registration
// order.
std::string leak_report() {
  State &s = state();
  std::string report;
  for (const std::string &error : s.pool_errors) report += error + "\n";
  for (const auto &[block, info] : s.pool) {
    report += "pool block of " + std::to_string(info.size) + " bytes (memory type " +
              std::to_string(info.type) + ") still allocated\n";
  }
  for (const Extension &extension : extensions()) {
    if (extension.leaks) extension.leaks(report);
  }
  return report;
}

// Returns a value just so that the macro can initialise a static bool with the call, which makes
// the registration run without the test doing anything.
bool register_extension(const Extension &extension) {
  extensions().push_back(extension);
  return true;
}

}  // namespace fake_uefi
