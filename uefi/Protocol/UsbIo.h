// SPDX-License-Identifier: MIT
//
// EFI_USB_IO_PROTOCOL: one USB interface of a device, with the standard
// descriptors as the device reports them (packed, little-endian).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Describes how a driver talks to one USB interface: wire-format descriptors, codes to interpret
// them, and a table of transfer and query functions. A driver typically reads the interface
// descriptor to recognise its device, walks the endpoint descriptors to find the addresses it
// needs, and passes those addresses to the transfer functions. Transfers report in two ways,
// through the returned EFI_STATUS and through a separate word of EFI_USB_ERR_ bits. The
// asynchronous ones deliver that word to a callback instead. The descriptor structures must match
// the bytes on the bus and the function table must match the firmware's layout, which the
// assertions check.
#define EFI_USB_IO_PROTOCOL_GUID                                                                   \
  EFI_GUID_VALUE(0x2B2F68D6, 0x0CD2, 0x44CF, 0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75)

#pragma pack(push, 1)

// The 8-byte setup packet of a control transfer. Reading the device descriptor, for example, uses
// RequestType 0x80, Request 6, Value 0x0100 and Length 18.
struct EFI_USB_DEVICE_REQUEST {
  // Bit 7 gives the direction of the data stage (set for device to host) and must agree with the
  // Direction argument passed to UsbControlTransfer.
  UINT8 RequestType;
  UINT8 Request;
  // For a descriptor request the high byte is the descriptor type and the low byte its index, so
  // string 2 is 0x0302.
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};

struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal: 0x0210 means USB 2.10. BcdDevice uses the same coding.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string numbers, not text. Zero means the device has no such
  // string; otherwise pass the number as StringID to UsbGetStringDescriptor.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};

struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Length of the whole configuration set, with its interface and endpoint descriptors, so it is
  // normally larger than this 9-byte structure. Do not use it as the size of a buffer that holds
  // only the structure.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  // The value that selects this configuration in a set-configuration request. The similarly named
  // Configuration below is a string number.
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  // Counted in units of 2 mA up to high speed, so 50 means 100 mA; SuperSpeed devices count in
  // units of 8 mA.
  UINT8 MaxPower;
};

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  // Excludes the default control endpoint 0, so zero is valid for an interface that uses control
  // transfers only.
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  // Another string number; the interface's own number is InterfaceNumber.
  UINT8 Interface;
};

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is the direction and the low four bits are the number: 0x81 is endpoint 1 IN, 0x01 is
  // endpoint 1 OUT. The DeviceEndpoint arguments take this full form.
  UINT8 EndpointAddress;
  // The low two bits select the transfer type: 0 control, 1 isochronous, 2 bulk, 3 interrupt. Mask
  // them before comparing, since isochronous endpoints use higher bits as well.
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};

#pragma pack(pop)

static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8, "USB device request");
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18 &&
                  OFFSET_OF(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8 &&
                  OFFSET_OF(EFI_USB_DEVICE_DESCRIPTOR, StrSerialNumber) == 16,
              "USB device descriptor");
// Packing matters here: the UINT16 member would otherwise round the size up to 10, and the
// endpoint descriptor from 7 to 8, breaking a walk through consecutive descriptors.
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9, "USB configuration descriptor");
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9, "USB interface descriptor");
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7, "USB endpoint descriptor");

// Descriptor types and the interface classes the drivers name.
#define USB_DESC_TYPE_DEVICE    0x01
#define USB_DESC_TYPE_CONFIG    0x02
#define USB_DESC_TYPE_STRING    0x03
#define USB_DESC_TYPE_INTERFACE 0x04
#define USB_DESC_TYPE_ENDPOINT  0x05

// Compare these with InterfaceClass. Many devices leave DeviceClass at zero and declare the class
// per interface.
#define USB_CLASS_AUDIO        0x01
#define USB_CLASS_CDCCONTROL   0x02
#define USB_CLASS_HID          0x03
#define USB_CLASS_IMAGE        0x06
#define USB_CLASS_PRINTER      0x07
#define USB_CLASS_MASS_STORAGE 0x08
#define USB_CLASS_HUB          0x09
#define USB_CLASS_CDCDATA      0x0A
#define USB_CLASS_SMART_CARD   0x0B
#define USB_CLASS_VIDEO        0x0E
#define USB_CLASS_DIAGNOSTIC   0xDC
#define USB_CLASS_WIRELESS     0xE0
#define USB_CLASS_RESERVE      0xFE

// English (United States), the language id of string descriptors.
#define USB_US_LANG_ID 0x0409

enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn = 0, EfiUsbDataOut, EfiUsbNoData };

// Transfer result bits.
#define EFI_USB_NOERROR        0x00
// Errors are separate bits and several may be set at once, so test them with &. EFI_USB_NOERROR is
// zero and can only be tested by equality.
#define EFI_USB_ERR_NOTEXECUTE 0x01
#define EFI_USB_ERR_STALL      0x02
#define EFI_USB_ERR_BUFFER     0x04
#define EFI_USB_ERR_BABBLE     0x08
#define EFI_USB_ERR_NAK        0x10
#define EFI_USB_ERR_CRC        0x20
#define EFI_USB_ERR_TIMEOUT    0x40
#define EFI_USB_ERR_BITSTUFF   0x80
// Lies above the low byte, so storing a result in a UINT8 would lose it and look like success.
#define EFI_USB_ERR_SYSTEM     0x100

// Context is the pointer given when the transfer was submitted. Check Status before using Data,
// because the callback also reports failed transfers.
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(IN VOID *Data, IN UINTN DataLength,
                                                            IN VOID *Context, IN UINT32 Status);

struct EFI_USB_IO_PROTOCOL;

// DataLength is passed by value, so the count actually moved is not returned, unlike bulk and
// synchronous interrupt transfers.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(
    IN EFI_USB_IO_PROTOCOL *This, IN EFI_USB_DEVICE_REQUEST *Request,
    IN EFI_USB_DATA_DIRECTION Direction, IN UINT32 Timeout, IN OUT VOID *Data OPTIONAL,
    IN UINTN DataLength OPTIONAL, OUT UINT32 *Status);
// DataLength holds the buffer size on entry and the number of bytes transferred on return, so
// reset it before reusing the variable in a loop.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_BULK_TRANSFER)(IN EFI_USB_IO_PROTOCOL *This,
                                                     IN UINT8 DeviceEndpoint, IN OUT VOID *Data,
                                                     IN OUT UINTN *DataLength, IN UINTN Timeout,
                                                     OUT UINT32 *Status);
// IsNewTransfer TRUE starts periodic polling and FALSE cancels it, which is why the interval,
// length, callback and context are optional.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(
    IN EFI_USB_IO_PROTOCOL *This, IN UINT8 DeviceEndpoint, IN BOOLEAN IsNewTransfer,
    IN UINTN PollingInterval OPTIONAL, IN UINTN DataLength OPTIONAL,
    IN EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack OPTIONAL, IN VOID *Context OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(
    IN EFI_USB_IO_PROTOCOL *This, IN UINT8 DeviceEndpoint, IN OUT VOID *Data,
    IN OUT UINTN *DataLength, IN UINTN Timeout, OUT UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(IN EFI_USB_IO_PROTOCOL *This,
                                                            IN UINT8 DeviceEndpoint,
                                                            IN OUT VOID *Data, IN UINTN DataLength,
                                                            OUT UINT32 *Status);
// Returns before the data has moved, so Data and Context must stay valid until the callback has
// run.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(
    IN EFI_USB_IO_PROTOCOL *This, IN UINT8 DeviceEndpoint, IN OUT VOID *Data, IN UINTN DataLength,
    IN EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, IN VOID *Context OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(
    IN EFI_USB_IO_PROTOCOL *This, OUT EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(
    IN EFI_USB_IO_PROTOCOL *This, OUT EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(
    IN EFI_USB_IO_PROTOCOL *This, OUT EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex counts from 0 to NumEndpoints - 1; it is not an endpoint address.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(
    IN EFI_USB_IO_PROTOCOL *This, IN UINT8 EndpointIndex,
    OUT EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
// String is a pool buffer the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(IN EFI_USB_IO_PROTOCOL *This,
                                                             IN UINT16 LangID, IN UINT8 StringID,
                                                             OUT CHAR16 **String);
// TableSize is in bytes, so the table holds TableSize / 2 language ids.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGE)(IN EFI_USB_IO_PROTOCOL *This,
                                                              OUT UINT16 **LangIDTable,
                                                              OUT UINT16 *TableSize);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(IN EFI_USB_IO_PROTOCOL *This);

struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
// Thirteen 8-byte pointers, 104 bytes. It catches a missing or extra member and a 32-bit build,
// but not two members swapped.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * 8, "USB I/O layout");
