// Random command lines through apply_boot_options: no read past the text or the copy, no write past
// the copy, the command line itself unchanged, the copy released, the settings in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_firmware.h"
#include "options.h"
#include "video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const StubSettings at_load = stub_settings;
  fuzz_firmware::install();
  stub_settings = at_load;
  video_request = VideoRequest{};

  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = 0;
  std::unique_ptr<char[]> before(new char[size + 1]);
  std::memcpy(before.get(), text.get(), size + 1);

  fuzz_firmware::require(apply_boot_options(text.get()) == EFI_SUCCESS, "options never fail");
  fuzz_firmware::require(std::memcmp(before.get(), text.get(), size + 1) == 0, "the command line is only read");
  fuzz_firmware::require(fuzz_firmware::live_blocks == 0, "the copy is released");
  int32_t level = stub_settings.log_level;
  fuzz_firmware::require(level == 4 || level == 7 || level == 10, "log_level is one of its values");
  fuzz_firmware::require(stub_settings.novamap <= 1 && stub_settings.noinitrd <= 1 &&
                             stub_settings.nochunk <= 1 && stub_settings.disable_early_pci_dma <= 1,
                         "flags are 0 or 1");
  fuzz_firmware::require(video_request.kind <= video_request_list, "video kind is known");
  return 0;
}
