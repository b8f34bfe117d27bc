// The grammar of the graphics items after "video=efifb:" and the request they leave behind.
#ifndef TOVRA_EFI_STUB_VIDEO_H
#define TOVRA_EFI_STUB_VIDEO_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

enum : uint32_t {
  video_request_none = 0,        // keep the current mode
  video_request_mode = 1,        // a mode number
  video_request_resolution = 2,  // a resolution, optionally with pixel format or depth
  video_request_auto = 3,        // the largest mode
  video_request_list = 4,        // list the modes and wait for a key
};

struct VideoRequest {
  uint32_t kind;
  union {
    uint32_t mode_number;  // video_request_mode
    uint32_t width;        // video_request_resolution
  };
  uint32_t height;
  int32_t pixel_format;  // -1 any, 0 PixelRedGreenBlueReserved8BitPerColor, 1 PixelBlueGreenRed...
  uint8_t depth;         // bits per pixel; 0 any
};
static_assert(sizeof(VideoRequest) == 20);

// All zero at load. Written by parse_video_options, read by the graphics setup.
extern VideoRequest video_request;

// Reads the comma-separated items of `text` (the NUL-terminated text after "efifb:") into
// `video_request`, each valid item in turn; invalid items are skipped silently.
void parse_video_options(const char *text);

// True when `string` begins with `prefix`.
bool has_prefix(const char *string, const char *prefix);

#pragma GCC visibility pop

#endif
