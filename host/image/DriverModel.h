// SPDX-License-Identifier: MIT
//
// ConnectController and DisconnectController of the boot-services table.
// Which drivers manage a controller, and which children they made, is read
// from the open-protocol records of the handle database (BY_DRIVER and
// BY_CHILD_CONTROLLER opens), so the driver model holds no state of its own
// and sees exactly what the drivers recorded.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/DriverModel.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "uefi/Uefi.h"

namespace hostdxe {

class HostDriverModel : public DriverModel {
public:
  // Serves the platform's driver-model slots from now on.
  explicit HostDriverModel(Platform &Owner);
  // Gives the platform its built-in (unsupported) driver model back.
  ~HostDriverModel() override;
  HostDriverModel(const HostDriverModel &) = delete;
  HostDriverModel &operator=(const HostDriverModel &) = delete;

  // Connections, refusals and disconnections are recorded here.
  void SetTrace(Trace *Log) { TraceLog = Log; }

  // Before any driver is asked, Security2 FileAuthentication is called with
  // the controller's device path and no image; an error refuses the whole
  // connection. Drivers are tried in the UEFI order: the DriverImageHandle
  // list, then every driver binding by descending Version. After each Start
  // the search begins again with the drivers not yet tried; with a
  // RemainingDevicePath the first driver that starts ends it. Recursive
  // connects the children afterwards (also when no new driver started).
  // Returns EFI_SUCCESS when a driver started; EFI_NOT_FOUND when none did;
  // EFI_INVALID_PARAMETER for an invalid handle or remaining path; or the
  // error the security protocol gave for the controller's path.
  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                               BOOLEAN Recursive) override;
  // Stops one driver (DriverImageHandle) or all drivers of the controller,
  // for one child (ChildHandle) or all of them; a driver is stopped on the
  // controller itself once none of its children is left.
  // Returns EFI_SUCCESS (also when no driver manages the controller);
  // EFI_INVALID_PARAMETER for an invalid handle; EFI_DEVICE_ERROR when a
  // driver's Stop failed.
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                  EFI_HANDLE ChildHandle) override;

private:
  EFI_STATUS ConnectSingle(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  EFI_STATUS CheckDevicePolicy(EFI_HANDLE ControllerHandle);
  void Trace(std::string_view Kind, nlohmann::json Data);

  Platform &Host;
  EFI_SYSTEM_TABLE *System;
  hostdxe::Trace *TraceLog = nullptr;
};

// Handle-database queries through the boot-services table.
bool IsValidHandle(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle);
// Children that agents (all, or only Agent) opened BY_CHILD_CONTROLLER on
// the controller's protocols, each once, in the order found.
std::vector<EFI_HANDLE> ChildrenOf(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Controller,
                                   EFI_HANDLE Agent = nullptr);
// Agents that opened a protocol of the controller BY_DRIVER.
std::vector<EFI_HANDLE> DriversManaging(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Controller);
// Closes every protocol that Agent holds open on any handle.
void CloseProtocolsOpenedBy(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Agent);

} // namespace hostdxe
