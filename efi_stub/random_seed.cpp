// Random seed table.
#include "random_seed.h"

#include <string.h>

#include "console.h"
#include "memory.h"

namespace {

EFI_STATUS locate_rng(EFI_RNG_PROTOCOL **rng) {
  void *interface = nullptr;
  EFI_TRY(boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface));
  *rng = static_cast<EFI_RNG_PROTOCOL *>(interface);
  return EFI_SUCCESS;
}

// The "Retaining" line has no line feed of its own: the next text follows on its line.
void warn_seed_failure(const char *what, const rng_seed_table *earlier) {
  stub_log(what);
  if (earlier != nullptr) stub_log(LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

}  // namespace

EFI_STATUS read_random_bytes(UINTN count, UINT8 *buffer) {
  EFI_RNG_PROTOCOL *rng = nullptr;
  EFI_TRY(locate_rng(&rng));
  return rng->GetRNG(rng, nullptr, count, buffer);
}

EFI_STATUS publish_random_seed() {
  EFI_RNG_PROTOCOL *rng = nullptr;
  EFI_TRY(locate_rng(&rng));
  EFI_BOOT_SERVICES *bs = boot_services();

  rng_seed_table *earlier = static_cast<rng_seed_table *>(find_config_table(RNG_SEED_TABLE_GUID));
  const uint32_t carried = earlier != nullptr && earlier->size <= kCarriedSeedLimitBytes ? earlier->size : 0;
  const uint32_t total = kFreshSeedBytes + carried;
  const uint32_t block_bytes = sizeof(rng_seed_table) + total;

  void *block = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiACPIReclaimMemory, block_bytes, &block);
  if (status != EFI_SUCCESS) {
    warn_seed_failure(LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n", earlier);
    return status;
  }
  rng_seed_table *seed = static_cast<rng_seed_table *>(block);

  status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, kFreshSeedBytes, seed->bits);
  if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, kFreshSeedBytes, seed->bits);
  if (status == EFI_SUCCESS) {
    seed->size = total;
    if (carried != 0) memcpy(seed->bits + kFreshSeedBytes, earlier->bits, carried);
    status = bs->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, seed);
  }
  if (status != EFI_SUCCESS) {
    memset(seed, 0, block_bytes);
    bs->FreePool(seed);
    warn_seed_failure(LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n", earlier);
    return status;
  }

  // The earlier seed now lives on in the new table only.
  if (carried != 0) {
    memset(earlier->bits, 0, carried);
    bs->FreePool(earlier);
  }
  return EFI_SUCCESS;
}
