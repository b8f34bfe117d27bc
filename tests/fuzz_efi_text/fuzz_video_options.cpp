// Random texts after "efifb:": the parser must stay inside the text and end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_firmware.h"
#include "video.h"

// Copies the input into a heap block with one added NUL, has it parsed into the global
// video_request and checks what the parser left there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The request outlives a run; without this reset, an earlier input's fields could decide the
  // checks.
  video_request = VideoRequest{};
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = 0;
  parse_video_options(text.get());
  fuzz_firmware::require(video_request.kind <= video_request_list, "video kind is known");
  if (video_request.kind == video_request_resolution) {
    int32_t format = video_request.pixel_format;
    fuzz_firmware::require(format >= -1 && format <= 1, "pixel format is any, rgb or bgr");
    fuzz_firmware::require(format == -1 || video_request.depth == 0, "a pixel format comes without depth");
  }
  return 0;
}
