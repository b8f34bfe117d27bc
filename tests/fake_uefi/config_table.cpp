// The fake firmware's configuration table and InstallConfigurationTable.
#include "fake_config_table.h"

#include <vector>

#include "fake_uefi.h"

namespace fake_uefi {
namespace {

// Keeps the configuration table in one vector that the firmware service and the test helpers both
// edit. Each edit ends in publish(), which refreshes the count and pointer in the system table;
// without it the pointer could refer to storage the vector has given up.
std::vector<EFI_CONFIGURATION_TABLE> &entries() {
  static std::vector<EFI_CONFIGURATION_TABLE> list;
  return list;
}

// The array may move with every change, as it may in firmware: the system table follows it.
void publish() {
  EFI_SYSTEM_TABLE &st = system_table();
  st.NumberOfTableEntries = entries().size();
  // data() of an empty vector need not be null, so null is set explicitly.
  st.ConfigurationTable = entries().empty() ? nullptr : entries().data();
}

EFI_STATUS EFIAPI fake_install_configuration_table(const EFI_GUID *guid, VOID *table) {
  EFI_STATUS status;
  if (take_failure(Service::InstallConfigurationTable, &status)) return status;
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto &list = entries();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!guid_equal(it->VendorGuid, *guid)) continue;
    if (table == nullptr) {
      // Erasing invalidates the iterator, so the loop must not continue; only the first entry with
      // this GUID goes.
      list.erase(it);
    } else {
      it->VendorTable = table;
    }
    publish();
    return EFI_SUCCESS;
  }
  // A null table asks for removal, and no entry matched.
  if (table == nullptr) return EFI_NOT_FOUND;
  list.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  publish();
  return EFI_SUCCESS;
}

void reset_config_table() {
  entries().clear();
  publish();
  // Takes the place of the stub that build_tables() put in this slot.
  boot_table().InstallConfigurationTable = fake_install_configuration_table;
}

}  // namespace

FAKE_UEFI_EXTENSION(config_table, reset_config_table, nullptr);

void add_config_table(const EFI_GUID &guid, void *table) {
  entries().push_back(EFI_CONFIGURATION_TABLE{guid, table});
  publish();
}

void *config_table(const EFI_GUID &guid) {
  for (const EFI_CONFIGURATION_TABLE &entry : entries()) {
    if (guid_equal(entry.VendorGuid, guid)) return entry.VendorTable;
  }
  return nullptr;
}

size_t config_table_count(const EFI_GUID &guid) {
  size_t count = 0;
  for (const EFI_CONFIGURATION_TABLE &entry : entries()) count += guid_equal(entry.VendorGuid, guid) ? 1 : 0;
  return count;
}

size_t config_table_entries() { return entries().size(); }

}  // namespace fake_uefi
