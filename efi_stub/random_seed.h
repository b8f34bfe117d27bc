// The random seed the kernel finds as a configuration table: fresh bytes of the firmware's generator,
// followed by those of a seed an earlier boot stage left.
#ifndef TOVRA_EFI_STUB_RANDOM_SEED_H
#define TOVRA_EFI_STUB_RANDOM_SEED_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// The table: a byte count and that many seed bytes.
struct rng_seed_table {
  UINT32 size;
  UINT8 bits[];
};
static_assert(sizeof(rng_seed_table) == 4);

inline constexpr uint32_t kFreshSeedBytes = 32;
inline constexpr uint32_t kCarriedSeedLimitBytes = 512;  // a larger earlier seed is not carried over

constexpr EFI_GUID RNG_SEED_TABLE_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// Installs a new seed table of kFreshSeedBytes from the generator and the carried bytes of an earlier
// table; on any failure the earlier table stays as it was. Returns the status of the step that failed.
EFI_STATUS publish_random_seed();

// `count` bytes of the generator's default algorithm.
EFI_STATUS read_random_bytes(UINTN count, UINT8 *buffer);

#pragma GCC visibility pop

#endif
