// SPDX-License-Identifier: MIT
#include "host/devices/storage/NvmeDriver.h"

#include <cstring>

#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/StorageError.h"
#include "uefi/DevicePath.h"

namespace hostdxe::storage {

namespace {

// Answers NVMe pass-through requests from a description of the machine's drives. A static entry
// point casts the protocol pointer back to its shim, takes the owner from it and dispatches to an
// Identify reply or a block transfer; both look the namespace up by the drive's port number. The
// driver class adds what is specific to NVMe to the shared disk controller driver: the class code
// match, a title, the device path node, and one pass-through object per controller.
constexpr UINT32 NvmeDriverVersion = 0x30;
constexpr std::uint8_t MassStorageClass = 0x01;
constexpr std::uint8_t NvmSubClass = 0x08;
constexpr std::uint8_t NvmExpressInterface = 0x02;
constexpr std::uint8_t IdentifyNamespaceCns = 0x00;
constexpr std::uint8_t NvmWriteOpcode = 0x01;
constexpr std::uint8_t NvmReadOpcode = 0x02;
// As the input of GetNextNamespace this value starts the walk; it is not looked up as a namespace.
constexpr UINT32 AllNamespaces = 0xFFFFFFFF;
constexpr EFI_GUID PassThruGuid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;

// Fills a fixed-width text field without a terminator: longer text is cut, shorter text is padded
// with spaces. "1.0" in 8 bytes becomes three characters and five spaces.
void PutText(std::uint8_t *Data, std::size_t Length, const std::string &Text) {
  for (std::size_t Index = 0; Index < Length; Index++) {
    Data[Index] = static_cast<std::uint8_t>(Index < Text.size() ? Text[Index] : ' ');
  }
}

// Rounds down: 512 gives 9, 4096 gives 12, and 0 or 1 gives 0. Value has to be below 2^31 so that
// the shift count stays under 32.
std::uint32_t Log2(std::uint32_t Value) {
  std::uint32_t Result = 0;
  while ((1U << (Result + 1)) <= Value) {
    Result++;
  }
  return Result;
}

} // namespace

// Description is kept by reference and must outlive this object. The shim points back into the
// object (Owner and Mode), so the object must stay at one address while the protocol is in use.
NvmePassThruInterface::NvmePassThruInterface(const StorageControllerDescription &Description,
                                             EFI_BOOT_SERVICES *BootServices)
    : Controller(Description), Bs(BootServices) {
  // The non-blocking attribute is left out, which agrees with PassThru ignoring its event
  // argument.
  Mode.Attributes = EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL |
                    EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL |
                    EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM;
  Mode.IoAlign = 0;
  Mode.NvmeVersion = 0x00010400;
  Shim.Owner = this;
  Shim.Protocol = {&Mode, PassThru, GetNextNamespace, BuildDevicePath, GetNamespace};
}

// Id 0 never matches, so a drive on port 0 cannot be reached as a namespace. The result points
// into the controller description's own list.
const AttachedDrive *NvmePassThruInterface::FindNamespace(UINT32 NamespaceId) const {
  for (const AttachedDrive &Drive : Controller.Drives) {
    if (Drive.Port == NamespaceId && NamespaceId != 0) {
      return &Drive;
    }
  }
  return nullptr;
}

// Builds the reply in the caller's buffer, which must hold a whole Identify structure. The buffer
// is cleared first, so every field not set below reads as zero.
EFI_STATUS
NvmePassThruInterface::Identify(UINT32 NamespaceId,
                                EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet) const {
  if (Packet.TransferBuffer == nullptr || Packet.TransferLength < NVME_IDENTIFY_DATA_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  auto *Data = static_cast<std::uint8_t *>(Packet.TransferBuffer);
  std::memset(Data, 0, NVME_IDENTIFY_DATA_SIZE);
  std::span<std::uint8_t> Block(Data, NVME_IDENTIFY_DATA_SIZE);
  std::uint8_t Cns = static_cast<std::uint8_t>(Packet.NvmeCmd->Cdw10 & 0xFF);
  if (Cns == NVME_IDENTIFY_CNS_CONTROLLER) {
    Put16(Block, 0, 0x8086);
    PutText(Data + NVME_IDENTIFY_SERIAL_NUMBER_OFFSET, NVME_IDENTIFY_SERIAL_NUMBER_LENGTH,
            Controller.Serial);
    PutText(Data + 24, 40, Controller.Model);
    PutText(Data + 64, 8, "1.0");
    // This field is the highest valid namespace id, not a count: drives on ports 1 and 3 give 3.
    std::uint32_t Highest = 0;
    for (const AttachedDrive &Drive : Controller.Drives) {
      Highest = std::max<std::uint32_t>(Highest, Drive.Port);
    }
    Put32(Block, 516, Highest);
  } else if (Cns == IdentifyNamespaceCns) {
    const AttachedDrive *Drive = FindNamespace(NamespaceId);
    if (Drive == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A namespace whose drive has no disk still answers, with zero blocks of 512 bytes. Transfer
    // refuses the same namespace.
    std::uint64_t Blocks = Drive->Disk != nullptr ? Drive->Disk->BlockCount() : 0;
    // Size, capacity and utilization are equal, so the namespace reports itself as fully
    // allocated.
    Put64(Block, 0, Blocks);
    Put64(Block, 8, Blocks);
    Put64(Block, 16, Blocks);
    // The device path node is built from the same EUI-64, so a caller can match the two.
    std::memcpy(Data + 120, Drive->Eui64.data(), 8);
    std::uint32_t BlockSize = Drive->Disk != nullptr ? Drive->Disk->BlockSize() : 512;
    // LBA format 0 keeps the block size as a power of two in bits 16 to 23: 512 gives 9 << 16, or
    // 0x00090000. The zeroed format selector makes format 0 the current one.
    Put32(Block, 128, Log2(BlockSize) << 16);
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
NvmePassThruInterface::Transfer(UINT32 NamespaceId,
                                EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet) const {
  const AttachedDrive *Drive = FindNamespace(NamespaceId);
  if (Drive == nullptr || Drive->Disk == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_NVM_EXPRESS_COMMAND &Command = *Packet.NvmeCmd;
  // The low half is in Cdw10 and the high half in Cdw11, which is widened before the shift so that
  // its bits are not lost.
  std::uint64_t Lba = Command.Cdw10 | (std::uint64_t{Command.Cdw11} << 32);
  // The block count is stored less one: a field of 7 means 8 blocks, or 4096 bytes at 512 bytes
  // each. The buffer may be larger than this, but not smaller.
  std::uint64_t Bytes = ((Command.Cdw12 & 0xFFFF) + 1ULL) * Drive->Disk->BlockSize();
  if (Packet.TransferBuffer == nullptr || Packet.TransferLength < Bytes) {
    return EFI_BAD_BUFFER_SIZE;
  }
  try {
    auto *Buffer = static_cast<std::uint8_t *>(Packet.TransferBuffer);
    if (Command.Cdw0.Opcode == NvmReadOpcode) {
      Drive->Disk->Read(Lba, std::span<std::uint8_t>(Buffer, Bytes));
    } else {
      Drive->Disk->Write(Lba, std::span<const std::uint8_t>(Buffer, Bytes));
    }
  } catch (const StorageError &Error) {
    // Write protection keeps its own status so that the caller can tell it from a failing disk;
    // other storage errors become a device error.
    return Error.Status() == EFI_WRITE_PROTECTED ? EFI_WRITE_PROTECTED : EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NvmePassThruInterface::PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                  UINT32 NamespaceId,
                                                  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
                                                  EFI_EVENT) {
  if (This == nullptr || Packet == nullptr || Packet->NvmeCmd == nullptr ||
      Packet->NvmeCompletion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<PassThruShim *>(This)->Owner;
  // Cleared before the dispatch, so a refused command also leaves a zeroed completion entry.
  // Failures are reported through the returned status.
  std::memset(Packet->NvmeCompletion, 0, sizeof(*Packet->NvmeCompletion));
  // Commands complete before the call returns, so an event is not needed.
  std::uint32_t Opcode = Packet->NvmeCmd->Cdw0.Opcode;
  if (Packet->QueueType == NVME_ADMIN_QUEUE) {
    return Opcode == NVME_ADMIN_IDENTIFY_CMD ? Self->Identify(NamespaceId, *Packet)
                                             : EFI_UNSUPPORTED;
  }
  if (Packet->QueueType == NVME_IO_QUEUE && (Opcode == NvmReadOpcode || Opcode == NvmWriteOpcode)) {
    return Self->Transfer(NamespaceId, *Packet);
  }
  // A queue type beyond the two known ones is a bad argument; a known queue with another opcode is
  // merely unsupported.
  return Packet->QueueType > NVME_IO_QUEUE ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Steps through the ids in rising order. With drives on ports 3, 1 and 5, the start value gives 1,
// then come 3 and 5, and the next call returns EFI_NOT_FOUND with the id unchanged.
EFI_STATUS EFIAPI NvmePassThruInterface::GetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                          UINT32 *NamespaceId) {
  if (This == nullptr || NamespaceId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<PassThruShim *>(This)->Owner;
  if (*NamespaceId != AllNamespaces && Self->FindNamespace(*NamespaceId) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The next larger namespace id, so that the walk ends whatever the order
  // of the machine's list.
  std::uint64_t Current = *NamespaceId == AllNamespaces ? 0 : *NamespaceId;
  // Zero can stand for "none found yet" because a port must be greater than Current, which is at
  // least 0.
  std::uint64_t Next = 0;
  for (const AttachedDrive &Drive : Self->Controller.Drives) {
    if (Drive.Port > Current && (Next == 0 || Drive.Port < Next)) {
      Next = Drive.Port;
    }
  }
  if (Next == 0) {
    return EFI_NOT_FOUND;
  }
  *NamespaceId = static_cast<UINT32>(Next);
  return EFI_SUCCESS;
}

// The path describes the namespace alone and does not contain the controller's path. A caller has
// to append it to that path to get a full one.
EFI_STATUS EFIAPI NvmePassThruInterface::BuildDevicePath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                         UINT32 NamespaceId,
                                                         EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (This == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<PassThruShim *>(This)->Owner;
  const AttachedDrive *Drive = Self->FindNamespace(NamespaceId);
  if (Drive == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The node is returned in pool memory that the caller frees.
  DevicePathBytes Path = AppendNode(EndPath(), NvmeNode(NamespaceId, Drive->Eui64));
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Self->Bs->AllocatePool(EfiBootServicesData, Path.size(), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Path is a local object, so its bytes are copied into the pool buffer before it goes away.
  std::memcpy(Buffer, Path.data(), Path.size());
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
  return EFI_SUCCESS;
}

// The reverse of BuildDevicePath. It examines just the first node and matches by namespace id; the
// EUI-64 in the node is not compared.
EFI_STATUS EFIAPI NvmePassThruInterface::GetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                      EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      UINT32 *NamespaceId) {
  if (This == nullptr || DevicePath == nullptr || NamespaceId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<PassThruShim *>(This)->Owner;
  // The length is two separate bytes, low byte first, because a device path node need not be
  // aligned.
  std::size_t Length = DevicePath->Length[0] | (DevicePath->Length[1] << 8);
  if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_NVME_NAMESPACE_DP ||
      Length != sizeof(NVME_NAMESPACE_DEVICE_PATH)) {
    return EFI_UNSUPPORTED;
  }
  std::span<const std::uint8_t> Node(reinterpret_cast<const std::uint8_t *>(DevicePath), Length);
  // The id follows the 4-byte node header. The length check above guarantees that these bytes
  // belong to the node.
  UINT32 Id = Le32(Node, 4);
  if (Self->FindNamespace(Id) == nullptr) {
    return EFI_NOT_FOUND;
  }
  *NamespaceId = Id;
  return EFI_SUCCESS;
}

NvmeDriver::NvmeDriver(EFI_BOOT_SERVICES *BootServices,
                       const StorageControllers &MachineControllers)
    : DiskControllerDriver(BootServices, MachineControllers, ControllerKind::Nvme,
                           NvmeDriverVersion) {}

// Each byte of the model becomes one UTF-16 unit without decoding, which suits ASCII names. A
// missing description or an empty model gets the generic title.
std::u16string NvmeDriver::ControllerTitle(const StorageControllerDescription *Controller) const {
  if (Controller == nullptr || Controller->Model.empty()) {
    return u"NVM Express Controller";
  }
  return {Controller->Model.begin(), Controller->Model.end()};
}

// All three bytes must match, so a mass-storage controller with another programming interface is
// declined.
bool NvmeDriver::ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                              std::uint8_t Interface) const {
  return BaseClass == MassStorageClass && SubClass == NvmSubClass &&
         Interface == NvmExpressInterface;
}

// Uses the same node builder as BuildDevicePath, so a child's path and the pass-through answer
// agree for a drive.
std::vector<std::uint8_t> NvmeDriver::DriveNode(const AttachedDrive &Drive) const {
  return NvmeNode(Drive.Port, Drive.Eui64);
}

// Interfaces receives a raw pointer into the pass-through object and Objects receives its
// ownership. The object must be kept for as long as the interface is installed.
void NvmeDriver::AddControllerInterfaces(ControllerExtras &Extras,
                                         const StorageControllerDescription &Controller,
                                         const DevicePathBytes &) {
  auto PassThru = std::make_shared<NvmePassThruInterface>(Controller, Bs);
  Extras.Interfaces.push_back({&PassThruGuid, PassThru->Protocol()});
  Extras.Objects.push_back(std::move(PassThru));
}

} // namespace hostdxe::storage
