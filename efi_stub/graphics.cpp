// Graphics output and the screen description table.
#include "graphics.h"

#include <string.h>

#include "console.h"
#include "video.h"

STUB_DATA("6_screen_description_table_guid")
EFI_GUID SCREEN_DESCRIPTION_TABLE_GUID = {0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

namespace {

constexpr uint32_t kHandleShift = 2;  // a handle is 4 bytes

using mode_info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// PixelFormat is read signed: BltOnly and anything above it (or negative garbage read as a large
// unsigned number) cannot be drawn on.
bool usable_format(UINT32 pixel_format) { return static_cast<INT32>(pixel_format) <= static_cast<INT32>(PixelBitMask); }

uint32_t depth_of(const mode_info &mode) {
  const EFI_PIXEL_BITMASK &masks = mode.PixelInformation;
  return pixel_depth_of_format(mode.PixelFormat, masks.RedMask, masks.GreenMask, masks.BlueMask, masks.ReservedMask);
}

// QueryMode, with the firmware's information block copied out and released at once.
EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 number, mode_info *mode) {
  UINTN info_size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  EFI_TRY(gop->QueryMode(gop, number, &info_size, &info));
  *mode = *info;
  boot_services()->FreePool(info);
  return EFI_SUCCESS;
}

// The first usable output that is also the console's, else the first usable one, else null.
EFI_GRAPHICS_OUTPUT_PROTOCOL *choose_output(const EFI_HANDLE *handles, UINTN count, const EFI_GUID *protocol) {
  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *fallback = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void *interface = nullptr;
    if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(interface);
    if (!usable_format(gop->Mode->Info->PixelFormat)) continue;
    void *console = nullptr;
    if (bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) == EFI_SUCCESS) return gop;
    if (fallback == nullptr) fallback = gop;
  }
  return fallback;
}

UINT32 choose_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current) {
  const UINT32 requested = video_request.mode_number;
  if (requested == current) return current;
  if (requested >= gop->Mode->MaxMode) {
    stub_error("Requested mode is invalid\n");
    return current;
  }
  mode_info mode;
  if (query_mode(gop, requested, &mode) != EFI_SUCCESS) {
    stub_error("Couldn't get mode information\n");
    return current;
  }
  if (!usable_format(mode.PixelFormat)) {
    stub_error("Invalid PixelFormat\n");
    return current;
  }
  return requested;
}

bool matches_resolution(const mode_info &mode) {
  const VideoRequest &request = video_request;
  return mode.HorizontalResolution == request.width && mode.VerticalResolution == request.height &&
         (request.pixel_format < 0 || mode.PixelFormat == static_cast<UINT32>(request.pixel_format)) &&
         (request.depth == 0 || request.depth == depth_of(mode));
}

UINT32 choose_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current) {
  if (matches_resolution(*gop->Mode->Info)) return current;
  for (UINT32 number = 0; number < gop->Mode->MaxMode; ++number) {
    mode_info mode;
    if (number == current || query_mode(gop, number, &mode) != EFI_SUCCESS) continue;
    if (usable_format(mode.PixelFormat) && matches_resolution(mode)) return number;
  }
  stub_error("Couldn't find requested mode\n");
  return current;
}

// Modes rank by area, and modes of one area by depth.
uint64_t rank_of(const mode_info &mode) {
  const UINT32 area = mode.HorizontalResolution * mode.VerticalResolution;
  return static_cast<uint64_t>(area) << 32 | depth_of(mode);
}

UINT32 choose_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current) {
  UINT32 best = current;
  uint64_t best_rank = rank_of(*gop->Mode->Info);
  for (UINT32 number = 0; number < gop->Mode->MaxMode; ++number) {
    mode_info mode;
    if (number == current || query_mode(gop, number, &mode) != EFI_SUCCESS) continue;
    if (!usable_format(mode.PixelFormat)) continue;
    const uint64_t rank = rank_of(mode);
    if (rank > best_rank) {
      best = number;
      best_rank = rank;
    }
  }
  return best;
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current) {
  const UINT32 max_mode = gop->Mode->MaxMode;
  stub_log("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (UINT32 number = 0; number < max_mode; ++number) {
    mode_info mode;
    if (query_mode(gop, number, &mode) != EFI_SUCCESS) continue;
    // A bit-mask mode shows its depth in place of a name.
    static constexpr char kFormatNames[][4] = {"rgb", "bgr", "", "blt"};
    const UINT32 format = mode.PixelFormat;
    const char *name = format <= PixelBltOnly ? kFormatNames[format] : "xxx";
    const uint32_t depth = format == PixelBitMask ? depth_of(mode) : 0;
    stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
             usable_format(mode.PixelFormat) ? ' ' : '-', mode.HorizontalResolution, mode.VerticalResolution, name,
             depth);
  }
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_key_or_timeout(kKeyWaitMicroseconds, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_error("Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(kKeyWaitMicroseconds);
  }
}

UINT32 choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
  const UINT32 current = gop->Mode->Mode;
  switch (video_request.kind) {
    case video_request_mode: return choose_mode_number(gop, current);
    case video_request_resolution: return choose_resolution(gop, current);
    case video_request_auto: return choose_largest(gop, current);
    case video_request_list: list_modes(gop, current); return current;
    default: return current;
  }
}

// The masks of a mode; the two 8-bit formats lay out bytes red-green-blue or blue-green-red.
EFI_PIXEL_BITMASK masks_of(const mode_info &info) {
  switch (info.PixelFormat) {
    case PixelBitMask: return info.PixelInformation;
    case PixelRedGreenBlueReserved8BitPerColor: return {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
    default: return {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  }
}

// The record is packed, so it is built in an aligned copy and copied out whole: the bytes it does not
// name stay zero.
void fill_record(screen_description *record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode) {
  const mode_info &info = *mode->Info;
  alignas(4) screen_description out{};
  out.display_type = kDisplayTypeFrameBuffer;
  out.frame_width = static_cast<UINT16>(info.HorizontalResolution);
  out.frame_height = static_cast<UINT16>(info.VerticalResolution);
  out.frame_base_low = static_cast<UINT32>(mode->FrameBufferBase);
  out.frame_base_high = static_cast<UINT32>(mode->FrameBufferBase >> 32);
  out.capabilities = out.frame_base_high != 0 ? kCapabilityAlways | kCapabilityHighFrameBase : kCapabilityAlways;
  out.fixed_one = 1;

  // Red, green, blue and reserved each have a size byte and a position byte, in that order.
  const EFI_PIXEL_BITMASK masks = masks_of(info);
  const UINT32 channels[] = {masks.RedMask, masks.GreenMask, masks.BlueMask, masks.ReservedMask};
  UINT8 *size_and_position = &out.red_size;
  UINT16 bits_per_pixel = 0;
  for (const UINT32 mask : channels) {
    mask_position_and_width(mask, size_and_position + 1, size_and_position);
    bits_per_pixel = static_cast<UINT16>(bits_per_pixel + size_and_position[0]);
    size_and_position += 2;
  }
  out.bits_per_pixel = bits_per_pixel;
  out.line_length = static_cast<UINT16>((info.PixelsPerScanLine * out.bits_per_pixel) >> 3);
  out.frame_size = static_cast<UINT32>(out.line_length) * out.frame_height;
  memcpy(record, &out, sizeof out);
}

}  // namespace

screen_description *create_screen_description_table() {
  EFI_BOOT_SERVICES *bs = boot_services();
  void *block = nullptr;
  if (bs->AllocatePool(EfiRuntimeServicesData, sizeof(screen_description), &block) != EFI_SUCCESS) return nullptr;
  memset(block, 0, sizeof(screen_description));
  if (bs->InstallConfigurationTable(&SCREEN_DESCRIPTION_TABLE_GUID, block) != EFI_SUCCESS) {
    bs->FreePool(block);
    return nullptr;
  }
  return static_cast<screen_description *>(block);
}

void remove_screen_description_table(screen_description *record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES *bs = boot_services();
  bs->InstallConfigurationTable(&SCREEN_DESCRIPTION_TABLE_GUID, nullptr);
  bs->FreePool(record);
}

EFI_STATUS configure_graphics_output(screen_description *record, const EFI_GUID *protocol, UINTN handle_bytes) {
  EFI_BOOT_SERVICES *bs = boot_services();
  void *buffer = nullptr;
  EFI_TRY(bs->AllocatePool(EfiLoaderData, handle_bytes, &buffer));
  EFI_HANDLE *handles = static_cast<EFI_HANDLE *>(buffer);
  UINTN size = handle_bytes;
  EFI_STATUS status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
  if (status == EFI_SUCCESS) {
    // A firmware that reports more than the buffer holds gets only the handles that fit.
    if (size > handle_bytes) size = handle_bytes;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = choose_output(handles, size >> kHandleShift, protocol);
    if (gop == nullptr) {
      status = EFI_NOT_FOUND;
    } else {
      const UINT32 chosen = choose_mode(gop);
      if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS) {
        stub_error("Failed to set requested mode\n");
      }
      fill_record(record, gop->Mode);
    }
  }
  bs->FreePool(buffer);
  return status;
}

uint32_t pixel_depth_of_format(UINT32 pixel_format, UINT32 red_mask, UINT32 green_mask, UINT32 blue_mask,
                               UINT32 reserved_mask) {
  if (pixel_format != PixelBitMask) return 32;
  UINT8 position = 0;
  UINT8 width = 0;
  mask_position_and_width(red_mask | green_mask | blue_mask | reserved_mask, &position, &width);
  return width;
}

void mask_position_and_width(UINT32 mask, UINT8 *position, UINT8 *width) {
  if (mask == 0) {
    *position = 0;
    *width = 0;
    return;
  }
  const int low = __builtin_ctz(mask);
  const int high = 31 - __builtin_clz(mask);
  *position = static_cast<UINT8>(low);
  *width = static_cast<UINT8>(high - low + 1);
}

EFI_STATUS wait_key_or_timeout(UINT32 microseconds, EFI_INPUT_KEY *key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = firmware_system_table->ConIn;
  if (con_in == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_EVENT timer = nullptr;
  EFI_TRY(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer));
  EFI_STATUS status = bs->SetTimer(timer, TimerRelative, static_cast<UINT64>(microseconds) * 10);
  if (status == EFI_SUCCESS) {
    EFI_EVENT events[2] = {con_in->WaitForKey, timer};
    UINTN index = 0;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) status = index == 0 ? con_in->ReadKeyStroke(con_in, key) : EFI_TIMEOUT;
  }
  bs->CloseEvent(timer);
  return status;
}
