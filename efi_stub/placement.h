// Kernel placement on the UEFI road: where the kernel is decoded to, and the memory kept for it.
#ifndef TOVRA_EFI_STUB_PLACEMENT_H
#define TOVRA_EFI_STUB_PLACEMENT_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

inline constexpr uint32_t kKernelBaseAlignBytes = 0x200000;   // kernel_base is a 2 MiB boundary
inline constexpr uint32_t kReserveOffsetBytes = 0x3000;       // reserve_addr = kernel_base + this
inline constexpr uint32_t kReserveBytes = 0x2000000;          // 32 MiB kept for the kernel, at least
inline constexpr uint32_t kPlacementSearchBytes = 0x2200000;  // 34 MiB taken to find a 2 MiB boundary
inline constexpr uint32_t kKernelTextOffsetBytes = 0x8000;    // image_addr = kernel_base + this

// Reserves kReserveBytes from kernel_base + kReserveOffsetBytes, or more where the kernel image (the
// payload's size word) and its zero-initialised area do not fit behind image_addr inside that: then
// the whole pages up to their end. Takes 2 MiB more than the reservation (kPlacementSearchBytes for
// 32 MiB) and gives back the rest. On success writes image_addr (kernel_base +
// kKernelTextOffsetBytes), image_size (0), reserve_addr and reserve_size; on failure writes nothing
// and leaves nothing allocated.
EFI_STATUS place_kernel(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                        uint32_t *reserve_size, EFI_LOADED_IMAGE_PROTOCOL *loaded_image);

#pragma GCC visibility pop

#endif
