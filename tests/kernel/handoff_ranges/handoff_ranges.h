// What the hand-off ranges test passes to uefi_handoff_entry, shared by its assembly and its checks.
#ifndef TOVRA_TESTS_KERNEL_HANDOFF_RANGES_H
#define TOVRA_TESTS_KERNEL_HANDOFF_RANGES_H

#define RANGES_KERNEL 0x40208000  // kernel_base 0x40200000 + 0x8000
#define RANGES_TREE 0x48000000
#define RANGES_TREE_SIZE 0x1235   // not a multiple of any cache line: the clean's end is the tree's end
#define RANGES_CLEAN_SLOTS 4

#endif
