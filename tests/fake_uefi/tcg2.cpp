// The fake firmware's TCG2 protocol and final events table.
#include "fake_tcg2.h"

#include <cstdlib>
#include <cstring>

#include "fake_config_table.h"

namespace fake_uefi {
namespace {

// Serves GetEventLog for two log formats and publishes a final events table, both from heap copies
// of the bytes a test supplies. install_tcg2 and install_final_events copy those bytes into blocks
// owned by one static state, and the firmware interfaces hand out the blocks' addresses. Setting a
// block again, or resetting, frees the old copy, so addresses handed out earlier are no longer
// valid then.
struct Block {
  void *bytes = nullptr;
  ~Block() { std::free(bytes); }
  void set(const std::vector<uint8_t> &data) {
    std::free(bytes);
    // Empty data still gets one byte, so the block has an address other than null; otherwise the
    // size is exact.
    bytes = std::malloc(data.empty() ? 1 : data.size());
    if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
  }
};

struct Tcg2State {
  EFI_TCG2_PROTOCOL protocol = {};
  std::optional<Tcg2Log> logs[2];  // agile, TCG 1.2
  Block blocks[2];
  Block final_events;
  std::vector<uint32_t> requests;
};

Tcg2State &tcg2() {
  static Tcg2State instance;
  return instance;
}

// The slot indexes both logs and blocks; -1 marks any other format and has to be caught before
// indexing.
int slot_of(uint32_t format) {
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) return 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) return 1;
  return -1;
}

EFI_PHYSICAL_ADDRESS address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

EFI_STATUS EFIAPI fake_get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                     EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last_entry,
                                     BOOLEAN *truncated) {
  Tcg2State &s = tcg2();
  EXPECT_EQ(self, &s.protocol) << "GetEventLog called with another protocol instance";
  // Recorded before any check, so refused formats show up in event_log_requests too.
  s.requests.push_back(format);
  const int slot = slot_of(format);
  if (slot < 0 || !s.logs[slot] || location == nullptr || last_entry == nullptr || truncated == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Tcg2Log &log = *s.logs[slot];
  if (log.status != EFI_SUCCESS) return log.status;
  // A last_offset of 32 gives base + 32 as the last entry, and a negative one gives 0.
  // null_address zeroes only the location, so the two can be combined freely.
  const uint8_t *base = static_cast<const uint8_t *>(s.blocks[slot].bytes);
  *location = log.null_address ? 0 : address_of(base);
  *last_entry = log.last_offset < 0 ? 0 : address_of(base + log.last_offset);
  *truncated = 0;
  return EFI_SUCCESS;
}

void reset_tcg2() {
  Tcg2State &s = tcg2();
  for (auto &log : s.logs) log.reset();
  for (auto &block : s.blocks) block.set({});
  s.final_events.set({});
  s.requests.clear();
}

}  // namespace

FAKE_UEFI_EXTENSION(tcg2, reset_tcg2, nullptr);

void install_tcg2(const std::optional<Tcg2Log> &agile, const std::optional<Tcg2Log> &tcg12) {
  Tcg2State &s = tcg2();
  s.protocol = {};
  s.protocol.GetEventLog = fake_get_event_log;
  s.logs[0] = agile;
  s.logs[1] = tcg12;
  // A missing log gets a one-byte block as well, but its empty optional still makes GetEventLog
  // refuse the format.
  for (int slot = 0; slot < 2; ++slot) s.blocks[slot].set(s.logs[slot] ? s.logs[slot]->bytes : std::vector<uint8_t>{});
  static char tcg2_handle;
  install_protocol(&tcg2_handle, EFI_TCG2_PROTOCOL_GUID, &s.protocol);
}

const std::vector<uint32_t> &event_log_requests() { return tcg2().requests; }

const uint8_t *event_log_bytes(uint32_t format) {
  return static_cast<const uint8_t *>(tcg2().blocks[slot_of(format)].bytes);
}

void install_final_events(const std::vector<uint8_t> &table) {
  // Copy first: the configuration table is given the address of the new block.
  tcg2().final_events.set(table);
  add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, tcg2().final_events.bytes);
}

}  // namespace fake_uefi
