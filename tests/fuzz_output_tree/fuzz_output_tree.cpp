// Arbitrary bytes as the input device tree of the output-tree construction, with the caller's size
// being exactly those bytes: whatever the header claims, nothing may be read past them (the sanitizer
// sees it: libFuzzer's buffer is exactly the input's size). A tree that is built must be a valid,
// packed tree whose memory-map placeholders the exit can patch in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exit.h"
#include "fuzz_firmware.h"
#include "libfdt.h"
#include "output_tree.h"

namespace {

uint8_t *output_tree() {
  static uint8_t *tree = static_cast<uint8_t *>(std::malloc(kOutputTreeBytes));
  return tree;
}

// The exit's hook on a map of one descriptor: it must find /chosen and every placeholder.
void patch_placeholders(void *tree) {
  EFI_MEMORY_DESCRIPTOR map[1 + kMapSpareSlots] = {};
  map[0].Type = EfiConventionalMemory;
  map[0].NumberOfPages = 1;
  EFI_MEMORY_DESCRIPTOR runtime[1 + kMapSpareSlots];
  EFI_MEMORY_DESCRIPTOR *map_pointer = map;
  UINTN map_size = sizeof map[0], desc_size = sizeof map[0], map_key = 0, buffer_size = sizeof map;
  UINT32 desc_ver = 1;
  const memory_map_request request = {&map_pointer, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};
  uint32_t count = 0;
  exit_context context = {runtime, &count, tree};
  fuzz_firmware::require(record_final_memory_map(&request, &context) == EFI_SUCCESS,
                         "the placeholders of a built tree can be patched");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A size of 0 tells the construction that the caller knows none, and the header is then trusted.
  if (size == 0 || size > kOutputTreeBytes + 4096) return -1;
  fuzz_firmware::install();
  void *tree = output_tree();
  const EFI_STATUS status = build_output_tree(tree, 0x48000000, 0x1000, "console=ttyAMA0", data,
                                              static_cast<uint32_t>(size));
  if (status == EFI_SUCCESS) {
    fuzz_firmware::require(fdt_check_header(tree) == 0, "a built tree has a valid header");
    fuzz_firmware::require(fdt_totalsize(tree) <= kOutputTreeBytes, "a built tree fits its pages");
    fuzz_firmware::require(fdt_totalsize(tree) <= size + 4096, "a built tree is packed");
    patch_placeholders(tree);
  } else {
    fuzz_firmware::require(status == EFI_LOAD_ERROR, "a refused tree gives EFI_LOAD_ERROR");
  }
  fuzz_firmware::require(fuzz_firmware::live_blocks == 0, "no pool block stays");
  return 0;
}
