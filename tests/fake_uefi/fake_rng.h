// The fake firmware's RNG protocol: with or without the raw algorithm, GetRNG able to fail on demand,
// every call recorded with the bytes it gave.
#ifndef TOVRA_TESTS_FAKE_RNG_H
#define TOVRA_TESTS_FAKE_RNG_H

#include <cstdint>
#include <vector>

#include "fake_uefi.h"

namespace fake_uefi {

enum class RngAlgorithm { generator_default, raw, other };

struct RngCall {
  RngAlgorithm algorithm;
  UINTN length;
  std::vector<uint8_t> bytes;  // what a successful call wrote
};

// Installs EFI_RNG_PROTOCOL. Without `raw` a request for the raw algorithm gives EFI_UNSUPPORTED.
void install_rng(bool raw = true);
ServiceControl &get_rng_control();
const std::vector<RngCall> &rng_calls();

}  // namespace fake_uefi

#endif
