// Random load options (any bytes, any size, not NUL-terminated) through load_options_to_cmdline:
// no read past LoadOptionsSize, a NUL-terminated line of at most 1023 bytes inside its block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cmdline.h"
#include "fuzz_firmware.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_firmware::install();
  stub_settings.log_level = 7;

  // Exactly the input's bytes, so a unit read past LoadOptionsSize is caught.
  std::unique_ptr<uint8_t[]> options(new uint8_t[size == 0 ? 1 : size]);
  std::memcpy(options.get(), data, size);
  EFI_LOADED_IMAGE_PROTOCOL image = {};
  image.LoadOptions = size == 0 ? nullptr : options.get();
  image.LoadOptionsSize = static_cast<UINT32>(size);

  int32_t length = -1;
  char *line = load_options_to_cmdline(&image, &length);
  fuzz_firmware::require(line != nullptr, "the allocation does not fail here");
  fuzz_firmware::require(length >= 1 && length <= 1024, "length within 1 and 1024");
  size_t text_length = strnlen(line, static_cast<size_t>(length));
  fuzz_firmware::require(text_length < static_cast<size_t>(length), "the line ends inside its block");
  fuzz_firmware::free_pool(line);
  fuzz_firmware::require(fuzz_firmware::live_blocks == 0, "only the line was allocated");
  return 0;
}
