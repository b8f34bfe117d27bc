// The smallest firmware the text fuzz targets need: pool blocks of exactly the requested size (so
// the sanitizer sees every overrun), a console that checks each batch, and a count of live blocks.
#ifndef TOVRA_TESTS_FUZZ_EFI_TEXT_FIRMWARE_H
#define TOVRA_TESTS_FUZZ_EFI_TEXT_FIRMWARE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uefi/uefi.h"

namespace fuzz_firmware {

inline int live_blocks = 0;
inline EFI_BOOT_SERVICES boot;
inline EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
inline EFI_SYSTEM_TABLE table;

inline EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, VOID **buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  std::memset(*buffer, 0xa5, size);
  ++live_blocks;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI free_pool(VOID *buffer) {
  std::free(buffer);
  --live_blocks;
  return EFI_SUCCESS;
}

// The console writer never hands over more than 127 units and the NUL.
inline EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *text) {
  size_t units = 0;
  while (text[units] != 0) ++units;
  if (units > 127) std::abort();
  return EFI_SUCCESS;
}

inline void install() {
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  con_out.OutputString = output_string;
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.BootServices = &boot;
  table.ConOut = &con_out;
  firmware_system_table = &table;
}

// Fails the run loudly: libFuzzer keeps the input as a crash.
inline void require(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz_firmware

#endif
