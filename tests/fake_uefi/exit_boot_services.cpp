// The fake firmware's ExitBootServices, the guard on services after it, and SetVirtualAddressMap.
#include "fake_exit.h"

#include <cstring>
#include <type_traits>

#include "fake_memory.h"
#include "fake_uefi.h"

namespace fake_uefi {
namespace {

// Plays the end of boot services and records what is called around it. reset_exit installs the two
// service functions, and they share one static ExitState with the guards and with the functions
// tests call. The first exit attempt puts a recording stub in front of the boot services and
// OutputString; a successful exit does the same for GetMemoryMap and the runtime services. A stub
// notes its name, then calls the function its slot held before, so fakes must be in their slots
// before the guards go in.
struct ExitState {
  uint32_t refusals = 0;
  uint32_t map_changes = 0;
  bool attempted = false;
  bool exited = false;
  std::vector<std::string> calls_after;
  std::vector<VirtualMapCall> virtual_map_calls;
  decltype(EFI_BOOT_SERVICES::GetMemoryMap) get_memory_map = nullptr;
};

ExitState &exit_state() {
  static ExitState instance;
  return instance;
}

// Between the first attempt and a successful exit a call is just recorded; afterwards it also
// fails the test. The caller goes on to the real fake in both cases.
void note_call_after_exit(const char *name) {
  exit_state().calls_after.push_back(name);
  if (exit_state().exited) ADD_FAILURE() << name << " called after boot services were exited";
}

// Replaces one slot by a stub that notes the call and passes it on to what the slot held.
template <auto Slot, typename F>
struct Guard;

// The slot is a template parameter so that services with the same signature, such as SignalEvent
// and CloseEvent, get separate original and name variables. A plain function pointer in the table
// has no other place to keep them.
template <auto Slot, typename R, typename... A>
struct Guard<Slot, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  static inline const char *name = nullptr;
  static R EFIAPI call(A... args) {
    note_call_after_exit(name);
    return original(args...);
  }
};

template <auto Slot, typename Table>
void guard_slot(Table &table, const char *name) {
  auto &slot = table.*Slot;
  using G = Guard<Slot, std::remove_reference_t<decltype(slot)>>;
  // Saves the old function before overwriting the slot. The slot must not already hold this stub:
  // original would then point at call itself, and the next use would recurse without end.
  G::original = slot;
  G::name = name;
  slot = G::call;
}

// Every boot service but GetMemoryMap, ExitBootServices and the two variadic ones (which no fake
// implements, so their stubs fail a test anyway).
#define GUARDED_BOOT_SERVICES(X)                                                                      \
  X(RaiseTPL) X(RestoreTPL) X(AllocatePages) X(FreePages) X(AllocatePool) X(FreePool) X(CreateEvent)   \
  X(SetTimer) X(WaitForEvent) X(SignalEvent) X(CloseEvent) X(CheckEvent) X(InstallProtocolInterface)   \
  X(ReinstallProtocolInterface) X(UninstallProtocolInterface) X(HandleProtocol)                        \
  X(RegisterProtocolNotify) X(LocateHandle) X(LocateDevicePath) X(InstallConfigurationTable)          \
  X(LoadImage) X(StartImage) X(Exit) X(UnloadImage) X(GetNextMonotonicCount) X(Stall)                 \
  X(SetWatchdogTimer) X(ConnectController) X(DisconnectController) X(OpenProtocol) X(CloseProtocol)    \
  X(OpenProtocolInformation) X(ProtocolsPerHandle) X(LocateHandleBuffer) X(LocateProtocol)            \
  X(CalculateCrc32) X(CopyMem) X(SetMem) X(CreateEventEx)

// Every runtime service but SetVirtualAddressMap: the kernel's, not the stub's, once boot services
// are gone.
#define GUARDED_RUNTIME_SERVICES(X)                                                                   \
  X(GetTime) X(SetTime) X(GetWakeupTime) X(SetWakeupTime) X(ConvertPointer) X(GetVariable)             \
  X(GetNextVariableName) X(SetVariable) X(GetNextHighMonotonicCount) X(ResetSystem) X(UpdateCapsule)   \
  X(QueryCapsuleCapabilities) X(QueryVariableInfo)

void guard_services_after_first_attempt() {
#define GUARD_BOOT_SERVICE(slot) guard_slot<&EFI_BOOT_SERVICES::slot>(boot_table(), #slot);
  GUARDED_BOOT_SERVICES(GUARD_BOOT_SERVICE)
#undef GUARD_BOOT_SERVICE
  guard_slot<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString>(con_out(), "OutputString");
}

EFI_STATUS EFIAPI fake_exit_boot_services(EFI_HANDLE image, UINTN map_key) {
  ExitState &s = exit_state();
  // The checks run in order: already exited, failure on demand, pending refusal, then handle and
  // key. A failure on demand therefore uses up no refusal.
  if (s.exited) {
    ADD_FAILURE() << "ExitBootServices called after boot services were exited";
    return EFI_INVALID_PARAMETER;
  }
  // The flag lets the guards go in once, however often the caller retries; a second round would
  // wrap the stubs in themselves.
  if (!s.attempted) {
    s.attempted = true;
    guard_services_after_first_attempt();
  }
  EFI_STATUS status;
  if (take_failure(Service::ExitBootServices, &status)) return status;
  // With refusals = 1 the first call fails even with the current key and the map changes; a retry
  // with a freshly fetched key then succeeds.
  if (s.refusals > 0) {
    --s.refusals;
    firmware_takes_pages(1);
    return EFI_INVALID_PARAMETER;
  }
  // A stale key changes nothing here, so the caller can fetch the map again and retry.
  if (image != image_handle() || map_key != memory_map_key()) return EFI_INVALID_PARAMETER;
  s.exited = true;
  // GetMemoryMap is guarded this late because a caller whose exit was refused still needs it for a
  // new key.
  guard_slot<&EFI_BOOT_SERVICES::GetMemoryMap>(boot_table(), "GetMemoryMap");
#define GUARD_RUNTIME_SERVICE(slot) guard_slot<&EFI_RUNTIME_SERVICES::slot>(runtime_table(), #slot);
  GUARDED_RUNTIME_SERVICES(GUARD_RUNTIME_SERVICE)
#undef GUARD_RUNTIME_SERVICE
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI changing_get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
                                          UINTN *desc_size, UINT32 *desc_version) {
  ExitState &s = exit_state();
  // The real fetch comes first, so the caller gets the key from before the page is taken.
  const EFI_STATUS status = s.get_memory_map(map_size, map, map_key, desc_size, desc_version);
  // A size query that ends in an error does not use up a change.
  if (status == EFI_SUCCESS && s.map_changes > 0) {
    --s.map_changes;
    firmware_takes_pages(1);
  }
  return status;
}

EFI_STATUS EFIAPI fake_set_virtual_address_map(UINTN map_size, UINTN desc_size, UINT32 desc_ver,
                                               EFI_MEMORY_DESCRIPTOR *map) {
  ExitState &s = exit_state();
  // The map bytes start empty and stay so for a null map. The address is kept for comparison, and
  // s.exited is the state at the time of this call.
  VirtualMapCall call{map_size, desc_size, desc_ver, {}, map, s.exited};
  if (map != nullptr) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(map);
    // Takes a copy, so later changes to the caller's buffer do not alter the record.
    call.map.assign(bytes, bytes + map_size);
  }
  s.virtual_map_calls.push_back(call);
  EFI_STATUS status;
  if (take_failure(Service::SetVirtualAddressMap, &status)) return status;
  return EFI_SUCCESS;
}

void reset_exit() {
  // This also clears attempted, so the next exit attempt guards the slots anew.
  exit_state() = ExitState{};
  boot_table().ExitBootServices = fake_exit_boot_services;
  runtime_table().SetVirtualAddressMap = fake_set_virtual_address_map;
}

}  // namespace

FAKE_UEFI_EXTENSION(exit_boot_services, reset_exit, nullptr);

// Sets the number of refusals left; a second call replaces it and does not add to it.
void refuse_exit_with_changed_map(uint32_t count) { exit_state().refusals = count; }

void change_map_after_fetches(uint32_t count) {
  ExitState &s = exit_state();
  // Wraps the slot once. Saving changing_get_memory_map as its own original would make it call
  // itself for ever, so a repeated call just sets the new count.
  if (boot_table().GetMemoryMap != changing_get_memory_map) {
    s.get_memory_map = boot_table().GetMemoryMap;
    boot_table().GetMemoryMap = changing_get_memory_map;
  }
  s.map_changes = count;
}

bool boot_services_exited() { return exit_state().exited; }
const std::vector<std::string> &calls_after_exit_attempt() { return exit_state().calls_after; }
const std::vector<VirtualMapCall> &virtual_map_calls() { return exit_state().virtual_map_calls; }

}  // namespace fake_uefi
