// The fake firmware's RNG protocol.
#include "fake_rng.h"

namespace fake_uefi {
namespace {

// Answers GetRNG with a predictable byte sequence and logs each call with its algorithm, length
// and the bytes handed out. install_rng fills in the protocol and registers it; the test can then
// inject failures through get_rng_control and read the log through rng_calls.
struct RngState {
  EFI_RNG_PROTOCOL protocol = {};
  bool raw = true;
  ServiceControl get_rng;
  std::vector<RngCall> calls;
  uint32_t counter = 0;
};

RngState &rng() {
  static RngState instance;
  return instance;
}

EFI_STATUS EFIAPI fake_get_rng(EFI_RNG_PROTOCOL *self, const EFI_RNG_ALGORITHM *algorithm, UINTN length,
                               UINT8 *value) {
  RngState &s = rng();
  EXPECT_EQ(self, &s.protocol) << "GetRNG called with another protocol instance";
  RngAlgorithm kind = algorithm == nullptr                        ? RngAlgorithm::generator_default
                      : guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW) ? RngAlgorithm::raw
                                                                  : RngAlgorithm::other;
  // Logged with empty bytes first; they are filled in only on success, so a failed call stays
  // visible without any.
  s.calls.push_back({kind, length, {}});
  EFI_STATUS status;
  if (s.get_rng.take_failure(&status)) return status;
  if (kind == RngAlgorithm::other || (kind == RngAlgorithm::raw && !s.raw)) return EFI_UNSUPPORTED;
  if (value == nullptr || length == 0) return EFI_INVALID_PARAMETER;
  // Bytes that differ from call to call and never form a run of one value.
  for (UINTN i = 0; i < length; ++i) value[i] = static_cast<UINT8>(0x11 + 7 * (s.counter++));
  s.calls.back().bytes.assign(value, value + length);
  return EFI_SUCCESS;
}

// Leaves protocol and raw alone; install_rng sets both.
void reset_rng() {
  RngState &s = rng();
  s.get_rng = ServiceControl{};
  s.calls.clear();
  s.counter = 0;
}

}  // namespace

FAKE_UEFI_EXTENSION(rng, reset_rng, nullptr);

void install_rng(bool raw) {
  RngState &s = rng();
  s.protocol = {};
  s.protocol.GetRNG = fake_get_rng;
  s.raw = raw;
  static char rng_handle;
  install_protocol(&rng_handle, EFI_RNG_PROTOCOL_GUID, &s.protocol);
}

ServiceControl &get_rng_control() { return rng().get_rng; }
const std::vector<RngCall> &rng_calls() { return rng().calls; }

}  // namespace fake_uefi
