// SPDX-License-Identifier: MIT
//
// The system table's configuration table: GUID-tagged pointers that drivers
// add, replace and remove. The array moves when it grows, so the platform
// re-points the system table after every change.
#pragma once

#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

class ConfigurationTables {
public:
  enum class Change { None, Added, Replaced, Removed };

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a NULL Guid; EFI_NOT_FOUND when
  // removing (Table NULL) a GUID that is not present. Change tells the caller
  // what happened.
  EFI_STATUS Install(const EFI_GUID *Guid, VOID *Table, Change &What);

  // The table for Guid, or nullptr.
  VOID *Find(const EFI_GUID &Guid) const;

  EFI_CONFIGURATION_TABLE *Data() { return Entries.empty() ? nullptr : Entries.data(); }
  UINTN Count() const { return Entries.size(); }

private:
  std::vector<EFI_CONFIGURATION_TABLE> Entries;
};

} // namespace hostdxe
