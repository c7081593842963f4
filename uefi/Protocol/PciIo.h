// SPDX-License-Identifier: MIT
//
// EFI_PCI_IO_PROTOCOL: one PCI function's configuration space, BARs, DMA
// and option ROM, as its bus driver publishes them on the device's handle.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/MemoryTypes.h"

// Declares the binary interface through which a driver reaches one PCI function, plus the register
// offsets and class codes it needs to recognise that function. The structure is a table of
// function pointers, and every call passes the table back as This. A driver typically reads
// configuration space through Pci.Read, matches the class code bytes, turns on decoding and bus
// mastering through Attributes, and then uses Mem or Io for registers and Map for DMA. Calls pair
// up: what Map returns goes to Unmap, and AllocateBuffer pages go back to FreeBuffer. Member order
// and enum values are ABI shared with separately built firmware, so neither may be rearranged.
#define EFI_PCI_IO_PROTOCOL_GUID                                                                   \
  EFI_GUID_VALUE(0x4CF5B200, 0x68B8, 0x4CA5, 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A)

// The values encode two things: the low two bits give the element size as a power of two, and the
// next bits give the mode. EfiPciIoWidthFifoUint32 is 6, so 6 & 3 = 2 means 4 bytes and 6 >> 2 = 1
// means FIFO. Fifo keeps the device address fixed while the buffer advances; Fill advances the
// device address and repeats one buffer element. Inserting a value would break this arithmetic.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

// BarIndex value that passes the address through to the bus.
#define EFI_PCI_IO_PASS_THROUGH_BAR 0xFF

// Directions are seen from the device: BusMasterRead means the device reads system memory,
// BusMasterWrite means it writes there. Swapping them can leave stale data where the mapping uses
// a bounce buffer. CommonBuffer is for memory that both sides access while mapped, and it needs
// pages from AllocateBuffer.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead = 0,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

// Set replaces the whole attribute state, while Enable and Disable change just the bits passed in.
// Get and Supported deliver their answer through Result.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Attributes are single bits in a UINT64, so they combine with OR.
#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO   0x0001ULL
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO               0x0002ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO       0x0004ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY           0x0008ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO               0x0010ULL
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO       0x0020ULL
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO     0x0040ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080ULL
#define EFI_PCI_IO_ATTRIBUTE_IO                   0x0100ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY               0x0200ULL
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER           0x0400ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED        0x0800ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE       0x1000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE      0x2000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM         0x4000ULL
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE   0x8000ULL
// The _16 variants ask for full 16-bit I/O address decoding, unlike their older counterparts,
// which allow 10-bit aliases.
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16            0x10000ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16    0x20000ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16            0x40000ULL
// Combines to 0x100 | 0x200 | 0x400 = 0x700: I/O decoding, memory decoding and bus mastering
// together.
#define EFI_PCI_DEVICE_ENABLE                                                                      \
  (EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER)

// Declared ahead because the function types below take a pointer to the structure that in turn
// holds them.
struct EFI_PCI_IO_PROTOCOL;

// Reads repeatedly until (value & Mask) == Value or the time runs out. Delay counts 100 ns units,
// so 10 is one microsecond. Result receives the last value read.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL *This,
                                                            IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            IN UINT8 BarIndex, IN UINT64 Offset,
                                                            IN UINT64 Mask, IN UINT64 Value,
                                                            IN UINT64 Delay, OUT UINT64 *Result);
// Count is in elements of Width, not bytes: Count 4 with EfiPciIoWidthUint32 moves 16 bytes, and
// Buffer must hold that much. For the Fill widths the buffer holds one element.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL *This,
                                                       IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       IN UINT8 BarIndex, IN UINT64 Offset,
                                                       IN UINTN Count, IN OUT VOID *Buffer);
// Takes no BarIndex, since configuration space is addressed by Offset alone; Count is again in
// elements.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(IN EFI_PCI_IO_PROTOCOL *This,
                                                       IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       IN UINT32 Offset, IN UINTN Count,
                                                       IN OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_COPY_MEM)(IN EFI_PCI_IO_PROTOCOL *This,
                                                         IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         IN UINT8 DestBarIndex,
                                                         IN UINT64 DestOffset, IN UINT8 SrcBarIndex,
                                                         IN UINT64 SrcOffset, IN UINTN Count);
// NumberOfBytes is also an output: the mapping may cover less than requested, so the caller must
// check it and map the rest separately. Program the device with DeviceAddress, which can differ
// from HostAddress. Keep Mapping for Unmap, which completes the transfer.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_MAP)(
    IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_OPERATION Operation, IN VOID *HostAddress,
    IN OUT UINTN *NumberOfBytes, OUT EFI_PHYSICAL_ADDRESS *DeviceAddress, OUT VOID **Mapping);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_UNMAP)(IN EFI_PCI_IO_PROTOCOL *This,
                                                      IN VOID *Mapping);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER)(
    IN EFI_PCI_IO_PROTOCOL *This, IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
    IN UINTN Pages, OUT VOID **HostAddress, IN UINT64 Attributes);
// Pages must match the count given when the buffer was allocated.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_FREE_BUFFER)(IN EFI_PCI_IO_PROTOCOL *This,
                                                            IN UINTN Pages, IN VOID *HostAddress);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_FLUSH)(IN EFI_PCI_IO_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(IN EFI_PCI_IO_PROTOCOL *This,
                                                             OUT UINTN *SegmentNumber,
                                                             OUT UINTN *BusNumber,
                                                             OUT UINTN *DeviceNumber,
                                                             OUT UINTN *FunctionNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(
    IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
    IN UINT64 Attributes, OUT UINT64 *Result OPTIONAL);
// A descriptor list returned in Resources is pool memory that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES)(IN EFI_PCI_IO_PROTOCOL *This,
                                                                   IN UINT8 BarIndex,
                                                                   OUT UINT64 *Supports OPTIONAL,
                                                                   OUT VOID **Resources OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES)(IN EFI_PCI_IO_PROTOCOL *This,
                                                                   IN UINT64 Attributes,
                                                                   IN UINT8 BarIndex,
                                                                   IN OUT UINT64 *Offset,
                                                                   IN OUT UINT64 *Length);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

// Separate from EFI_PCI_IO_PROTOCOL_ACCESS because the configuration functions have a different
// signature.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_IO_PROTOCOL_MAP Map;
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  // Size in bytes of the option ROM copy that RomImage points to.
  UINT64 RomSize;
  VOID *RomImage;
};
// With 8-byte pointers, two poll functions and two access pairs precede Pci: (2 + 2 + 2) * 8 = 48.
// A member added, dropped or widened stops the build here instead of shifting calls to the wrong
// function.
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, Pci) == 48 &&
                  OFFSET_OF(EFI_PCI_IO_PROTOCOL, GetLocation) == 112 &&
                  OFFSET_OF(EFI_PCI_IO_PROTOCOL, RomSize) == 144 &&
                  sizeof(EFI_PCI_IO_PROTOCOL) == 160,
              "PCI I/O layout");

//
// PCI configuration space, as read through Pci.Read.
//
#define PCI_VENDOR_ID_OFFSET           0x00
#define PCI_DEVICE_ID_OFFSET           0x02
#define PCI_COMMAND_OFFSET             0x04
#define PCI_PRIMARY_STATUS_OFFSET      0x06
#define PCI_REVISION_ID_OFFSET         0x08
// Three bytes at an odd offset, so read them as three EfiPciIoWidthUint8 elements; a wider access
// here would be misaligned.
#define PCI_CLASSCODE_OFFSET           0x09 // programming interface, subclass, base class
#define PCI_CACHELINE_SIZE_OFFSET      0x0C
#define PCI_HEADER_TYPE_OFFSET         0x0E
// The first BAR; further ones follow at 4-byte steps, so BAR 2 is at 0x10 + 2 * 4 = 0x18.
#define PCI_BASE_ADDRESSREG_OFFSET     0x10
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET 0x2C
#define PCI_SUBSYSTEM_ID_OFFSET        0x2E
#define PCI_EXPANSION_ROM_BASE         0x30
#define PCI_CAPBILITY_POINTER_OFFSET   0x34
#define PCI_INT_LINE_OFFSET            0x3C

// Matches the first 16 bytes of configuration space, common to the header types, so one read can
// fill it. No packing is needed because every UINT16 falls on an even offset.
struct PCI_DEVICE_INDEPENDENT_REGION {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Command;
  UINT16 Status;
  UINT8 RevisionID;
  UINT8 ClassCode[3]; // [0] programming interface, [1] subclass, [2] base class
  UINT8 CacheLineSize;
  UINT8 LatencyTimer;
  UINT8 HeaderType;
  UINT8 BIST;
};
static_assert(sizeof(PCI_DEVICE_INDEPENDENT_REGION) == 16 &&
                  OFFSET_OF(PCI_DEVICE_INDEPENDENT_REGION, ClassCode) == PCI_CLASSCODE_OFFSET,
              "PCI configuration header");

// Base classes and the subclasses the drivers look at.
#define PCI_CLASS_OLD                      0x00
#define PCI_CLASS_MASS_STORAGE             0x01
// A subclass has meaning only beside its base class: 0x00 is also the value for VGA, host bridge
// and FireWire below.
#define PCI_CLASS_MASS_STORAGE_SCSI        0x00
#define PCI_CLASS_MASS_STORAGE_IDE         0x01
#define PCI_CLASS_MASS_STORAGE_RAID        0x04
#define PCI_CLASS_MASS_STORAGE_SATADPA     0x06
#define PCI_CLASS_MASS_STORAGE_SOLID_STATE 0x08
#define PCI_CLASS_NETWORK                  0x02
#define PCI_CLASS_DISPLAY                  0x03
#define PCI_CLASS_DISPLAY_VGA              0x00
#define PCI_CLASS_DISPLAY_OTHER            0x80
#define PCI_CLASS_MEDIA                    0x04
#define PCI_CLASS_MEMORY_CONTROLLER        0x05
#define PCI_CLASS_BRIDGE                   0x06
#define PCI_CLASS_BRIDGE_HOST              0x00
#define PCI_CLASS_BRIDGE_ISA               0x01
#define PCI_CLASS_BRIDGE_P2P               0x04
#define PCI_CLASS_SCC                      0x07 // simple communication controllers
// Belongs with PCI_CLASS_SCC (0x07), not with PCI_CLASS_SERIAL (0x0C), whose subclasses are buses
// such as USB.
#define PCI_SUBCLASS_SERIAL                0x00
#define PCI_CLASS_SYSTEM_PERIPHERAL        0x08
#define PCI_CLASS_INPUT_DEVICE             0x09
#define PCI_CLASS_DOCKING_STATION          0x0A
#define PCI_CLASS_PROCESSOR                0x0B
#define PCI_CLASS_SERIAL                   0x0C
#define PCI_CLASS_SERIAL_FIREWIRE          0x00
#define PCI_CLASS_SERIAL_USB               0x03
// Programming interface values for USB controllers, compared with ClassCode[0] after the other two
// bytes match. An xHCI controller reads as 0x30, 0x03, 0x0C.
#define PCI_IF_UHCI                        0x00
#define PCI_IF_OHCI                        0x10
#define PCI_IF_EHCI                        0x20
#define PCI_IF_XHCI                        0x30
#define PCI_CLASS_WIRELESS                 0x0D
