// SPDX-License-Identifier: MIT
//
// The video driver for display controllers (PCI base class 03h). Start
// makes one child per video output, the controller's path plus
// AcpiAdr(output), with graphics and text output on it. It honours the
// remaining device path as a driver of a real display does: none starts the
// default output (the first listed), an end node starts the controller
// without any output, and an AcpiAdr node starts exactly that output (or
// fails with EFI_UNSUPPORTED when the display has no such output). A
// controller already started accepts a further connection for an output it
// has not made yet.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "host/devices/console/ConsoleDescription.h"
#include "host/devices/console/GraphicsOutput.h"
#include "host/devices/console/TextOutput.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageDevicePaths.h"

namespace hostdxe::console {

class VideoDriver : public storage::HostDriverBinding {
public:
  // A display controller that Displays does not list gets the defaults of
  // DisplayDescription.
  VideoDriver(EFI_BOOT_SERVICES *BootServices, std::vector<DisplayDescription> Displays);

  // The text written to an output's console, for tests; nullptr when the
  // output has not been started.
  const TextOutput *OutputText(EFI_HANDLE Controller, UINT32 Adr) const;
  const GraphicsOutput *OutputGraphics(EFI_HANDLE Controller, UINT32 Adr) const;
  // The display a person looks at: the first video output started that is
  // still there; nullptr when none is.
  const GraphicsOutput *PrimaryOutput() const;

protected:
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;
  const char16_t *DriverName() const override { return u"Video Driver"; }
  std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                               EFI_HANDLE Child) const override;

private:
  struct OutputChild {
    EFI_HANDLE Handle = nullptr;
    UINT32 Adr = 0;
    storage::DevicePathBytes Path;
    std::unique_ptr<GraphicsOutput> Graphics;
    std::unique_ptr<TextOutput> Text;
  };
  struct Bound {
    DisplayDescription Display;
    storage::DevicePathBytes Path;
    std::vector<std::unique_ptr<OutputChild>> Outputs;
  };
  // Which output a remaining path asks for: none (end node), the default
  // (no path), one _ADR, or something this driver does not make.
  struct OutputRequest {
    bool Valid = true;
    bool None = false;
    bool Default = false;
    UINT32 Adr = 0;
  };
  static OutputRequest ReadRequest(const EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static bool HasOutput(const DisplayDescription &Display, UINT32 Adr);
  static const OutputChild *FindOutput(const Bound &Entry, UINT32 Adr);
  EFI_STATUS Bind(EFI_HANDLE Controller);
  EFI_STATUS AddOutput(EFI_HANDLE Controller, Bound &Entry, UINT32 Adr);
  EFI_STATUS RemoveOutput(EFI_HANDLE Controller, Bound &Entry, EFI_HANDLE Child);

  std::vector<DisplayDescription> Displays;
  std::map<EFI_HANDLE, Bound> Controllers;
  // The outputs in the order they were started.
  std::vector<const OutputChild *> Started;
};

} // namespace hostdxe::console
