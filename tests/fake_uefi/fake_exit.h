// The fake firmware's end of boot services: ExitBootServices with its map-key check, a map that can
// change under the caller's feet, a guard on every service used after the first exit attempt, and
// SetVirtualAddressMap recording what it is given.
//
// ExitBootServices answers EFI_INVALID_PARAMETER for another image handle or a map key that is not the
// current one, and succeeds otherwise. Failures on demand come from control(Service::ExitBootServices)
// as for every service (they count as an attempt too). SetVirtualAddressMap records each call, then
// fails on demand through control(Service::SetVirtualAddressMap), else succeeds.
//
// From the first ExitBootServices call on, whatever it answered, every other boot service and the
// console's OutputString are guarded: their calls are recorded (and still served) so that a test can
// see what was used once only GetMemoryMap and ExitBootServices were allowed. After a successful exit
// any such call, GetMemoryMap and ExitBootServices included, also fails the running test at once, and
// so does any runtime service but SetVirtualAddressMap.
#ifndef TOVRA_TESTS_FAKE_EXIT_H
#define TOVRA_TESTS_FAKE_EXIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace fake_uefi {

// The next `count` ExitBootServices calls answer EFI_INVALID_PARAMETER even with the right key,
// each after the firmware has taken a page, so the map the caller fetches next differs.
void refuse_exit_with_changed_map(uint32_t count);
// After each of the next `count` successful GetMemoryMap calls the firmware takes a page, so the key
// that call returned is stale at once. Call it after reset().
void change_map_after_fetches(uint32_t count);

bool boot_services_exited();
// Guarded services called after the first ExitBootServices call, by name, in order.
const std::vector<std::string> &calls_after_exit_attempt();

struct VirtualMapCall {
  UINTN map_size;
  UINTN desc_size;
  UINT32 desc_ver;
  std::vector<uint8_t> map;  // the `map_size` bytes it was given
  const void *map_address;
  bool after_exit;           // boot services had been exited
};
const std::vector<VirtualMapCall> &virtual_map_calls();

}  // namespace fake_uefi

#endif
