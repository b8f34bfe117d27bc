// The boot flow of the UEFI road. Each step belongs to its own unit; this file fixes their order, what
// one step hands to the next, which failures end the boot and which only get logged, and what a
// failed boot releases before it returns to the firmware.
#include "boot_flow.h"

#include <string.h>

#include "cmdline.h"
#include "console.h"
#include "device_tree_sources.h"
#include "exit.h"
#include "graphics.h"
#include "initrd.h"
#include "memory.h"
#include "options.h"
#include "output_tree.h"
#include "placement.h"
#include "processor.h"
#include "random_seed.h"
#include "secure_boot.h"
#include "tpm.h"
#include "uefi/graphics_output.h"

namespace {

// What the flow holds and must give back when the boot ends in a failure. Zero means "nothing held":
// every release below does nothing for it, so one routine serves every step that ends the boot.
struct flow_holdings {
  char *cmdline = nullptr;
  screen_description *screen = nullptr;
  uint32_t reserve_addr = 0;
  uint32_t reserve_size = 0;
  uint32_t input_tree = 0;
  uint32_t input_size = 0;
  bool input_from_files = false;  // a firmware table's tree belongs to the firmware
  uint32_t initrd_addr = 0;
  uint32_t initrd_size = 0;
};

// The releases of a failed boot, in reverse order of taking: initrd, "dtb=" files, kernel
// reservation, screen description (uninstalled first), command line. Tables installed on the way stay.
EFI_STATUS end_boot(const flow_holdings &held, EFI_STATUS status) {
  free_page_span(held.initrd_size, held.initrd_addr);
  if (held.input_from_files) {
    free_page_span(held.input_size, held.input_tree);
  }
  free_page_span(held.reserve_size, held.reserve_addr);
  remove_screen_description_table(held.screen);
  boot_services()->FreePool(held.cmdline);  // every step that ends the boot comes after it was made
  return status;
}

// The graphics step: a screen description only when a graphics output exists and could be set up.
screen_description *set_up_graphics() {
  UINTN handle_bytes = 0;
  if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &handle_bytes,
                                    nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  screen_description *screen = create_screen_description_table();
  if (screen == nullptr) {
    return nullptr;
  }
  if (configure_graphics_output(screen, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) != EFI_SUCCESS) {
    remove_screen_description_table(screen);
    return nullptr;
  }
  return screen;
}

// A word of a configuration table; the firmware aligns its tables to their widest field.
uint32_t read_word(const void *table, uint32_t offset) {
  return *reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(table) + offset);
}

// The tree header's totalsize: the big-endian word at byte 4 of the page-aligned tree.
uint32_t tree_total_size(uint32_t tree) { return __builtin_bswap32(reinterpret_cast<const uint32_t *>(tree)[1]); }

// The option word of device-tree files, in the load options' own encoding.
constexpr CHAR16 kDtbOptionWord[] = u"dtb=";
constexpr uint32_t kDtbOptionWordBytes = sizeof kDtbOptionWord - sizeof(CHAR16);

}  // namespace

uint32_t initrd_hard_limit(uint32_t image_addr) {
  const uint32_t boundary = image_addr & ~(kInitrdWindowAlignBytes - 1);
  return boundary > UINT32_MAX - kInitrdWindowBytes ? UINT32_MAX : boundary + kInitrdWindowBytes;
}

void read_firmware_properties() {
  const void *properties = find_config_table(EFI_PROPERTIES_TABLE_GUID);
  identity_runtime_map =
      properties != nullptr && (read_word(properties, kPropertiesProtectionOffset) & kPropertiesNonExecutableData) != 0;

  // Without the table every runtime service counts as supported; the table never clears a
  // "novamap" that the options set.
  const void *rt_properties = find_config_table(EFI_RT_PROPERTIES_TABLE_GUID);
  if (rt_properties != nullptr && (read_word(rt_properties, kRtPropertiesSupportedOffset) & kRtSetVirtualAddressMap) == 0) {
    stub_settings.novamap = 1;
  }
}

void install_memreserve_table() {
  EFI_BOOT_SERVICES *bs = boot_services();
  void *block = nullptr;
  if (bs->AllocatePool(EfiLoaderData, sizeof(memreserve_config_table), &block) != EFI_SUCCESS) {
    stub_error("Failed to allocate memreserve entry!\n");
    return;
  }
  memset(block, 0, sizeof(memreserve_config_table));
  if (bs->InstallConfigurationTable(&MEMRESERVE_CONFIG_TABLE_GUID, block) != EFI_SUCCESS) {
    stub_error("Failed to install memreserve config table!\n");
    bs->FreePool(block);  // nobody can find a table that was not installed
  }
}

EFI_STATUS uefi_application_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table) {
  // 1. Every firmware call of the stub goes through this pointer, set before anything else.
  firmware_system_table = system_table;
  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }

  // 2. The processor check logs its own messages.
  EFI_TRY(inspect_processor());

  // 3.
  EFI_LOADED_IMAGE_PROTOCOL *loaded_image = nullptr;
  EFI_STATUS status = boot_services()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                      reinterpret_cast<void **>(&loaded_image));
  if (status != EFI_SUCCESS) {
    stub_error("Failed to get loaded image protocol\n");
    return status;
  }

  // 4.
  flow_holdings held;
  int32_t cmdline_length = 0;
  held.cmdline = load_options_to_cmdline(loaded_image, &cmdline_length);
  if (held.cmdline == nullptr) {
    stub_error("getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }

  // 5.
  status = apply_boot_options(held.cmdline);
  if (status != EFI_SUCCESS) {
    stub_error("Failed to parse options\n");
    return end_boot(held, status);
  }

  // 6. From here on the options' log level holds.
  stub_log(LEVEL_INFO "Booting Tovra Kernel...\n");

  // 7.
  held.screen = set_up_graphics();

  // 8.
  uint32_t image_addr = 0;
  uint32_t image_size = 0;
  status = place_kernel(&image_addr, &image_size, &held.reserve_addr, &held.reserve_size, loaded_image);
  if (status != EFI_SUCCESS) {
    stub_error("Failed to relocate kernel\n");
    return end_boot(held, status);
  }

  // 9.
  save_tpm_event_log();

  // 10. Files named by "dtb=" only while Secure Boot is off.
  if (query_secure_boot_state() == sb_state_off) {
    status = load_option_files(loaded_image, kDtbOptionWord, kDtbOptionWordBytes, UINT32_MAX, UINT32_MAX,
                               &held.input_tree, &held.input_size);
    if (status != EFI_SUCCESS) {
      stub_error("Failed to load device tree!\n");
      return end_boot(held, status);
    }
    held.input_from_files = held.input_tree != 0;
  } else if (strstr(held.cmdline, "dtb=") != nullptr) {
    stub_error("Ignoring DTB from command line.\n");
  }

  // 11.
  if (held.input_tree != 0) {
    stub_log(LEVEL_INFO "Using DTB from command line\n");
  } else {
    held.input_tree = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(find_firmware_device_tree(&held.input_size)));
    if (held.input_tree != 0) {
      stub_log(LEVEL_INFO "Using DTB from configuration table\n");
    } else {
      stub_log(LEVEL_INFO "Generating empty DTB\n");
    }
  }

  // 12. A failed initrd leaves none: the load writes its outputs only on success.
  if (stub_settings.noinitrd == 0) {
    if (load_initrd_from_media_path(loaded_image, &held.initrd_addr, &held.initrd_size, UINT32_MAX,
                                    initrd_hard_limit(image_addr)) != EFI_SUCCESS) {
      stub_error("Failed to load initrd!\n");
    }
  }

  // 13.
  publish_random_seed();

  // 14, 15.
  read_firmware_properties();

  // 16.
  install_memreserve_table();

  // 17. On failure the output tree and its buffers are already gone.
  uint32_t output_tree = 0;
  status = finalize_tree_and_exit_boot_services(image_handle, &output_tree, held.initrd_addr, held.initrd_size,
                                                held.cmdline, reinterpret_cast<const void *>(held.input_tree),
                                                held.input_size);
  if (status != EFI_SUCCESS) {
    stub_error("Failed to update FDT and exit boot services\n");
    return end_boot(held, status);
  }

  // 18, 19. No firmware service from here on; the tree has been packed, so its size is its own.
  record_handoff_cpu_state();
  uefi_handoff_entry(image_addr, output_tree, tree_total_size(output_tree));
  return EFI_SUCCESS;  // only a stand-in of the hand-off comes back
}
