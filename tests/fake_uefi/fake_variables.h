// The fake firmware's variables: GetVariable over a store of named variables with their bytes and
// attributes. A variable may also be made unreadable with any status, whether it exists or not.
// Every read is recorded, so a test can tell which variables the code under test looked at.
#ifndef TOVRA_TESTS_FAKE_VARIABLES_H
#define TOVRA_TESTS_FAKE_VARIABLES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/uefi.h"

namespace fake_uefi {

inline constexpr uint32_t kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr uint32_t kStoredAttributes = kVolatileAttributes | EFI_VARIABLE_NON_VOLATILE;

// Creates or replaces a variable.
void set_variable(std::u16string_view name, const EFI_GUID &vendor, const std::vector<uint8_t> &data,
                  uint32_t attributes = kStoredAttributes);
// Every GetVariable of this variable fails with `status`.
void fail_variable(std::u16string_view name, const EFI_GUID &vendor, EFI_STATUS status);

struct VariableRead {
  std::u16string name;
  EFI_GUID vendor;
  UINTN data_size;        // DataSize offered
  bool wants_attributes;  // Attributes not null
  EFI_STATUS status;
};
const std::vector<VariableRead> &variable_reads();
// The names read, in order.
std::vector<std::u16string> variable_names_read();

}  // namespace fake_uefi

#endif
