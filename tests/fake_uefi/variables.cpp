// The fake firmware's variable store and GetVariable.
#include "fake_variables.h"

#include <cstring>

#include "fake_uefi.h"

namespace fake_uefi {
namespace {

// Keeps a list of variables identified by name and vendor GUID and answers GetVariable from it.
// Tests fill it with set_variable or fail_variable, both of which go through entry; each
// GetVariable call is logged with its arguments and outcome. reset_variables drops the variables
// and the log and puts the fake into the runtime table.
struct StoredVariable {
  std::u16string name;
  EFI_GUID vendor;
  std::vector<uint8_t> data;
  uint32_t attributes = kStoredAttributes;
  bool exists = false;
  EFI_STATUS failure = EFI_SUCCESS;
};

struct VariableState {
  std::vector<StoredVariable> store;
  std::vector<VariableRead> reads;
};

VariableState &variables() {
  static VariableState instance;
  return instance;
}

// Finds the variable or appends one with exists false. The reference lasts only until the next
// append, which may move the vector's elements.
StoredVariable &entry(std::u16string_view name, const EFI_GUID &vendor) {
  for (StoredVariable &variable : variables().store) {
    if (variable.name == name && guid_equal(variable.vendor, vendor)) return variable;
  }
  StoredVariable variable;
  variable.name = name;
  variable.vendor = vendor;
  variables().store.push_back(variable);
  return variables().store.back();
}

EFI_STATUS get_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *data_size,
                        VOID *data) {
  EFI_STATUS status;
  // An injected service failure comes before argument checks and lookup, so it hits whatever the
  // caller passed.
  if (take_failure(Service::GetVariable, &status)) return status;
  if (name == nullptr || vendor == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
  for (const StoredVariable &variable : variables().store) {
    if (variable.name != name || !guid_equal(variable.vendor, *vendor)) continue;
    // Checked before exists, so fail_variable also works for a name that was never set.
    if (variable.failure != EFI_SUCCESS) return variable.failure;
    if (!variable.exists) break;
    // Comes before the null check on data, so a size query with size 0 and null data learns that a
    // 4-byte variable needs 4.
    if (*data_size < variable.data.size()) {
      *data_size = variable.data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr) return EFI_INVALID_PARAMETER;
    if (!variable.data.empty()) std::memcpy(data, variable.data.data(), variable.data.size());
    *data_size = variable.data.size();
    if (attributes != nullptr) *attributes = variable.attributes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI fake_get_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes,
                                    UINTN *data_size, VOID *data) {
  // The size is captured before the call because get_variable overwrites *data_size; null
  // arguments are logged as empty values.
  VariableRead read{name ? std::u16string(name) : std::u16string(), vendor ? *vendor : EFI_GUID{},
                    data_size ? *data_size : 0, attributes != nullptr, EFI_SUCCESS};
  read.status = get_variable(name, vendor, attributes, data_size, data);
  variables().reads.push_back(read);
  return read.status;
}

void reset_variables() {
  variables() = VariableState{};
  runtime_table().GetVariable = fake_get_variable;
}

}  // namespace

FAKE_UEFI_EXTENSION(variables, reset_variables, nullptr);

void set_variable(std::u16string_view name, const EFI_GUID &vendor, const std::vector<uint8_t> &data,
                  uint32_t attributes) {
  StoredVariable &variable = entry(name, vendor);
  // A status set by fail_variable stays in force; storing data does not clear it.
  variable.data = data;
  variable.attributes = attributes;
  variable.exists = true;
}

void fail_variable(std::u16string_view name, const EFI_GUID &vendor, EFI_STATUS status) {
  // Passing EFI_SUCCESS lifts an earlier failure.
  entry(name, vendor).failure = status;
}

const std::vector<VariableRead> &variable_reads() { return variables().reads; }

std::vector<std::u16string> variable_names_read() {
  std::vector<std::u16string> names;
  for (const VariableRead &read : variables().reads) names.push_back(read.name);
  return names;
}

}  // namespace fake_uefi
