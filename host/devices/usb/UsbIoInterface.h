// SPDX-License-Identifier: MIT
//
// EFI_USB_IO_PROTOCOL of a USB mass-storage device: the device descriptor
// (vendor and product id, string indexes 1 manufacturer, 2 product and 3
// serial number when the device has one), one configuration with one
// bulk-only SCSI interface and its two bulk endpoints, and the strings in
// US English (0409h). Control transfers answer GET_DESCRIPTOR; the bulk
// pipes are not modelled, since the mass-storage driver reaches the medium
// through the host directly.
#pragma once

#include <string>

#include "host/devices/storage/StorageControllers.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/UsbIo.h"
#include "uefi/Status.h"

namespace hostdxe::usb {

class UsbIoInterface {
public:
  // BootServices allocates the strings that GetStringDescriptor returns.
  UsbIoInterface(const storage::AttachedDrive &Drive, EFI_BOOT_SERVICES *BootServices);
  UsbIoInterface(const UsbIoInterface &) = delete;
  UsbIoInterface &operator=(const UsbIoInterface &) = delete;
  EFI_USB_IO_PROTOCOL *Protocol() { return &Shim.Protocol; }
  const storage::AttachedDrive &Drive() const { return Device; }

private:
  struct UsbIoShim {
    EFI_USB_IO_PROTOCOL Protocol;
    UsbIoInterface *Owner;
  };
  static UsbIoInterface *Self(EFI_USB_IO_PROTOCOL *This);
  // The descriptor bytes of a GET_DESCRIPTOR request; empty when there is none.
  std::basic_string<std::uint8_t> Descriptor(std::uint8_t Type, std::uint8_t Index,
                                             std::uint16_t Language) const;
  const std::string *StringFor(std::uint8_t Index) const;

  static EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *This,
                                           EFI_USB_DEVICE_REQUEST *Request,
                                           EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
                                           VOID *Data, UINTN DataLength, UINT32 *Status);
  static EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data,
                                        UINTN *DataLength, UINTN Timeout, UINT32 *Status);
  static EFI_STATUS EFIAPI AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint,
                                                  BOOLEAN IsNewTransfer, UINTN PollingInterval,
                                                  UINTN DataLength,
                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK Callback,
                                                  VOID *Context);
  static EFI_STATUS EFIAPI SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint,
                                                 VOID *Data, UINTN *DataLength, UINTN Timeout,
                                                 UINT32 *Status);
  static EFI_STATUS EFIAPI IsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint,
                                               VOID *Data, UINTN DataLength, UINT32 *Status);
  static EFI_STATUS EFIAPI AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint,
                                                    VOID *Data, UINTN DataLength,
                                                    EFI_ASYNC_USB_TRANSFER_CALLBACK Callback,
                                                    VOID *Context);
  static EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                               EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This,
                                               EFI_USB_CONFIG_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                  EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index,
                                                 EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language,
                                               UINT8 Index, CHAR16 **String);
  static EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table,
                                                 UINT16 *TableSize);
  static EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This);

  storage::AttachedDrive Device;
  EFI_BOOT_SERVICES *Bs;
  EFI_USB_DEVICE_DESCRIPTOR DeviceDescriptor{};
  EFI_USB_CONFIG_DESCRIPTOR ConfigDescriptor{};
  EFI_USB_INTERFACE_DESCRIPTOR InterfaceDescriptor{};
  EFI_USB_ENDPOINT_DESCRIPTOR Endpoints[2]{};
  UINT16 Languages[1] = {USB_US_LANG_ID};
  UsbIoShim Shim{};
};

} // namespace hostdxe::usb
