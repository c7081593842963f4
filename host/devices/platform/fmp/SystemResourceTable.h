// SPDX-License-Identifier: MIT
//
// The platform's system resource table (ESRT): at every ReadyToBoot it is
// built anew from the firmware management instances, one entry for each
// image type (the first instance in handle order that has it, the one
// capsule processing gives its capsules to), and installed as a
// configuration table in boot-services data, so that an OS updater sees
// every updatable firmware of the machine with its version and the result
// of the last attempt to update it. The images of the machine's instances
// are its own firmware: each entry is of the system-firmware type. The
// last attempt is the capsule processing's result for the image type in this
// boot when there was one (it hands the payloads to SetImage, which the boot
// flow may have replaced, so only it knows), else the descriptor's. An
// entry's capsule flags are 0: the flags of bits 16 to 31 (kept across the
// reset, reset at once) are the updater's to set, and the platform uses
// none of bits 0 to 15.
#pragma once

#include <utility>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Status.h"
#include "uefi/SystemResourceTable.h"

namespace hostdxe {
class Trace;
} // namespace hostdxe

namespace hostdxe::platform {

class SystemResourceTable {
public:
  // Registers for ReadyToBoot; throws std::runtime_error when it cannot.
  SystemResourceTable(EFI_BOOT_SERVICES *BootServices, Trace &Events);
  ~SystemResourceTable();
  SystemResourceTable(const SystemResourceTable &) = delete;
  SystemResourceTable &operator=(const SystemResourceTable &) = delete;

  // Builds the table from the instances there are now and installs it.
  void Publish();
  // Whether the table last published lists Class.
  bool Lists(const EFI_GUID &Class) const;
  // The result of this boot's attempt to update Class (SetImage's status);
  // the table shows it from the next time it is published.
  void RecordAttempt(const EFI_GUID &Class, EFI_STATUS Status);

private:
  static VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);

  EFI_BOOT_SERVICES *Bs;
  Trace &Events;
  EFI_EVENT ReadyToBoot = nullptr;
  VOID *Table = nullptr;
  std::vector<EFI_SYSTEM_RESOURCE_ENTRY> Entries;
  std::vector<std::pair<EFI_GUID, UINT32>> Attempts;
};

} // namespace hostdxe::platform
