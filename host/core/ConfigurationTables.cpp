// SPDX-License-Identifier: MIT
#include "host/core/ConfigurationTables.h"

#include <algorithm>

namespace hostdxe {

// Keeps a list of GUID and pointer pairs in which a GUID appears once, because Install searches
// before it appends. A null Table asks for removal, and What stays None on each failing return.
EFI_STATUS ConfigurationTables::Install(const EFI_GUID *Guid, VOID *Table, Change &What) {
  What = Change::None;
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = std::find_if(Entries.begin(), Entries.end(),
                            [&](const auto &Entry) { return Entry.VendorGuid == *Guid; });
  if (Found != Entries.end()) {
    if (Table == nullptr) {
      // Later entries move down to close the gap, so the array stays contiguous and in order.
      Entries.erase(Found);
      What = Change::Removed;
    } else {
      Found->VendorTable = Table;
      What = Change::Replaced;
    }
    return EFI_SUCCESS;
  }
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  Entries.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  What = Change::Added;
  return EFI_SUCCESS;
}

VOID *ConfigurationTables::Find(const EFI_GUID &Guid) const {
  for (const auto &Entry : Entries) {
    if (Entry.VendorGuid == Guid) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

} // namespace hostdxe
