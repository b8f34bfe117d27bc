// TPM event log copy. The firmware's log entries are packed and unaligned: every field is read
// byte-wise through load16/load32.
#include "tpm.h"

#include <string.h>

#include "console.h"
#include "memory.h"

namespace {

constexpr UINT32 kEvNoAction = 3;
constexpr uint32_t kPcrEventHeaderBytes = 32;  // TCG 1.2 event: PCR, type, SHA-1 digest, EventSize
constexpr uint32_t kPcrEventSizeOffset = 28;
constexpr uint32_t kSha1DigestOffset = 8;
constexpr uint32_t kSha1DigestBytes = 20;
constexpr uint32_t kAgileDigestCountOffset = 8;
constexpr uint32_t kAgileDigestsOffset = 12;

// The Spec ID event's data: signature, platform class, versions, UINTN size, algorithm count, then
// one (algorithm id, digest size) pair of 16-bit words per algorithm.
constexpr char kSpecIdSignature[16] = "Spec ID Event03";  // and its NUL
constexpr uint32_t kSpecIdAlgorithmCountOffset = 56;
constexpr uint32_t kSpecIdDigestSizesOffset = 60;
constexpr uint32_t kSpecIdDigestSizeEntryBytes = 4;

constexpr uint32_t kFinalEventsCountOffset = 8;
constexpr uint32_t kFinalEventsFirstOffset = 16;

constexpr uint64_t kAddressLimit = 0x100000000ull;

uint16_t load16(const UINT8 *p) {
  uint16_t value;
  memcpy(&value, p, sizeof value);
  return value;
}

uint32_t load32(const UINT8 *p) {
  uint32_t value;
  memcpy(&value, p, sizeof value);
  return value;
}

const UINT8 *to_pointer(EFI_PHYSICAL_ADDRESS address) {
  return reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
}

// Room left between `p` and the end of the 32-bit address space.
uint64_t room_after(const UINT8 *p) { return kAddressLimit - reinterpret_cast<uintptr_t>(p); }

// The algorithm count of a sound Spec ID event, or 0. Its data must hold the signature, the count and
// the whole digest size table, so that no lookup reads past the event.
uint32_t spec_id_algorithms(const UINT8 *spec_id) {
  if (load32(spec_id) != 0 || load32(spec_id + 4) != kEvNoAction) return 0;
  for (uint32_t i = 0; i < kSha1DigestBytes; ++i) {
    if (spec_id[kSha1DigestOffset + i] != 0) return 0;
  }
  const uint64_t data_end = kPcrEventHeaderBytes + static_cast<uint64_t>(load32(spec_id + kPcrEventSizeOffset));
  if (data_end < kSpecIdDigestSizesOffset) return 0;
  if (memcmp(spec_id + kPcrEventHeaderBytes, kSpecIdSignature, sizeof kSpecIdSignature) != 0) return 0;
  const uint32_t algorithms = load32(spec_id + kSpecIdAlgorithmCountOffset);
  const uint64_t table_end = kSpecIdDigestSizesOffset + static_cast<uint64_t>(algorithms) * kSpecIdDigestSizeEntryBytes;
  if (table_end > data_end) return 0;
  return algorithms;
}

// Byte length of the crypto-agile event at `event`, its digest sizes taken from the Spec ID event;
// 0 when it cannot be measured.
uint32_t agile_event_length(const UINT8 *event, const UINT8 *spec_id) {
  const uint32_t algorithms = spec_id_algorithms(spec_id);
  if (algorithms == 0 || load32(event + kAgileDigestCountOffset) != algorithms) return 0;
  const UINT8 *table = spec_id + kSpecIdDigestSizesOffset;
  const uint64_t room = room_after(event);
  uint64_t offset = kAgileDigestsOffset;
  for (uint32_t digest = 0; digest < algorithms; ++digest) {
    if (offset + sizeof(uint16_t) > room) return 0;
    const uint16_t id = load16(event + offset);
    uint32_t entry = 0;
    while (entry < algorithms && load16(table + entry * kSpecIdDigestSizeEntryBytes) != id) ++entry;
    if (entry == algorithms) return 0;
    offset += sizeof(uint16_t) + load16(table + entry * kSpecIdDigestSizeEntryBytes + sizeof(uint16_t));
  }
  if (offset + sizeof(uint32_t) > room) return 0;
  const uint32_t event_size = load32(event + offset);
  if (load32(event + 4) == 0 && event_size == 0) return 0;
  // An event that would run past the end of memory does not exist.
  const uint64_t length = offset + sizeof(uint32_t) + event_size;
  return length > room ? 0 : static_cast<uint32_t>(length);
}

// Total length of the final events that can be measured, from the first on.
uint32_t final_events_bytes(const UINT8 *spec_id) {
  const UINT8 *table = static_cast<const UINT8 *>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  const uint32_t count = load32(table + kFinalEventsCountOffset);  // the 64-bit count's low word
  const UINT8 *event = table + kFinalEventsFirstOffset;
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = agile_event_length(event, spec_id);
    if (length == 0) break;
    total += length;
    event += length;
  }
  return total;
}

}  // namespace

void save_tpm_event_log() {
  EFI_BOOT_SERVICES *bs = boot_services();
  void *interface = nullptr;
  if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return;
  EFI_TCG2_PROTOCOL *tcg2 = static_cast<EFI_TCG2_PROTOCOL *>(interface);

  UINT8 version = kTpmLogVersionAgile;
  EFI_PHYSICAL_ADDRESS first = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  BOOLEAN truncated = 0;
  if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last, &truncated) != EFI_SUCCESS ||
      first == 0) {
    version = kTpmLogVersion12;
    first = 0;
    last = 0;
    if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &first, &last, &truncated) != EFI_SUCCESS ||
        first == 0) {
      return;
    }
  }
  const UINT8 *log = to_pointer(first);
  const UINT8 *last_event = to_pointer(last);

  // Counted in 64 bits: a size that the block's header would wrap cannot be allocated.
  uint64_t size = 0;
  if (last != 0) {
    const uint32_t span = static_cast<uint32_t>(last) - static_cast<uint32_t>(first);
    if (version == kTpmLogVersion12) {
      size = static_cast<uint64_t>(span) + kPcrEventHeaderBytes + load32(last_event + kPcrEventSizeOffset);
    } else {
      size = static_cast<uint64_t>(span) + agile_event_length(last_event, log);
    }
  }

  void *block = nullptr;
  if (size + kTpmLogCopyExtraBytes >= kAddressLimit ||
      bs->AllocatePool(EfiLoaderData, static_cast<UINTN>(size + kTpmLogCopyExtraBytes), &block) != EFI_SUCCESS) {
    stub_error("Unable to allocate memory for event log\n");
    return;
  }

  const uint32_t final_events_size = version == kTpmLogVersionAgile ? final_events_bytes(log) : 0;

  // The header is packed: written as one copy rather than field by field, byte by byte.
  tpm_log_copy *copy = static_cast<tpm_log_copy *>(block);
  const tpm_log_copy header = {static_cast<UINT32>(size), final_events_size, version};
  memset(copy, 0, static_cast<size_t>(size + kTpmLogCopyExtraBytes));
  memcpy(copy, &header, sizeof header);
  memcpy(copy->log, log, static_cast<size_t>(size));

  if (bs->InstallConfigurationTable(&TPM_LOG_COPY_TABLE_GUID, copy) != EFI_SUCCESS) bs->FreePool(copy);
}
