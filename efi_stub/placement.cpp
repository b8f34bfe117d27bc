// Kernel placement: take 2 MiB more than the reservation at the first free place of the memory map,
// put kernel_base on the nearest usable 2 MiB boundary, keep the reservation from kernel_base + 0x3000
// and give back both ends. The reservation is 32 MiB, or what a larger kernel needs.
#include "placement.h"

#include "console.h"
#include "kernel_size.h"
#include "memory.h"

namespace {

constexpr uint32_t kPageShift = EFI_PAGE_SHIFT;
constexpr uint64_t kPageMask = EFI_PAGE_SIZE - 1;
constexpr uint32_t kSearchExtraBytes = kPlacementSearchBytes - kReserveBytes; // room to reach 2 MiB

// The reservation: 32 MiB, or the whole pages that hold the kernel image and its zero-initialised
// area at kernel_destination, which lies kKernelTextOffsetBytes - kReserveOffsetBytes into it.
// Counted in 64 bits; 0 when the kernel and the search around it cannot fit below 4 GiB.
uint32_t reserve_bytes_for_kernel() {
  const uint64_t needed = uint64_t(kKernelTextOffsetBytes - kReserveOffsetBytes) + kernel_image_bytes() +
                          kernel_zero_init_bytes();
  const uint64_t reserve = needed <= kReserveBytes ? kReserveBytes : (needed + kPageMask) & ~kPageMask;
  return reserve + kSearchExtraBytes <= UINT32_MAX ? static_cast<uint32_t>(reserve) : 0;
}

} // namespace

EFI_STATUS place_kernel(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                        uint32_t *reserve_size, EFI_LOADED_IMAGE_PROTOCOL *loaded_image) {
  (void)loaded_image; // passed along by the boot flow, not needed to choose the place
  const uint32_t reserve_bytes = reserve_bytes_for_kernel();
  const uint32_t search_bytes = reserve_bytes + kSearchExtraBytes;
  uint32_t a = 0;
  const EFI_STATUS status =
      reserve_bytes == 0 ? EFI_OUT_OF_RESOURCES : allocate_lowest(search_bytes, 0x1000, &a, 0);
  if (status != EFI_SUCCESS) {
    stub_error("Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // a is page aligned. Rounding down by at most 0x3000 keeps the reserve at or above a; any larger
  // offset rounds up, and the reserve then still ends a page inside the search's 2 MiB more.
  const uint32_t offset = a & (kKernelBaseAlignBytes - 1);
  uint32_t kernel_base = a - offset;
  if (offset > kReserveOffsetBytes) {
    kernel_base += kKernelBaseAlignBytes;
    stub_log(LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
             static_cast<unsigned long>(a), static_cast<unsigned long>(kernel_base));
  }
  const uint32_t reserve = kernel_base + kReserveOffsetBytes;
  const uint32_t reserve_end = reserve + reserve_bytes;

  // Give back what lies below and above the reserve; a refused release only keeps pages allocated.
  EFI_BOOT_SERVICES *bs = boot_services();
  if (reserve > a) {
    bs->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(a), (reserve - a) >> kPageShift);
  }
  bs->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(reserve_end), (a + search_bytes - reserve_end) >> kPageShift);

  *image_addr = kernel_base + kKernelTextOffsetBytes;
  *image_size = 0;
  *reserve_addr = reserve;
  *reserve_size = reserve_bytes;
  stub_log(LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
           static_cast<unsigned long>(*image_addr), static_cast<unsigned long>(reserve));
  return EFI_SUCCESS;
}
