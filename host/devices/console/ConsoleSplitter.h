// SPDX-License-Identifier: MIT
//
// The console splitter: a driver binding that takes every handle with a
// device path and simple text output or input, and keeps the device lists
// of the consoles it has found in ConOutDev and ErrOutDev (text output) and
// ConInDev (text input). The lists are volatile multi-instance device
// paths, rewritten whenever a console comes or goes, in the order the
// consoles were found; a list that becomes empty is deleted.
//
// It also makes the system table's consoles: ConOut and StdErr write to
// every text output it has taken, ConIn reads from every text input
// (SplitTextOutput.h, SplitTextInput.h). Each sits on a handle of its own
// without a device path, and the system table points at them (its CRC
// brought up to date) from the moment the splitter is built until it is
// destroyed, with or without devices behind them.
#pragma once

#include <map>
#include <vector>

#include "host/devices/console/SplitTextInput.h"
#include "host/devices/console/SplitTextOutput.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "uefi/SystemTable.h"

namespace hostdxe::console {

class ConsoleSplitter : public storage::HostDriverBinding {
public:
  // The variables are written through System's runtime services as they
  // are at the time of writing (the platform may plug its store in later).
  // Throws std::runtime_error when the consoles' handles cannot be made.
  explicit ConsoleSplitter(EFI_SYSTEM_TABLE *System);
  ~ConsoleSplitter() override;

protected:
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;

private:
  struct Console {
    storage::DevicePathBytes Path;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = nullptr;
  };
  void PublishSystemConsoles();
  void UpdateSystemTableCrc();
  bool Has(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  EFI_STATUS WriteLists();
  EFI_STATUS WriteList(const char16_t *Name, bool Output);

  EFI_SYSTEM_TABLE *St;
  SplitTextOutput ConOut{"ConOut"};
  SplitTextOutput StdErr{"StdErr"};
  SplitTextInput ConIn;
  EFI_HANDLE ConOutHandle = nullptr;
  EFI_HANDLE StdErrHandle = nullptr;
  EFI_HANDLE ConInHandle = nullptr;
  // In the order found, so that the lists keep the order of discovery.
  std::vector<std::pair<EFI_HANDLE, Console>> Consoles;
};

// The instances of a multi-instance device path joined into one: each but
// the last ends with an end-of-instance node, the last with the end node.
storage::DevicePathBytes JoinInstances(const std::vector<storage::DevicePathBytes> &Instances);

} // namespace hostdxe::console
