// Graphics output for the kernel: the choice of one graphics output and of its mode, and the screen
// description table that tells the kernel where the frame buffer is and how its pixels are laid out.
#ifndef TOVRA_EFI_STUB_GRAPHICS_H
#define TOVRA_EFI_STUB_GRAPHICS_H

#include <stddef.h>
#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// The record the kernel reads, 64 bytes with no padding: the words at 0x36 and 0x3a are unaligned.
// Bytes not named here are zero.
struct __attribute__((packed)) screen_description {
  UINT8 zero_00[15];
  UINT8 display_type;        // kDisplayTypeFrameBuffer
  UINT8 zero_10[2];
  UINT16 frame_width;
  UINT16 frame_height;
  UINT16 bits_per_pixel;
  UINT32 frame_base_low;
  UINT32 frame_size;         // line_length x frame_height
  UINT8 zero_20[4];
  UINT16 line_length;        // bytes per scan line
  UINT8 red_size;
  UINT8 red_position;
  UINT8 green_size;
  UINT8 green_position;
  UINT8 blue_size;
  UINT8 blue_position;
  UINT8 reserved_size;
  UINT8 reserved_position;
  UINT8 zero_2e[4];
  UINT16 fixed_one;
  UINT8 zero_34[2];
  UINT32 capabilities;
  UINT32 frame_base_high;
  UINT8 zero_3e[2];
};
static_assert(sizeof(screen_description) == 64);
static_assert(offsetof(screen_description, display_type) == 0x0f);
static_assert(offsetof(screen_description, frame_width) == 0x12);
static_assert(offsetof(screen_description, frame_height) == 0x14);
static_assert(offsetof(screen_description, bits_per_pixel) == 0x16);
static_assert(offsetof(screen_description, frame_base_low) == 0x18);
static_assert(offsetof(screen_description, frame_size) == 0x1c);
static_assert(offsetof(screen_description, line_length) == 0x24);
static_assert(offsetof(screen_description, red_size) == 0x26);
static_assert(offsetof(screen_description, red_position) == 0x27);
static_assert(offsetof(screen_description, green_size) == 0x28);
static_assert(offsetof(screen_description, green_position) == 0x29);
static_assert(offsetof(screen_description, blue_size) == 0x2a);
static_assert(offsetof(screen_description, blue_position) == 0x2b);
static_assert(offsetof(screen_description, reserved_size) == 0x2c);
static_assert(offsetof(screen_description, reserved_position) == 0x2d);
static_assert(offsetof(screen_description, fixed_one) == 0x32);
static_assert(offsetof(screen_description, capabilities) == 0x36);
static_assert(offsetof(screen_description, frame_base_high) == 0x3a);

inline constexpr UINT8 kDisplayTypeFrameBuffer = 0x70;
inline constexpr UINT32 kCapabilityAlways = 1u << 0;
inline constexpr UINT32 kCapabilityHighFrameBase = 1u << 1;  // frame_base_high is not zero
inline constexpr uint32_t kKeyWaitMicroseconds = 10000000;  // after the mode list

// e03fc20a-85dc-406e-b90e-4ab502371d95
extern EFI_GUID SCREEN_DESCRIPTION_TABLE_GUID;

// A zero-filled record of EfiRuntimeServicesData pool, installed under SCREEN_DESCRIPTION_TABLE_GUID;
// null when the allocation or the installation failed (nothing then stays allocated).
screen_description *create_screen_description_table();

// Chooses a graphics output among the `handle_bytes` bytes of handles that carry `protocol`, applies
// `video_request` to its mode and fills `record` from the mode in force. Mode errors are logged and
// still give EFI_SUCCESS; no usable output gives EFI_NOT_FOUND, a failed allocation or lookup its status.
EFI_STATUS configure_graphics_output(screen_description *record, const EFI_GUID *protocol, UINTN handle_bytes);

// Uninstalls and releases the record; nothing for null.
void remove_screen_description_table(screen_description *record);

// 32 for every format but PixelBitMask; for that the span from the lowest to the highest bit set in
// any of the masks, 0 when none is set.
uint32_t pixel_depth_of_format(UINT32 pixel_format, UINT32 red_mask, UINT32 green_mask, UINT32 blue_mask,
                               UINT32 reserved_mask);

// The lowest set bit of `mask` and the span up to its highest set bit; both 0 for a zero mask.
void mask_position_and_width(UINT32 mask, UINT8 *position, UINT8 *width);

// Waits for a key on ConIn for at most `microseconds`: the key's ReadKeyStroke status, EFI_TIMEOUT,
// EFI_UNSUPPORTED without ConIn, or the status of the event service that failed.
EFI_STATUS wait_key_or_timeout(UINT32 microseconds, EFI_INPUT_KEY *key);

#pragma GCC visibility pop

#endif
