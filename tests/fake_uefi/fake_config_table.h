// The fake firmware's configuration table: InstallConfigurationTable installs, replaces and removes
// entries as firmware does; tests may also put entries there directly, duplicates included, as a
// firmware that publishes its own tables would. The system table's NumberOfTableEntries and
// ConfigurationTable always describe the current entries.
#ifndef TOVRA_TESTS_FAKE_CONFIG_TABLE_H
#define TOVRA_TESTS_FAKE_CONFIG_TABLE_H

#include <cstddef>

#include "uefi/uefi.h"

namespace fake_uefi {

// Appends an entry without looking for one of the same GUID.
void add_config_table(const EFI_GUID &guid, void *table);
// The VendorTable of the first entry with this GUID, or null.
void *config_table(const EFI_GUID &guid);
// Number of entries with this GUID.
size_t config_table_count(const EFI_GUID &guid);
size_t config_table_entries();

}  // namespace fake_uefi

#endif
