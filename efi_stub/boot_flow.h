// The EFI stub's entry point and boot flow: every step of the UEFI road in its fixed order, from the
// system table check to the hand-off into the decompressor, with what each failure ends or lets pass
// and what a failed boot gives back.
#ifndef TOVRA_EFI_STUB_BOOT_FLOW_H
#define TOVRA_EFI_STUB_BOOT_FLOW_H

#include <stddef.h>
#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// The empty memory-reservation table left for the kernel: two 32-bit words and a 64-bit one, all 0.
struct memreserve_config_table {
  UINT32 word0;
  UINT32 word1;
  EFI_ALIGN64 UINT64 word2;
};
static_assert(sizeof(memreserve_config_table) == 16);
static_assert(offsetof(memreserve_config_table, word1) == 4 && offsetof(memreserve_config_table, word2) == 8);

constexpr EFI_GUID MEMRESERVE_CONFIG_TABLE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// The firmware's statements about its runtime services, as far as the flow reads them.
constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

// EFI_PROPERTIES_TABLE: MemoryProtectionAttribute (64-bit, read by its low word) at byte 8; bit 0
// says the data of runtime images is mapped non-executable, which wants virtual = physical.
inline constexpr uint32_t kPropertiesProtectionOffset = 8;
inline constexpr uint32_t kPropertiesNonExecutableData = 1u << 0;
// EFI_RT_PROPERTIES_TABLE: RuntimeServicesSupported at byte 4; bit 7 is SetVirtualAddressMap.
inline constexpr uint32_t kRtPropertiesSupportedOffset = 4;
inline constexpr uint32_t kRtSetVirtualAddressMap = 1u << 7;

// The initrd stays within 512 MiB above the 4 MiB boundary below the kernel.
inline constexpr uint32_t kInitrdWindowAlignBytes = 0x400000;
inline constexpr uint32_t kInitrdWindowBytes = 0x20000000;

// The highest address for the initrd's pages given the kernel image address; it saturates at 4 GiB
// rather than wrapping below the kernel.
uint32_t initrd_hard_limit(uint32_t image_addr);

// Steps of the flow of their own: `identity_runtime_map` from EFI_PROPERTIES_TABLE, `novamap` from
// EFI_RT_PROPERTIES_TABLE, and the installed memreserve table (logged, never fatal).
void read_firmware_properties();
void install_memreserve_table();

extern "C" {
// The PE/COFF entry point: on success control passes to uefi_handoff_entry and never comes back; a
// failed boot returns its status with everything the flow held released.
EFI_STATUS uefi_application_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table);

// The decompressor's hand-off entry (assembly): r0 = kernel_destination, r1 = the output device tree,
// r2 = its total size. It never returns; the host tests put a recorder in its place, after whose
// return the flow reports EFI_SUCCESS.
void uefi_handoff_entry(uint32_t kernel_destination, uint32_t device_tree, uint32_t tree_size);
}

#pragma GCC visibility pop

#endif
