// The fake firmware's TCG2 protocol: an event log per format, each kept in a block of exactly its
// size (so that a read past the log is caught), and the final events table in the configuration
// table, kept the same way.
#ifndef TOVRA_TESTS_FAKE_TCG2_H
#define TOVRA_TESTS_FAKE_TCG2_H

#include <cstdint>
#include <optional>
#include <vector>

#include "fake_uefi.h"

namespace fake_uefi {

struct Tcg2Log {
  std::vector<uint8_t> bytes;
  int64_t last_offset = -1;     // offset of the last entry in `bytes`; -1 reports last-entry address 0
  bool null_address = false;    // report log address 0 (with success)
  EFI_STATUS status = EFI_SUCCESS;
};

// Installs EFI_TCG2_PROTOCOL. A format without a log fails GetEventLog with EFI_INVALID_PARAMETER.
void install_tcg2(const std::optional<Tcg2Log> &agile, const std::optional<Tcg2Log> &tcg12);
// The formats GetEventLog was asked for, in order.
const std::vector<uint32_t> &event_log_requests();
// Where the log of a format lies, to compare with the copy.
const uint8_t *event_log_bytes(uint32_t format);

// Puts a final events table of these bytes into the configuration table.
void install_final_events(const std::vector<uint8_t> &table);

}  // namespace fake_uefi

#endif
