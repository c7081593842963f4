// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciBusDriver.h"

#include <algorithm>
#include <stdexcept>

#include "host/core/Trace.h"
#include "host/image/DevicePathBytes.h"
#include "host/image/TraceText.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/Platform/OptionRomPolicy.h"

namespace hostdxe {
namespace {

// Turns each device described under a PCI root bridge into a handle with a device path, a PCI I/O
// protocol and, when it has option ROMs, a LoadFile2 protocol. Start opens the bridge and calls
// MakeChild per device, which installs the interfaces and then loads and starts the ROM images.
// The protocol functions are static and get back to their Child through the owner stored beside
// each table. Children owns those objects, and the installed interfaces point into them, so
// DestroyChild uninstalls before it erases. Configuration accesses go to the bridge's store for
// the device.
const EFI_GUID DriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
const EFI_GUID RootBridgeGuid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
const EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID LoadFile2Guid = EFI_LOAD_FILE2_PROTOCOL_GUID;

using PciIo = EFI_PCI_IO_PROTOCOL;
using PciIoWidth = EFI_PCI_IO_PROTOCOL_WIDTH;

// Memory and I/O BARs are not modelled.
EFI_STATUS EFIAPI NoPoll(PciIo *, PciIoWidth, UINT8, UINT64, UINT64, UINT64, UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoAccess(PciIo *, PciIoWidth, UINT8, UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoCopy(PciIo *, PciIoWidth, UINT8, UINT64, UINT8, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
// Nothing is buffered here, so there is nothing to flush and success is the full answer.
EFI_STATUS EFIAPI Flush(PciIo *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoGetBarAttributes(PciIo *, UINT8, UINT64 *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoSetBarAttributes(PciIo *, UINT64, UINT8, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

std::vector<std::uint8_t> Node(std::uint8_t Type, std::uint8_t SubType,
                               std::initializer_list<std::uint64_t> Fields,
                               std::initializer_list<int> Widths) {
  // The length bytes stay zero until the fields are in. Each field is written low byte first in as
  // many bytes as its width says, so Fields needs an entry for every width.
  std::vector<std::uint8_t> Out = {Type, SubType, 0, 0};
  auto Value = Fields.begin();
  for (int Width : Widths) {
    for (int Byte = 0; Byte < Width; Byte++) {
      Out.push_back(static_cast<std::uint8_t>(*Value >> (8 * Byte)));
    }
    ++Value;
  }
  // Only the low length byte is set, so a node must stay under 256 bytes. The largest built here
  // has 4 + 4 + 8 + 8 = 24.
  Out[2] = static_cast<std::uint8_t>(Out.size());
  return Out;
}

// Bridge's path with one more node before its end.
std::vector<std::uint8_t> Below(const std::vector<std::uint8_t> &Path,
                                std::vector<std::uint8_t> NodeBytes) {
  const std::vector<std::uint8_t> End = EndDevicePath();
  // The node gets its own end node, because what is appended has to be a complete path.
  NodeBytes.insert(NodeBytes.end(), End.begin(), End.end());
  return AppendDevicePath(Path, NodeBytes);
}

std::uint64_t FixedAttributes(const PciDeviceDescription &Device) {
  // These bits come from the description alone. MakeChild starts with them and AttributesOp
  // refuses to clear them.
  return (Device.Embedded ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE : 0) |
         (Device.EmbeddedRom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0);
}

// The command register bits that stand for the I/O, memory and bus-master
// attributes.
std::uint16_t CommandBits(std::uint64_t Attributes) {
  // I/O together with bus master gives 1 + 4 = 5. Other attributes have no bit here and are
  // dropped.
  return static_cast<std::uint16_t>(((Attributes & EFI_PCI_IO_ATTRIBUTE_IO) ? 1 : 0) |
                                    ((Attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) ? 2 : 0) |
                                    ((Attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) ? 4 : 0));
}

} // namespace

PciBusDriver::PciBusDriver(EFI_SYSTEM_TABLE *SystemTable, std::vector<PciRootBridge *> Managed,
                           EFI_HANDLE Parent)
    : System(SystemTable), Bridges(std::move(Managed)), ParentImage(Parent) {
  // The two handles stay null for now, because the handle comes into being with the installation.
  Binding.Protocol = {SupportedShim, StartShim, StopShim, Version, nullptr, nullptr};
  Binding.Owner = this;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(System->BootServices->InstallProtocolInterface(
          &Handle, &DriverBindingGuid, EFI_NATIVE_INTERFACE, &Binding.Protocol))) {
    throw std::runtime_error("PCI bus driver: installing the driver binding failed");
  }
  // Without a parent image the binding's own handle stands in as the image handle.
  Binding.Protocol.ImageHandle = ParentImage != nullptr ? ParentImage : Handle;
  Binding.Protocol.DriverBindingHandle = Handle;
}

PciBusDriver::~PciBusDriver() = default;

PciRootBridge *PciBusDriver::BridgeOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol) const {
  for (PciRootBridge *Bridge : Bridges) {
    // Compares interface pointers, so a root bridge protocol from another producer is not found
    // and its controller is turned down.
    if (Bridge->Protocol() == Protocol) {
      return Bridge;
    }
  }
  return nullptr;
}

EFI_STATUS PciBusDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // A remaining path must name a PCI function (or be the end node).
  if (Remaining != nullptr && !IsEndEntireNode(Remaining) &&
      (Remaining->Type != HARDWARE_DEVICE_PATH || Remaining->SubType != HW_PCI_DP ||
       NodeLength(Remaining) != sizeof(PCI_DEVICE_PATH))) {
    return EFI_UNSUPPORTED;
  }
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  VOID *Interface = nullptr;
  // Opening by driver also tests whether the bridge is free. If this driver already manages it,
  // OpenProtocol answers EFI_ALREADY_STARTED, and that status is passed on.
  const EFI_STATUS Status =
      Bs->OpenProtocol(Controller, &RootBridgeGuid, &Interface, DriverHandle(), Controller,
                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const bool Ours = BridgeOf(static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(Interface)) != nullptr;
  // Supported must leave no trace: an open left behind would make the later Start fail.
  Bs->CloseProtocol(Controller, &RootBridgeGuid, DriverHandle(), Controller);
  return Ours ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS PciBusDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  VOID *Interface = nullptr;
  // This open stays in place while the bus is managed; Stop with no children closes it.
  EFI_STATUS Status = Bs->OpenProtocol(Controller, &RootBridgeGuid, &Interface, DriverHandle(),
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PciRootBridge *Bridge = BridgeOf(static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(Interface));
  if (Bridge == nullptr) {
    // Gives the bridge back, since nothing will be managed on it.
    Bs->CloseProtocol(Controller, &RootBridgeGuid, DriverHandle(), Controller);
    return EFI_UNSUPPORTED;
  }
  // The end node asks for the bus to be managed without children.
  if (Remaining != nullptr && IsEndEntireNode(Remaining)) {
    return EFI_SUCCESS;
  }
  for (std::size_t Index = 0; Index < Bridge->Description().Devices.size(); Index++) {
    Status = MakeChild(Controller, *Bridge, Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PciBusDriver::MakeChild(EFI_HANDLE Controller, PciRootBridge &Bridge,
                                   std::size_t Index) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  // Allocated on its own because the path, protocol tables and ROM bytes are installed by address
  // and must not move.
  auto Made = std::make_unique<Child>();
  Made->Owner = this;
  Made->Bridge = &Bridge;
  Made->Index = Index;
  Made->Controller = Controller;
  const PciDeviceDescription &Device = Made->Device();
  // Function comes before device, one byte each: device 1Fh, function 3 ends the 6-byte node with
  // 03 1F.
  Made->Path = Below(Bridge.DevicePath(), Node(HARDWARE_DEVICE_PATH, HW_PCI_DP,
                                               {Device.Function, Device.Device}, {1, 1}));
  // I/O, memory and bus master are reported as off until a driver enables them.
  Made->Attributes = FixedAttributes(Device);
  Made->Rom = BuildPciOptionRom(Device);
  for (std::size_t Image = 0; Image < Device.OptionRoms.size(); Image++) {
    const PciOptionRomImage &Rom = Device.OptionRoms[Image];
    const PciRomLayout::Range &Range = Made->Rom.Images[Image];
    // RomNodes keeps the order of OptionRoms. LoadRomImage and StartRomImages use one index for
    // both, so every image needs exactly one node, whichever kind it is. Both kinds have a 4-byte
    // field and two 8-byte bounds.
    Made->RomNodes.push_back(Rom.PathKind == PciRomPathKind::RelativeOffset
                                 ? Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP,
                                        {0, Range.Start, Range.End}, {4, 8, 8})
                                 : Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP,
                                        {EfiMemoryMappedIO, Rom.MemoryMappedBase + Range.Start,
                                         Rom.MemoryMappedBase + Range.End},
                                        {4, 8, 8}));
  }
  Made->RomFiles.Protocol.LoadFile = LoadRomImage;
  Made->RomFiles.Owner = Made.get();

  EFI_PCI_IO_PROTOCOL &Io = Made->Io.Protocol;
  Made->Io.Owner = Made.get();
  Io.PollMem = NoPoll;
  Io.PollIo = NoPoll;
  Io.Mem = {NoAccess, NoAccess};
  Io.Io = {NoAccess, NoAccess};
  Io.Pci = {ConfigRead, ConfigWrite};
  Io.CopyMem = NoCopy;
  Io.Map = Map;
  Io.Unmap = Unmap;
  Io.AllocateBuffer = AllocateBuffer;
  Io.FreeBuffer = FreeBuffer;
  Io.Flush = Flush;
  Io.GetLocation = GetLocation;
  Io.Attributes = AttributesOp;
  Io.GetBarAttributes = NoGetBarAttributes;
  Io.SetBarAttributes = NoSetBarAttributes;
  // Size and pointer describe the buffer held in Made->Rom, which must not be resized while the
  // protocol is installed.
  Io.RomSize = Made->Rom.Rom.size();
  Io.RomImage = Made->Rom.Rom.empty() ? nullptr : Made->Rom.Rom.data();

  EFI_HANDLE Handle = nullptr;
  // The null handle makes this call create the child handle; the installs that follow add to it.
  EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &DevicePathGuid, EFI_NATIVE_INTERFACE,
                                                   Made->Path.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Bs->InstallProtocolInterface(&Handle, &PciIoGuid, EFI_NATIVE_INTERFACE, &Io);
  // A device without option ROMs gets no LoadFile2, and DestroyChild tests the same condition
  // before uninstalling it.
  if (!EFI_ERROR(Status) && !Made->RomNodes.empty()) {
    Status = Bs->InstallProtocolInterface(&Handle, &LoadFile2Guid, EFI_NATIVE_INTERFACE,
                                          &Made->RomFiles.Protocol);
    // PCI I/O is already on the handle at this point and is taken off here. The block below
    // removes the device path for either failure.
    if (EFI_ERROR(Status)) {
      Bs->UninstallProtocolInterface(Handle, &PciIoGuid, &Io);
    }
  }
  if (EFI_ERROR(Status)) {
    Bs->UninstallProtocolInterface(Handle, &DevicePathGuid, Made->Path.data());
    return Status;
  }
  Made->Handle = Handle;
  VOID *Interface = nullptr;
  // Records the child as a user of the bridge, which is how the firmware core ties the two handles
  // together.
  Bs->OpenProtocol(Controller, &RootBridgeGuid, &Interface, DriverHandle(), Handle,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // Taken before the move. The vector takes over the pointer, but the object stays where it is.
  Child &Placed = *Made;
  Children.push_back(std::move(Made));
  // Comes last because ROM drivers may look for the device as soon as they start, so the handle,
  // its protocols and the entry in Children must be ready.
  StartRomImages(Placed);
  return EFI_SUCCESS;
}

// The platform's option-ROM launch policy, when one is installed, decides
// whether the UEFI drivers of a device's option ROM may run at all.
bool PciBusDriver::MayRunRomDrivers(const Child &Made) const {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  const EFI_GUID PolicyGuid = OPTION_ROM_DEVICE_POLICY_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  // No policy installed means no restriction.
  if (Bs->LocateProtocol(&PolicyGuid, nullptr, &Interface) != EFI_SUCCESS || Interface == nullptr) {
    return true;
  }
  auto *Policy = static_cast<OPTION_ROM_DEVICE_POLICY_PROTOCOL *>(Interface);
  const EFI_STATUS Status = Policy->CheckDeviceForUefi(Policy, Made.Handle);
  // Anything but plain EFI_SUCCESS keeps the drivers from running, warnings included, and the
  // status goes into the trace.
  if (Status == EFI_SUCCESS) {
    return true;
  }
  if (Trace *Log = Trace::Active()) {
    const PciDeviceDescription &Device = Made.Device();
    Log->Record(TraceKind::Note, {{"what", "option ROM driver not run"},
                                  {"pci", PciLocationText(Device)},
                                  {"status", StatusText(Status)}});
  }
  return false;
}

void PciBusDriver::StartRomImages(Child &Made) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  const PciDeviceDescription &Device = Made.Device();
  // The policy is asked once per device, not per image, and not at all for a device without ROMs.
  if (Device.OptionRoms.empty() || !MayRunRomDrivers(Made)) {
    return;
  }
  for (std::size_t Index = 0; Index < Device.OptionRoms.size(); Index++) {
    const PciOptionRomImage &Rom = Device.OptionRoms[Index];
    // The child's path plus the image's node, the same node that LoadRomImage matches.
    std::vector<std::uint8_t> Path = Below(Made.Path, Made.RomNodes[Index]);
    EFI_HANDLE Image = nullptr;
    const EFI_STATUS Status =
        Bs->LoadImage(FALSE, ParentImage, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                      const_cast<std::uint8_t *>(Rom.EfiImage.data()), Rom.EfiImage.size(), &Image);
    if (Status == EFI_SUCCESS) {
      // An image whose entry point fails is not remembered, and the loop goes on with the next
      // image.
      if (!EFI_ERROR(Bs->StartImage(Image, nullptr, nullptr))) {
        StartedRomImages.push_back(Image);
      }
    } else if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      // The policy keeps the image from running now; nothing here would
      // start it later.
      Bs->UnloadImage(Image);
    }
  }
}

EFI_STATUS PciBusDriver::DestroyChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  // Both handles must match, so a child of another root bridge cannot be destroyed through this
  // controller.
  const auto Found = std::find_if(Children.begin(), Children.end(), [&](const auto &Each) {
    return Each->Handle == ChildHandle && Each->Controller == Controller;
  });
  if (Found == Children.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Gone = **Found;
  // The child's open on the bridge goes first; if the child turns out to be in use, it is put back
  // below.
  Bs->CloseProtocol(Controller, &RootBridgeGuid, DriverHandle(), ChildHandle);
  // Uninstalling PCI I/O asks the drivers on the child to stop first; one
  // that refuses keeps the child alive.
  EFI_STATUS Status = Bs->UninstallProtocolInterface(ChildHandle, &PciIoGuid, &Gone.Io.Protocol);
  if (EFI_ERROR(Status)) {
    // The child survives with its protocols, so its link to the bridge is restored before the
    // failure is reported.
    VOID *Interface = nullptr;
    Bs->OpenProtocol(Controller, &RootBridgeGuid, &Interface, DriverHandle(), ChildHandle,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return EFI_DEVICE_ERROR;
  }
  if (!Gone.RomNodes.empty()) {
    Bs->UninstallProtocolInterface(ChildHandle, &LoadFile2Guid, &Gone.RomFiles.Protocol);
  }
  // The device path goes last, after the protocols that drivers use to reach the device.
  Bs->UninstallProtocolInterface(ChildHandle, &DevicePathGuid, Gone.Path.data());
  // Frees the path, the tables and the ROM bytes, so no interface may still point at them.
  Children.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS PciBusDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *Handles) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  // The firmware core stops the children by handle first and then calls once more with zero to
  // release the bridge itself.
  if (NumberOfChildren == 0) {
    return Bs->CloseProtocol(Controller, &RootBridgeGuid, DriverHandle(), Controller);
  }
  bool Failed = false;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    // DestroyChild stands left of the ||, so it runs for every handle even after an earlier
    // failure. Swapping the operands would skip the remaining children.
    Failed = EFI_ERROR(DestroyChild(Controller, Handles[Index])) || Failed;
  }
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusDriver::SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This,
                                              EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // The cast relies on the protocol being the first member of the wrapper, so both share one
  // address. StartShim and StopShim depend on the same layout.
  return reinterpret_cast<BindingWrapper *>(This)->Owner->Supported(Controller, Remaining);
}

EFI_STATUS EFIAPI PciBusDriver::StartShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return reinterpret_cast<BindingWrapper *>(This)->Owner->Start(Controller, Remaining);
}

EFI_STATUS EFIAPI PciBusDriver::StopShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         UINTN NumberOfChildren, EFI_HANDLE *Handles) {
  return reinterpret_cast<BindingWrapper *>(This)->Owner->Stop(Controller, NumberOfChildren,
                                                               Handles);
}

EFI_STATUS EFIAPI PciBusDriver::ConfigRead(EFI_PCI_IO_PROTOCOL *This, PciIoWidth Width,
                                           UINT32 Offset, UINTN Count, VOID *Buffer) {
  Child &Self = Of(This);
  std::uint32_t Bytes = 0, Stride = 0;
  // Width gives the size of one access and the step through the buffer. One that can't be decoded
  // is turned down before the configuration space is touched.
  if (!DecodePciConfigWidth(Width, Bytes, Stride)) {
    return EFI_INVALID_PARAMETER;
  }
  return Self.Bridge->Config(Self.Index).Read(Bytes, Offset, Count, Stride, Buffer);
}

EFI_STATUS EFIAPI PciBusDriver::ConfigWrite(EFI_PCI_IO_PROTOCOL *This, PciIoWidth Width,
                                            UINT32 Offset, UINTN Count, VOID *Buffer) {
  Child &Self = Of(This);
  std::uint32_t Bytes = 0, Stride = 0;
  if (!DecodePciConfigWidth(Width, Bytes, Stride)) {
    return EFI_INVALID_PARAMETER;
  }
  // Mirrors ConfigRead: the device is picked by its index on the bridge, so accesses through any
  // copy of the protocol pointer reach the same store.
  return Self.Bridge->Config(Self.Index).Write(Bytes, Offset, Count, Stride, Buffer);
}

EFI_STATUS EFIAPI PciBusDriver::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                            UINTN *Device, UINTN *Function) {
  // All four pointers are checked before the first is written, so a failed call leaves the
  // caller's variables alone.
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Child &Self = Of(This);
  *Segment = Self.Bridge->Description().Segment;
  *Bus = Self.Device().Bus;
  *Device = Self.Device().Device;
  *Function = Self.Device().Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusDriver::AttributesOp(EFI_PCI_IO_PROTOCOL *This,
                                             EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                             UINT64 Attributes, UINT64 *Result) {
  Child &Self = Of(This);
  const std::uint64_t Fixed = FixedAttributes(Self.Device());
  // The embedded bits count as supported only on devices that have them; elsewhere, naming one in
  // a change is refused.
  const std::uint64_t Supported = PciSupportedAttributes | Fixed;
  switch (Operation) {
  case EfiPciIoAttributeOperationGet:
  case EfiPciIoAttributeOperationSupported:
    // Get and Supported only read: they need Result and ignore Attributes. The three changing
    // operations do the opposite.
    if (Result == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Result = Operation == EfiPciIoAttributeOperationGet ? Self.Attributes : Supported;
    return EFI_SUCCESS;
  case EfiPciIoAttributeOperationSet:
  case EfiPciIoAttributeOperationEnable:
  case EfiPciIoAttributeOperationDisable:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  // Refuses the whole request if one bit is unsupported, before anything has changed.
  if ((Attributes & ~Supported) != 0) {
    return EFI_UNSUPPORTED;
  }
  // The embedded bits describe the board, not a setting: they stay.
  if (Operation == EfiPciIoAttributeOperationSet) {
    // Setting 0 on an embedded device therefore leaves its embedded bit on.
    Self.Attributes = Attributes | Fixed;
  } else if (Operation == EfiPciIoAttributeOperationEnable) {
    // Fixed need not be added again, since an OR clears nothing.
    Self.Attributes |= Attributes;
  } else {
    Self.Attributes = (Self.Attributes & ~Attributes) | Fixed;
  }
  // Passes the bits to set and the bits to clear, which together cover all three. With I/O and
  // memory on and bus master off these are 3 and 4. This keeps the command register in step with
  // the attributes.
  Self.Bridge->Config(Self.Index)
      .SetCommandBits(CommandBits(Self.Attributes), CommandBits(~Self.Attributes));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusDriver::Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                    VOID *HostAddress, UINTN *NumberOfBytes,
                                    EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  // The operation is only checked for range; reads, writes and common buffers all get the same
  // mapping.
  if (Operation >= EfiPciIoOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Devices see host memory one to one.
  *DeviceAddress = reinterpret_cast<std::uintptr_t>(HostAddress);
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusDriver::LoadRomImage(EFI_LOAD_FILE2_PROTOCOL *This,
                                             EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                             UINTN *BufferSize, VOID *Buffer) {
  if (FilePath == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // LoadFile2 is not meant for boot selections, so a request made as one is refused.
  if (BootPolicy) {
    return EFI_UNSUPPORTED;
  }
  const Child &Self = *reinterpret_cast<LoadFileWrapper *>(This)->Owner;
  // The path is the caller's: compare at most one node and its end node,
  // never reading past a node shorter than its header.
  const std::uint16_t Length = NodeLength(FilePath);
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || !IsEndEntireNode(NextNode(FilePath))) {
    return EFI_NOT_FOUND;
  }
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(FilePath);
  for (std::size_t Index = 0; Index < Self.RomNodes.size(); Index++) {
    const std::vector<std::uint8_t> &Wanted = Self.RomNodes[Index];
    // Comparing lengths first keeps std::equal within the caller's node. The whole node has to
    // match, header included.
    if (Wanted.size() != Length || !std::equal(Wanted.begin(), Wanted.end(), Bytes)) {
      continue;
    }
    const std::vector<std::uint8_t> &Image = Self.Device().OptionRoms[Index].EfiImage;
    // A first call with a null buffer learns the size needed; nothing is copied in that case.
    if (Buffer == nullptr || *BufferSize < Image.size()) {
      *BufferSize = Image.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(Image.begin(), Image.end(), static_cast<std::uint8_t *>(Buffer));
    *BufferSize = Image.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PciBusDriver::Unmap(EFI_PCI_IO_PROTOCOL *, VOID *) {
  // Map hands out the host address itself and allocates nothing, so there is nothing to undo.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusDriver::AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type,
                                               EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               VOID **HostAddress, UINT64) {
  // Only boot services data and runtime services data are accepted as memory types.
  if (HostAddress == nullptr ||
      (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  // The caller's Type is not used: the pages may come from anywhere, since devices see the same
  // addresses as the host.
  const EFI_STATUS Status = Of(This).Owner->System->BootServices->AllocatePages(
      AllocateAnyPages, MemoryType, Pages, &Address);
  // On failure *HostAddress keeps its old value, and the caller gets the allocator's status.
  if (!EFI_ERROR(Status)) {
    *HostAddress = reinterpret_cast<VOID *>(static_cast<std::uintptr_t>(Address));
  }
  return Status;
}

EFI_STATUS EFIAPI PciBusDriver::FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages,
                                           VOID *HostAddress) {
  // Pages should be the count given to AllocateBuffer. The status of FreePages is passed on, so an
  // address it doesn't accept is reported to the caller.
  return Of(This).Owner->System->BootServices->FreePages(
      reinterpret_cast<std::uintptr_t>(HostAddress), Pages);
}

} // namespace hostdxe
