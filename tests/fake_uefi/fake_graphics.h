// Graphics outputs of the fake firmware: each on a handle of its own, with a mode list, a current mode
// and a frame buffer address. QueryMode hands out its information in a pool block (so a missing
// FreePool shows as a leak); QueryMode and SetMode can fail on demand, QueryMode also per mode.
#ifndef TOVRA_TESTS_FAKE_GRAPHICS_H
#define TOVRA_TESTS_FAKE_GRAPHICS_H

#include <cstdint>
#include <vector>

#include "fake_uefi.h"

namespace fake_uefi {

struct GraphicsMode {
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format;
  EFI_PIXEL_BITMASK masks = {};
  uint32_t pixels_per_scan_line = 0;  // 0: the width
};

struct GraphicsOutput {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;  // first, so that `This` leads back here
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;  // the current mode's, which Mode->Info points at
  std::vector<GraphicsMode> modes;
  std::vector<uint32_t> failing_queries;  // mode numbers whose QueryMode fails
  ServiceControl query_mode;
  ServiceControl set_mode;
  std::vector<uint32_t> set_mode_calls;
  char handle_object = 0;

  EFI_HANDLE handle() { return &handle_object; }
  // Makes `number` the current mode, as a SetMode would.
  void select(uint32_t number);
};

// A graphics output whose current mode is `current`; MaxMode is the number of modes. With `console`
// its handle also carries EFI_CONSOLE_OUT_DEVICE_GUID. Handles are listed in the order of creation.
GraphicsOutput &add_graphics_output(const std::vector<GraphicsMode> &modes, uint32_t current, bool console,
                                    uint64_t frame_base = 0x80000000ull);

}  // namespace fake_uefi

#endif
