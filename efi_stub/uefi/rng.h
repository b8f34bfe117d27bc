// The random number generator protocol and the algorithm the stub asks it for first.
#ifndef TOVRA_EFI_STUB_UEFI_RNG_H
#define TOVRA_EFI_STUB_UEFI_RNG_H

#include "uefi/uefi.h"

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI *GetInfo)(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize,
                              EFI_RNG_ALGORITHM *RNGAlgorithmList);
  // A null algorithm asks for the generator's default one.
  EFI_STATUS(EFIAPI *GetRNG)(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *RNGAlgorithm, UINTN RNGValueLength,
                             UINT8 *RNGValue);
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8);

// Internal linkage: each unit keeps its own copy and reaches it PC-relatively (an inline variable
// would be reached through the GOT).
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

#endif
