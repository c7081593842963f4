// SPDX-License-Identifier: MIT
#include "host/devices/usb/UsbIoInterface.h"

#include <algorithm>
#include <cstring>

namespace hostdxe::usb {

namespace {

// Presents an attached drive as a USB mass-storage device through a USB I/O protocol table. The
// constructor fills fixed device, configuration, interface and endpoint descriptors, then a shim
// that pairs the table with a pointer back to the object. The static protocol functions recover
// the object from their This argument through Self, so it must stay at its address while the
// protocol is in use. Descriptors can be read through the direct getters or a control request;
// bulk, interrupt and isochronous transfers are answered with EFI_UNSUPPORTED.
constexpr std::uint8_t GetDescriptorRequest = 0x06;
constexpr std::uint8_t DeviceToHostStandardDevice = 0x80;
constexpr std::uint8_t ManufacturerIndex = 1;
constexpr std::uint8_t ProductIndex = 2;
constexpr std::uint8_t SerialIndex = 3;
constexpr std::uint8_t ScsiTransparentSubClass = 0x06;
constexpr std::uint8_t BulkOnlyProtocol = 0x50;
// The transfer type in an endpoint's attributes; it has nothing to do with the endpoint address
// 0x02 used in the constructor.
constexpr std::uint8_t BulkEndpoint = 0x02;

// Copies the bytes of Value as they lie in memory, so Record must be a plain struct without
// padding, laid out as on the bus.
template <typename Record> std::basic_string<std::uint8_t> BytesOf(const Record &Value) {
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(&Value);
  return {Bytes, Bytes + sizeof(Record)};
}

} // namespace

UsbIoInterface::UsbIoInterface(const storage::AttachedDrive &Drive, EFI_BOOT_SERVICES *BootServices)
    : Device(Drive), Bs(BootServices) {
  // Values are given by position and must follow the struct's field order. The three zeros leave
  // class, subclass and protocol to the interface descriptor. A drive without a serial gets string
  // index 0, which means no string and agrees with StringFor, which has none to give either.
  DeviceDescriptor = {sizeof(EFI_USB_DEVICE_DESCRIPTOR),
                      USB_DESC_TYPE_DEVICE,
                      0x0200,
                      0,
                      0,
                      0,
                      64,
                      Drive.UsbVendorId,
                      Drive.UsbProductId,
                      0x0100,
                      ManufacturerIndex,
                      ProductIndex,
                      static_cast<UINT8>(Drive.Serial.empty() ? 0 : SerialIndex),
                      1};
  // With packed descriptors this is 9 + 9 + 2 * 7 = 32 bytes. It must equal what Descriptor
  // returns for the configuration type, since a host uses it to size its full read.
  std::uint16_t Total = sizeof(EFI_USB_CONFIG_DESCRIPTOR) + sizeof(EFI_USB_INTERFACE_DESCRIPTOR) +
                        2 * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR);
  // One interface, configuration value 1, no name string. The last value counts units of 2 mA, so
  // 50 declares 100 mA.
  ConfigDescriptor = {
      sizeof(EFI_USB_CONFIG_DESCRIPTOR), USB_DESC_TYPE_CONFIG, Total, 1, 1, 0, 0x80, 50};
  // The 2 is the endpoint count. GetEndpointDescriptor uses it as its bound, so it must not exceed
  // the entries filled in Endpoints.
  InterfaceDescriptor = {sizeof(EFI_USB_INTERFACE_DESCRIPTOR),
                         USB_DESC_TYPE_INTERFACE,
                         0,
                         0,
                         2,
                         USB_CLASS_MASS_STORAGE,
                         ScsiTransparentSubClass,
                         BulkOnlyProtocol,
                         0};
  // Bit 7 of an endpoint address marks the IN direction: 0x81 is endpoint 1 towards the host.
  Endpoints[0] = {
      sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x81, BulkEndpoint, 512, 0};
  // Bit 7 is clear, so this is endpoint 2, from the host to the device.
  Endpoints[1] = {
      sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x02, BulkEndpoint, 512, 0};
  Shim.Owner = this;
  // The order must match the protocol struct. BulkTransfer and SyncInterruptTransfer share one
  // signature, so the compiler would not notice if they were swapped.
  Shim.Protocol = {ControlTransfer,
                   BulkTransfer,
                   AsyncInterruptTransfer,
                   SyncInterruptTransfer,
                   IsochronousTransfer,
                   AsyncIsochronousTransfer,
                   GetDeviceDescriptor,
                   GetConfigDescriptor,
                   GetInterfaceDescriptor,
                   GetEndpointDescriptor,
                   GetStringDescriptor,
                   GetSupportedLanguages,
                   PortReset};
}

// The cast relies on Protocol being at the very start of the shim. Only null is caught; any other
// pointer must be one taken from a UsbIoShim.
UsbIoInterface *UsbIoInterface::Self(EFI_USB_IO_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<UsbIoShim *>(This)->Owner;
}

// Shared by the control request and GetStringDescriptor, so both know the same indexes. nullptr
// means there is no such string; an empty serial counts as missing, while an empty manufacturer or
// model is still returned.
const std::string *UsbIoInterface::StringFor(std::uint8_t Index) const {
  switch (Index) {
  case ManufacturerIndex:
    return &Device.Manufacturer;
  case ProductIndex:
    return &Device.Model;
  case SerialIndex:
    return Device.Serial.empty() ? nullptr : &Device.Serial;
  default:
    return nullptr;
  }
}

// An empty result means the device has no such descriptor, which ControlTransfer turns into a
// stall. Index and Language matter for strings alone.
std::basic_string<std::uint8_t> UsbIoInterface::Descriptor(std::uint8_t Type, std::uint8_t Index,
                                                           std::uint16_t Language) const {
  switch (Type) {
  case USB_DESC_TYPE_DEVICE:
    return BytesOf(DeviceDescriptor);
  case USB_DESC_TYPE_CONFIG:
    // The configuration is returned with its interface and endpoints.
    return BytesOf(ConfigDescriptor) + BytesOf(InterfaceDescriptor) + BytesOf(Endpoints[0]) +
           BytesOf(Endpoints[1]);
  case USB_DESC_TYPE_STRING: {
    if (Index == 0) {
      // String index 0 is the list of languages: a 4-byte descriptor with the single id 0x0409,
      // low byte first. Language is not checked here, as a host reads this list to learn which id
      // to ask for.
      return {4, USB_DESC_TYPE_STRING, 0x09, 0x04};
    }
    const std::string *Text = StringFor(Index);
    if (Text == nullptr || Language != USB_US_LANG_ID) {
      return {};
    }
    // The length must fit one byte: 126 characters give 2 + 2 * 126 = 254, while 127 would give
    // 256 and wrap to 0. Longer text is cut.
    std::size_t Chars = std::min<std::size_t>(Text->size(), 126);
    std::basic_string<std::uint8_t> Bytes{static_cast<std::uint8_t>(2 + 2 * Chars),
                                          USB_DESC_TYPE_STRING};
    // Each byte becomes a UTF-16 unit, low byte first with a zero high byte. "AB1" thus yields 2 +
    // 2 * 3 = 8 bytes.
    for (std::size_t Char = 0; Char < Chars; Char++) {
      Bytes.push_back(static_cast<std::uint8_t>((*Text)[Char]));
      Bytes.push_back(0);
    }
    return Bytes;
  }
  default:
    return {};
  }
}

// Answers standard descriptor reads from the device and stalls other requests that move data.
// Invalid arguments return before *Status is written; on the other paths it is set.
EFI_STATUS EFIAPI UsbIoInterface::ControlTransfer(EFI_USB_IO_PROTOCOL *This,
                                                  EFI_USB_DEVICE_REQUEST *Request,
                                                  EFI_USB_DATA_DIRECTION Direction, UINT32,
                                                  VOID *Data, UINTN DataLength, UINT32 *Status) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || Request == nullptr || Status == nullptr ||
      (Direction != EfiUsbNoData && DataLength != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Status = EFI_USB_NOERROR;
  if (Direction == EfiUsbNoData) {
    // Configuration and feature requests carry no data and always succeed.
    return EFI_SUCCESS;
  }
  if (Request->RequestType != DeviceToHostStandardDevice ||
      Request->Request != GetDescriptorRequest || Direction != EfiUsbDataIn) {
    *Status = EFI_USB_ERR_STALL;
    return EFI_DEVICE_ERROR;
  }
  // Value holds the descriptor type in its high byte and the index in its low byte: 0x0302 asks
  // for string 2, the product. For strings, the request's Index field carries the language id.
  auto Bytes = Item->Descriptor(static_cast<std::uint8_t>(Request->Value >> 8),
                                static_cast<std::uint8_t>(Request->Value), Request->Index);
  if (Bytes.empty()) {
    *Status = EFI_USB_ERR_STALL;
    return EFI_DEVICE_ERROR;
  }
  // The smallest of the three sizes wins, so a short read is not an error. A host can ask for the
  // first 9 bytes of the configuration, find the total of 32 there and then read it all.
  std::memcpy(Data, Bytes.data(),
              std::min<std::size_t>({Bytes.size(), DataLength, Request->Length}));
  return EFI_SUCCESS;
}

// Valid calls fail with a system error in *Status, and *DataLength is left as passed in, so it
// does not show that nothing was moved.
EFI_STATUS EFIAPI UsbIoInterface::BulkTransfer(EFI_USB_IO_PROTOCOL *This, UINT8, VOID *,
                                               UINTN *DataLength, UINTN, UINT32 *Status) {
  if (Self(This) == nullptr || DataLength == nullptr || Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Status = EFI_USB_ERR_SYSTEM;
  return EFI_UNSUPPORTED;
}

// Just This is checked here and in the next three functions; the other arguments are ignored
// because nothing is transferred.
EFI_STATUS EFIAPI UsbIoInterface::AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8, BOOLEAN,
                                                         UINTN, UINTN,
                                                         EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return Self(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbIoInterface::SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8, VOID *,
                                                        UINTN *, UINTN, UINT32 *) {
  return Self(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbIoInterface::IsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8, VOID *,
                                                      UINTN, UINT32 *) {
  return Self(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbIoInterface::AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8, VOID *,
                                                           UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                                           VOID *) {
  return Self(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbIoInterface::GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                      EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = Item->DeviceDescriptor;
  return EFI_SUCCESS;
}

// Returns the configuration descriptor alone, although its total length also counts the interface
// and endpoints. The control request is the way to get them all in one block.
EFI_STATUS EFIAPI UsbIoInterface::GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                      EFI_USB_CONFIG_DESCRIPTOR *Descriptor) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = Item->ConfigDescriptor;
  return EFI_SUCCESS;
}

// UsbMassStorageDriver reads the interface class through this call to decide whether it can bind
// to the handle.
EFI_STATUS EFIAPI UsbIoInterface::GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                         EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = Item->InterfaceDescriptor;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbIoInterface::GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index,
                                                        EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Index is zero-based and not an endpoint address: 0 gives 0x81, 1 gives 0x02, and from 2 on
  // nothing is found.
  if (Index >= Item->InterfaceDescriptor.NumEndpoints) {
    return EFI_NOT_FOUND;
  }
  *Descriptor = Item->Endpoints[Index];
  return EFI_SUCCESS;
}

// Unlike the string from a control request, this one has no descriptor header, ends in a null and
// is not cut at 126 characters. Index 0 is not found here; GetSupportedLanguages gives the
// languages instead.
EFI_STATUS EFIAPI UsbIoInterface::GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language,
                                                      UINT8 Index, CHAR16 **String) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::string *Text = Item->StringFor(Index);
  if (Text == nullptr || Language != USB_US_LANG_ID) {
    return EFI_NOT_FOUND;
  }
  // The string is returned in pool memory that the caller frees.
  VOID *Buffer = nullptr;
  // One extra unit holds the terminator, so "AB1" takes 4 * 2 = 8 bytes. On failure *String is
  // left untouched.
  if (EFI_ERROR(Item->Bs->AllocatePool(EfiBootServicesData, (Text->size() + 1) * sizeof(CHAR16),
                                       &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Chars = static_cast<CHAR16 *>(Buffer);
  for (std::size_t Position = 0; Position < Text->size(); Position++) {
    // Going through unsigned char avoids sign extension: the byte 0xE9 becomes 0x00E9, where a
    // signed char would give 0xFFE9.
    Chars[Position] = static_cast<unsigned char>((*Text)[Position]);
  }
  Chars[Text->size()] = 0;
  *String = Chars;
  return EFI_SUCCESS;
}

// The table stays owned by the interface and, unlike a string from GetStringDescriptor, must not
// be freed by the caller. TableSize is in bytes, not entries.
EFI_STATUS EFIAPI UsbIoInterface::GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table,
                                                        UINT16 *TableSize) {
  UsbIoInterface *Item = Self(This);
  if (Item == nullptr || Table == nullptr || TableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = Item->Languages;
  *TableSize = sizeof(Item->Languages);
  return EFI_SUCCESS;
}

// Succeeds for a non-null This without changing any state, so the descriptors read the same after
// a reset.
EFI_STATUS EFIAPI UsbIoInterface::PortReset(EFI_USB_IO_PROTOCOL *This) {
  return Self(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

} // namespace hostdxe::usb
