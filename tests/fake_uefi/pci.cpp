// The fake firmware's PCI I/O protocol instances and DisconnectController.
#include "fake_pci.h"

#include <cstring>
#include <deque>

#include "fake_uefi.h"

namespace fake_uefi {
namespace {

// Serves EFI_PCI_IO_PROTOCOL calls from in-memory functions, each with a 256-byte configuration
// space that tests seed and inspect. add_pci_device builds a function, seeds two of its words and
// registers its handle; the protocol callbacks then turn the interface pointer back into that
// function and work on its bytes. One static state holds the functions, the log of write attempts
// and the controllers passed to DisconnectController. reset_pci empties that state and hooks the
// boot table, so it has to run before the code under test disconnects anything.
constexpr uint32_t kConfigBytes = 256;

struct FakePciFunction {
  EFI_PCI_IO_PROTOCOL protocol;  // first: the interface pointer is the function's address
  PciDevice device;
  uint8_t config[kConfigBytes];
  // Only the address counts: it is the function's EFI_HANDLE, distinct for each element of the
  // deque.
  char handle_object;
};

struct PciState {
  std::deque<FakePciFunction> functions;  // stable addresses
  std::vector<PciWrite> writes;
  std::vector<EFI_HANDLE> disconnected;
};

PciState &pci() {
  static PciState instance;
  return instance;
}

FakePciFunction *function_of(EFI_PCI_IO_PROTOCOL *self) { return reinterpret_cast<FakePciFunction *>(self); }

// An unknown handle records a test failure and yields null, so callers have to check the result
// before using it.
FakePciFunction *function_on(EFI_HANDLE handle) {
  for (FakePciFunction &f : pci().functions) {
    if (&f.handle_object == handle) return &f;
  }
  ADD_FAILURE() << "no fake PCI function on handle " << handle;
  return nullptr;
}

bool word_access_ok(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, const void *buffer) {
  const bool ok = width == EfiPciIoWidthUint16 && count == 1 && offset % 2 == 0 && offset + 2 <= kConfigBytes &&
                  buffer != nullptr;
  if (!ok) ADD_FAILURE() << "PCI configuration access other than one aligned 16-bit word (offset " << offset << ")";
  return ok;
}

// Configuration space is little-endian: bytes 0x06 and 0x04 at offset and offset + 1 read as
// 0x0406.
uint16_t word_at(const FakePciFunction &f, uint32_t offset) {
  return static_cast<uint16_t>(f.config[offset] | f.config[offset + 1] << 8);
}

void set_word(FakePciFunction &f, uint32_t offset, uint16_t value) {
  f.config[offset] = static_cast<uint8_t>(value);
  f.config[offset + 1] = static_cast<uint8_t>(value >> 8);
}

EFI_STATUS EFIAPI fake_get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                    UINTN *function) {
  const FakePciFunction &f = *function_of(self);
  // A status chosen by the test wins over the pointer checks and leaves all four outputs
  // unwritten.
  if (f.device.location_status != EFI_SUCCESS) return f.device.location_status;
  if (!segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
  *segment = 0;
  *bus = f.device.bus;
  *device = f.device.device;
  *function = f.device.function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_pci_read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                UINTN count, VOID *buffer) {
  const FakePciFunction &f = *function_of(self);
  if (!word_access_ok(width, offset, count, buffer)) return EFI_INVALID_PARAMETER;
  // The chosen statuses hit only reads of the class word (0x0a) and the command word (0x04); other
  // offsets still read normally.
  if (offset == 0x0a && f.device.class_read_status != EFI_SUCCESS) return f.device.class_read_status;
  if (offset == 0x04 && f.device.command_read_status != EFI_SUCCESS) return f.device.command_read_status;
  const uint16_t value = word_at(f, offset);
  std::memcpy(buffer, &value, sizeof value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_pci_write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                 UINTN count, VOID *buffer) {
  FakePciFunction &f = *function_of(self);
  if (!word_access_ok(width, offset, count, buffer)) return EFI_INVALID_PARAMETER;
  uint16_t value;
  std::memcpy(&value, buffer, sizeof value);
  const bool accepted = f.device.write_status == EFI_SUCCESS;
  // Logged before the status is applied, so a refused write shows in pci_writes with accepted
  // false while the configuration bytes keep their old value.
  pci().writes.push_back({&f.handle_object, offset, value, accepted});
  if (!accepted) return f.device.write_status;
  set_word(f, offset, value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  // Recorded ahead of the injected failure, so a failed attempt counts as well.
  pci().disconnected.push_back(controller);
  EFI_STATUS status;
  if (take_failure(Service::DisconnectController, &status)) return status;
  EXPECT_EQ(driver, nullptr) << "DisconnectController of one driver only";
  EXPECT_EQ(child, nullptr) << "DisconnectController of one child only";
  return EFI_SUCCESS;
}

void reset_pci() {
  pci().functions.clear();
  pci().writes.clear();
  pci().disconnected.clear();
  boot_table().DisconnectController = fake_disconnect_controller;
}

}  // namespace

FAKE_UEFI_EXTENSION(pci, reset_pci, nullptr);

EFI_HANDLE add_pci_device(const PciDevice &device) {
  FakePciFunction &f = pci().functions.emplace_back();
  // Protocol members that get no fake below stay null.
  std::memset(&f.protocol, 0, sizeof f.protocol);
  f.protocol.GetLocation = fake_get_location;
  f.protocol.Pci.Read = fake_pci_read;
  f.protocol.Pci.Write = fake_pci_write;
  f.device = device;
  // Words other than the two seeded below read as 0xffff.
  std::memset(f.config, 0xff, sizeof f.config);
  set_word(f, 0x04, device.command);
  set_word(f, 0x0a, device.class_word);
  install_protocol(&f.handle_object, EFI_PCI_IO_PROTOCOL_GUID, &f.protocol);
  // The handle points into the deque and is valid until reset_pci clears it.
  return &f.handle_object;
}

// Reads the bytes directly, so the statuses set for class and command reads do not apply here. An
// unknown handle gives 0 on top of the recorded failure.
uint16_t pci_config_word(EFI_HANDLE handle, uint32_t offset) {
  const FakePciFunction *f = function_on(handle);
  return f == nullptr ? 0 : word_at(*f, offset);
}

const std::vector<PciWrite> &pci_writes() { return pci().writes; }
const std::vector<EFI_HANDLE> &disconnected_controllers() { return pci().disconnected; }

}  // namespace fake_uefi
