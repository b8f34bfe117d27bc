// The output device tree. Its four memory-map properties are written as placeholders of their final
// widths before the tree is packed: the final map is only known inside the exit, where nothing may be
// allocated any more and the packed tree has no room to grow, so the exit rewrites their values in
// place.
#include "output_tree.h"

#include <string.h>

#include "console.h"
#include "exit.h"
#include "libfdt.h"
#include "memory.h"

namespace {

constexpr uint32_t kBelow4GiB = 0xffffffff;
constexpr uint32_t kRootCells = 2;  // #address-cells and #size-cells of a generated tree

int set_placeholder(void *tree, int node, const char *name, int bytes) {
  static constexpr uint8_t kOnes[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  return fdt_setprop(tree, node, name, kOnes, bytes);
}

// libfdt reads the reservation entries and the structure block by aligned 64- and 32-bit loads, which
// the device-tree format allows it: blocks off those boundaries make a header not valid here.
bool blocks_aligned(const void *input_tree) {
  return fdt_off_mem_rsvmap(input_tree) % 8 == 0 && fdt_off_dt_struct(input_tree) % 4 == 0;
}

// libfdt's tag walk adds a property's length to its offset in 32 bits: a length near 2^32 wraps the
// offset back into the tree, so that the walk reads past what it checked, or steps to the same tag
// for ever. A tree in which a property runs past the tree's end is damaged: it is refused before
// libfdt walks it (its size is bounded by the output tree's beforehand, so no sum here wraps).
// Where the walk itself finds a tag damaged it stops safely, and so does this.
bool properties_fit(const void *tree) {
  const int64_t structure_bytes = int64_t(fdt_totalsize(tree)) - fdt_off_dt_struct(tree);
  for (int offset = 0, next = 0;; offset = next) {
    const auto *tag = static_cast<const fdt32_t *>(fdt_offset_ptr(tree, offset, sizeof(fdt32_t)));
    if (tag == nullptr) {
      return true;
    }
    if (fdt32_to_cpu(*tag) == FDT_PROP) {
      // The length word, read as the walk reads it.
      const auto *length = static_cast<const fdt32_t *>(fdt_offset_ptr(tree, offset + 4, sizeof(fdt32_t)));
      if (length != nullptr &&
          int64_t(offset) + int64_t(sizeof(struct fdt_property)) + fdt32_to_cpu(*length) > structure_bytes) {
        return false;
      }
    }
    if (fdt_next_tag(tree, offset, &next) == FDT_END) {
      return true;
    }
  }
}

// The input tree copied into `tree`, or an empty one. A size the caller knows bounds every read of
// the input: a buffer that cannot even hold a header is refused before the header is looked at.
bool open_tree(void *tree, const void *input_tree, uint32_t input_size) {
  if (input_tree == nullptr) {
    if (fdt_create_empty_tree(tree, kOutputTreeBytes) != 0) {
      return false;
    }
    const int root = fdt_path_offset(tree, "/");
    fdt_setprop_u32(tree, root, "#address-cells", kRootCells);
    fdt_setprop_u32(tree, root, "#size-cells", kRootCells);
    return true;
  }
  if ((input_size != 0 && input_size < sizeof(struct fdt_header)) || fdt_check_header(input_tree) != 0 ||
      !blocks_aligned(input_tree)) {
    stub_error("Device Tree header not valid!\n");
    return false;
  }
  if (input_size != 0 && input_size < fdt_totalsize(input_tree)) {
    stub_error("Truncated device tree! foo!\n");
    return false;
  }
  // The copy sizes the reservation block by its entry count without looking at the sign: a block
  // that runs to the end of the tree without its closing entry would be copied with a negative size.
  // A tree larger than the output tree cannot be copied; one whose properties run past its end is
  // not walked.
  if (fdt_num_mem_rsv(input_tree) < 0 || fdt_totalsize(input_tree) > kOutputTreeBytes ||
      !properties_fit(input_tree)) {
    return false;
  }
  return fdt_open_into(input_tree, tree, kOutputTreeBytes) == 0;
}

bool fill_tree(void *tree, uint64_t initrd_addr, uint64_t initrd_size, const char *cmdline) {
  // Entries are deleted from the last one down, so no deletion moves an entry still to be deleted.
  for (int n = fdt_num_mem_rsv(tree) - 1; n >= 0; --n) {
    fdt_del_mem_rsv(tree, n);
  }

  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) {
    chosen = fdt_add_subnode(tree, 0, "chosen");
  }
  if (chosen < 0) {
    return false;
  }
  if (cmdline != nullptr && cmdline[0] != '\0' &&
      fdt_setprop(tree, chosen, "bootargs", cmdline, static_cast<int>(strlen(cmdline) + 1)) != 0) {
    return false;
  }
  if (initrd_size != 0 && (fdt_setprop_u64(tree, chosen, "tovra,initrd-start", initrd_addr) != 0 ||
                           fdt_setprop_u64(tree, chosen, "tovra,initrd-end", initrd_addr + initrd_size) != 0)) {
    return false;
  }

  // Offsets of nodes may have moved with the properties above.
  chosen = fdt_subnode_offset(tree, 0, "chosen");
  const uint32_t system_table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firmware_system_table));
  return chosen >= 0 && fdt_setprop_u64(tree, chosen, "tovra,uefi-system-table", system_table) == 0 &&
         set_placeholder(tree, chosen, "tovra,uefi-mmap-start", 8) == 0 &&
         set_placeholder(tree, chosen, "tovra,uefi-mmap-size", 4) == 0 &&
         set_placeholder(tree, chosen, "tovra,uefi-mmap-desc-size", 4) == 0 &&
         set_placeholder(tree, chosen, "tovra,uefi-mmap-desc-ver", 4) == 0;
}

void *address_to_pointer(uint32_t address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

} // namespace

EFI_STATUS build_output_tree(void *tree, uint64_t initrd_addr, uint64_t initrd_size, const char *cmdline,
                             const void *input_tree, uint32_t input_size) {
  if (!open_tree(tree, input_tree, input_size) || !fill_tree(tree, initrd_addr, initrd_size, cmdline)) {
    return EFI_LOAD_ERROR;
  }
  fdt_pack(tree);
  return EFI_SUCCESS;
}

EFI_STATUS finalize_tree_and_exit_boot_services(EFI_HANDLE image_handle, uint32_t *tree_out, uint64_t initrd_addr,
                                                uint64_t initrd_size, const char *cmdline, const void *input_tree,
                                                uint32_t input_size) {
  EFI_MEMORY_DESCRIPTOR *runtime_map = nullptr;
  EFI_MEMORY_DESCRIPTOR *final_map = nullptr;
  UINTN map_size = 0;
  UINTN desc_size = 0;
  UINT32 desc_ver = 0;
  UINTN map_key = 0;
  UINTN buffer_size = 0;
  memory_map_request request = {&runtime_map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};

  EFI_STATUS status = fetch_memory_map(&request);
  if (status != EFI_SUCCESS) {
    stub_error("Unable to retrieve UEFI memory map.\n");
    return status;
  }
  // That buffer becomes the runtime map; the same variables serve the final map.
  stub_log(LEVEL_INFO "Exiting boot services...\n");
  request.map = &final_map;

  EFI_BOOT_SERVICES *bs = boot_services();
  if (allocate_pages_below(kOutputTreeBytes, tree_out, kBelow4GiB) != EFI_SUCCESS) {
    stub_error("Unable to allocate memory for new device tree.\n");
    bs->FreePool(runtime_map);
    return EFI_LOAD_ERROR;
  }
  void *tree = address_to_pointer(*tree_out);

  if (build_output_tree(tree, initrd_addr, initrd_size, cmdline, input_tree, input_size) != EFI_SUCCESS) {
    stub_error("Unable to construct new device tree.\n");
    free_page_span(kOutputTreeBytes, *tree_out);
    bs->FreePool(runtime_map);
    return EFI_LOAD_ERROR;
  }

  uint32_t runtime_count = 0;
  exit_context context = {runtime_map, &runtime_count, tree};
  if (leave_boot_services(image_handle, &request, &context, record_final_memory_map) != EFI_SUCCESS) {
    stub_error("Exit boot services failed.\n");
    free_page_span(kOutputTreeBytes, *tree_out);
    bs->FreePool(runtime_map);
    return EFI_LOAD_ERROR;
  }
  return install_virtual_map(&request, &context);
}
