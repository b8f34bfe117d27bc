// Kernel placement: take 34 MiB at the first free place of the memory map, put kernel_base on the
// nearest usable 2 MiB boundary, keep 32 MiB from kernel_base + 0x3000 and give back both ends.
#include "placement.h"

#include "console.h"
#include "memory.h"

namespace {

constexpr uint32_t kPageShift = EFI_PAGE_SHIFT;

} // namespace

EFI_STATUS place_kernel(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                        uint32_t *reserve_size, EFI_LOADED_IMAGE_PROTOCOL *loaded_image) {
  (void)loaded_image; // passed along by the boot flow, not needed to choose the place
  uint32_t a = 0;
  const EFI_STATUS status = allocate_lowest(kPlacementSearchBytes, 0x1000, &a, 0);
  if (status != EFI_SUCCESS) {
    stub_log(LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // a is page aligned. Rounding down by at most 0x3000 keeps the reserve at or above a; any larger
  // offset rounds up, and the reserve then still ends a page inside the 34 MiB.
  const uint32_t offset = a & (kKernelBaseAlignBytes - 1);
  uint32_t kernel_base = a - offset;
  if (offset > kReserveOffsetBytes) {
    kernel_base += kKernelBaseAlignBytes;
    stub_log(LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
             static_cast<unsigned long>(a), static_cast<unsigned long>(kernel_base));
  }
  const uint32_t reserve = kernel_base + kReserveOffsetBytes;
  const uint32_t reserve_end = reserve + kReserveBytes;

  // Give back what lies below and above the reserve; a refused release only keeps pages allocated.
  EFI_BOOT_SERVICES *bs = boot_services();
  if (reserve > a) {
    bs->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(a), (reserve - a) >> kPageShift);
  }
  bs->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(reserve_end), (a + kPlacementSearchBytes - reserve_end) >> kPageShift);

  *image_addr = kernel_base + kKernelTextOffsetBytes;
  *image_size = 0;
  *reserve_addr = reserve;
  *reserve_size = kReserveBytes;
  stub_log(LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
           static_cast<unsigned long>(*image_addr), static_cast<unsigned long>(reserve));
  return EFI_SUCCESS;
}
