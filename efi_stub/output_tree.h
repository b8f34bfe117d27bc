// The output device tree, the tree the kernel receives, and the step that ends with the exit from
// boot services.
#ifndef TOVRA_EFI_STUB_OUTPUT_TREE_H
#define TOVRA_EFI_STUB_OUTPUT_TREE_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// Capacity of the output tree: fixed, no growth and no second attempt.
inline constexpr uint32_t kOutputTreeBytes = 0x200000;

// Builds the output tree in 2 MiB of EfiLoaderData pages below 4 GiB, from `input_tree` (null: an
// empty tree is generated; `input_size` 0: the caller knows no size), records the command line, the
// initrd (`initrd_size` 0: none), the system table and the final memory map under /chosen, leaves
// boot services and installs the runtime map.
// `*tree_out` receives the tree's address as soon as its pages are allocated. On success the tree,
// the runtime map and the final memory map stay allocated for the kernel and no boot service may be
// used any more. On failure everything this step allocated has been released (the address in
// `*tree_out` no longer belongs to the caller) and the status is the first map fetch's own or
// EFI_LOAD_ERROR; the input tree is never released here.
EFI_STATUS finalize_tree_and_exit_boot_services(EFI_HANDLE image_handle, uint32_t *tree_out, uint64_t initrd_addr,
                                                uint64_t initrd_size, const char *cmdline, const void *input_tree,
                                                uint32_t input_size);

// The construction part of it, on kOutputTreeBytes at `tree` that the caller owns: the copy of the
// input tree or a generated empty one, the emptied reservation block, /chosen with its properties and
// the four memory-map placeholders, packed. Logs the input tree's own faults; EFI_LOAD_ERROR on any
// failure.
EFI_STATUS build_output_tree(void *tree, uint64_t initrd_addr, uint64_t initrd_size, const char *cmdline,
                             const void *input_tree, uint32_t input_size);

#pragma GCC visibility pop

#endif
