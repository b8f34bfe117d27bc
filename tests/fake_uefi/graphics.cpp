// The fake firmware's graphics outputs.
#include "fake_graphics.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace fake_uefi {
namespace {

std::vector<std::unique_ptr<GraphicsOutput>> &outputs() {
  static std::vector<std::unique_ptr<GraphicsOutput>> list;
  return list;
}

char console_out_device_marker;

GraphicsOutput &owner(EFI_GRAPHICS_OUTPUT_PROTOCOL *self) {
  for (auto &output : outputs()) {
    if (&output->protocol == self) return *output;
  }
  ADD_FAILURE() << "graphics output call with an unknown protocol instance";
  return *outputs().front();
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const GraphicsMode &mode) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
  info.HorizontalResolution = mode.width;
  info.VerticalResolution = mode.height;
  info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(mode.pixel_format);
  info.PixelInformation = mode.masks;
  info.PixelsPerScanLine = mode.pixels_per_scan_line != 0 ? mode.pixels_per_scan_line : mode.width;
  return info;
}

EFI_STATUS EFIAPI fake_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size,
                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  GraphicsOutput &output = owner(self);
  EFI_STATUS status;
  if (output.query_mode.take_failure(&status)) return status;
  if (size == nullptr || info == nullptr || number >= output.modes.size()) return EFI_INVALID_PARAMETER;
  const auto &failing = output.failing_queries;
  if (std::find(failing.begin(), failing.end(), number) != failing.end()) return EFI_DEVICE_ERROR;
  void *block = nullptr;
  EFI_TRY(boot_table().AllocatePool(EfiBootServicesData, sizeof **info, &block));
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION copy = info_of(output.modes[number]);
  std::memcpy(block, &copy, sizeof copy);
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(block);
  *size = sizeof **info;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number) {
  GraphicsOutput &output = owner(self);
  output.set_mode_calls.push_back(number);
  EFI_STATUS status;
  if (output.set_mode.take_failure(&status)) return status;
  if (number >= output.modes.size()) return EFI_UNSUPPORTED;
  output.select(number);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
  ADD_FAILURE() << "the stub has no business drawing";
  return EFI_UNSUPPORTED;
}

void reset_graphics() { outputs().clear(); }

}  // namespace

FAKE_UEFI_EXTENSION(graphics, reset_graphics, nullptr);

void GraphicsOutput::select(uint32_t number) {
  info = info_of(modes.at(number));
  mode.Mode = number;
  mode.Info = &info;
  mode.SizeOfInfo = sizeof info;
  mode.FrameBufferSize = info.PixelsPerScanLine * info.VerticalResolution * 4;
}

GraphicsOutput &add_graphics_output(const std::vector<GraphicsMode> &modes, uint32_t current, bool console,
                                    uint64_t frame_base) {
  outputs().push_back(std::make_unique<GraphicsOutput>());
  GraphicsOutput &output = *outputs().back();
  output.protocol = {fake_query_mode, fake_set_mode, fake_blt, &output.mode};
  output.modes = modes;
  output.mode = {};
  output.mode.MaxMode = static_cast<UINT32>(modes.size());
  output.mode.FrameBufferBase = frame_base;
  output.select(current);
  install_protocol(output.handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &output.protocol);
  if (console) install_protocol(output.handle(), EFI_CONSOLE_OUT_DEVICE_GUID, &console_out_device_marker);
  return output;
}

}  // namespace fake_uefi
