// SPDX-License-Identifier: MIT
#include "host/devices/legacy/LegacyBios.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/core/BootEnd.h"
#include "host/core/Trace.h"
#include "host/devices/legacy/LegacyRomLaunch.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"

namespace hostdxe::legacy {

namespace {

// Publishes the legacy BIOS protocol over a table of BBS boot entries built once from the machine
// description. GetBbsInfo hands out a pointer to the live table, so priorities the firmware writes
// there are what LegacyBoot later reads. LegacyBoot runs no boot code: it validates the option,
// records the handoff in the trace and ends the boot. Self leads each call that needs state from
// the protocol pointer back to the object; the other services answer with a fixed result.
constexpr EFI_GUID LegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
// A BBS node longer than this is not a boot device the table could name.
constexpr std::size_t MaximumBbsNodeLength = 0x400;

// Two lowercase digits per byte, without separators: 7F FF 04 00 gives "7fff0400". Digits has room
// for the two and the terminator.
std::string HexOf(const std::uint8_t *Bytes, std::size_t Length) {
  std::string Text;
  char Digits[3];
  for (std::size_t Index = 0; Index < Length; Index++) {
    std::snprintf(Digits, sizeof(Digits), "%02x", Bytes[Index]);
    Text += Digits;
  }
  return Text;
}

// The PCI device and function of the first PCI node of a device path, as
// Device << 8 | Function; nullopt without one. The walk stays in 64 KiB.
std::optional<unsigned> PciLocationOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *Node = reinterpret_cast<const std::uint8_t *>(Path);
  for (std::size_t Walked = 0; Node != nullptr && Walked < 0x10000;) {
    std::size_t Length = Node[2] | (Node[3] << 8);
    // A length below the 4-byte node header is malformed, and a length of 0 would keep the walk on
    // the same node forever.
    if (Node[0] == END_DEVICE_PATH_TYPE || Length < 4) {
      return std::nullopt;
    }
    if (Node[0] == HARDWARE_DEVICE_PATH && Node[1] == HW_PCI_DP && Length >= 6) {
      // Byte 4 of a PCI node is the function and byte 5 the device, so device 31, function 2 gives
      // 0x1F02.
      return (static_cast<unsigned>(Node[5]) << 8) | Node[4];
    }
    Node += Length;
    Walked += Length;
  }
  return std::nullopt;
}

} // namespace

// A compatibility BIOS keeps the UEFI handle of each disk it boots in the
// entry's two firmware words: the whole-disk block device of the entry's
// PCI controller, once the controller's drivers made one.
void LegacyBios::LinkDiskHandles() {
  const EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&BlockIoGuid), nullptr, &Count,
                             &Handles) != EFI_SUCCESS) {
    // No block device exists yet; the entries keep their zero words and a later call tries again.
    return;
  }
  for (BBS_TABLE &Entry : Table) {
    // Only disks without a handle are looked up, so words already set, by an earlier call or by
    // the firmware, are kept.
    if (Entry.DeviceType != BBS_TYPE_HARDDRIVE || Entry.IBV1 != 0 || Entry.IBV2 != 0) {
      continue;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *BlockIo = nullptr;
      VOID *Path = nullptr;
      // Partitions are passed over because the entry stands for the whole disk. A path without a
      // PCI node yields nullopt, which compares unequal to every location and is skipped too.
      if (Bs->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&BlockIoGuid), &BlockIo) !=
              EFI_SUCCESS ||
          static_cast<EFI_BLOCK_IO_PROTOCOL *>(BlockIo)->Media->LogicalPartition ||
          Bs->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&DevicePathGuid), &Path) !=
              EFI_SUCCESS ||
          PciLocationOf(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)) !=
              ((Entry.Device << 8) | Entry.Function)) {
        continue;
      }
      // The handle is split over two 32-bit words: 0x123456780 is stored as IBV1 0x23456780 and
      // IBV2 0x1. Widening before the shift keeps it defined where pointers have 32 bits.
      auto Value = reinterpret_cast<std::uintptr_t>(Handles[Index]);
      Entry.IBV1 = static_cast<UINT32>(Value);
      Entry.IBV2 = static_cast<UINT32>(static_cast<std::uint64_t>(Value) >> 32);
      // The first matching handle wins when a controller has several disks.
      break;
    }
  }
  // LocateHandleBuffer allocated the array from pool, and the caller has to free it.
  Bs->FreePool(Handles);
}

LegacyBios::LegacyBios(EFI_BOOT_SERVICES *BootServices, const LegacyBiosDescription &Description,
                       EFI_SYSTEM_TABLE *System)
    : Bs(BootServices), St(System) {
  for (const BbsEntryDescription &Entry : Description.Entries) {
    // Zeroing matters beyond tidiness: LinkDiskHandles takes zero firmware words to mean that no
    // handle is set, and an entry without a description keeps 0:0 as its string address.
    BBS_TABLE Record{};
    Record.BootPriority = Entry.BootPriority;
    Record.Bus = Entry.Bus;
    Record.Device = Entry.Device;
    Record.Function = Entry.Function;
    Record.Class = Entry.Class;
    Record.SubClass = Entry.SubClass;
    Record.DeviceType = Entry.DeviceType;
    Record.StatusFlags = BBS_STATUS_ENABLED;
    if (!Entry.Description.empty()) {
      // The table holds real-mode segment:offset pairs, so the text is placed in LowMemory and not
      // referenced from the description.
      auto Address = LowMemory.PlaceString(Entry.Description);
      if (!Address) {
        throw std::runtime_error("legacy BIOS: the BBS descriptions do not fit in 64 KiB");
      }
      Record.DescStringSegment = Address->Segment;
      Record.DescStringOffset = Address->Offset;
    }
    Table.push_back(Record);
  }
  // The initializers are positional and must follow the protocol's member order.
  Shim.Protocol = {Int86,
                   FarCall86,
                   CheckPciRom,
                   InstallPciRom,
                   LegacyBoot,
                   UpdateKeyboardLedStatus,
                   GetBbsInfo,
                   ShadowAllLegacyOproms,
                   PrepareToBootEfi,
                   GetLegacyRegion,
                   CopyLegacyRegion,
                   BootUnconventionalDevice};
  Shim.Owner = this;
  // Installed last, since callers can reach the table and the owner as soon as the protocol is
  // published.
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&LegacyBiosGuid),
                                             EFI_NATIVE_INTERFACE, &Shim.Protocol))) {
    throw std::runtime_error("legacy BIOS: the protocol could not be installed");
  }
}

LegacyBios::~LegacyBios() {
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&LegacyBiosGuid), &Shim.Protocol);
}

LegacyBios *LegacyBios::Self(EFI_LEGACY_BIOS_PROTOCOL *This) {
  // The cast relies on Protocol being the shim's first member and on This being the installed
  // instance, not a copy of it.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolShim *>(This)->Owner;
}

// No 16-bit code runs and the register set is left as the caller passed it; FarCall86 does the
// same.
BOOLEAN EFIAPI LegacyBios::Int86(EFI_LEGACY_BIOS_PROTOCOL *, UINT8, EFI_IA32_REGISTER_SET *) {
  return FALSE;
}

BOOLEAN EFIAPI LegacyBios::FarCall86(EFI_LEGACY_BIOS_PROTOCOL *, UINT16, UINT16,
                                     EFI_IA32_REGISTER_SET *, VOID *, UINTN) {
  return FALSE;
}

EFI_STATUS EFIAPI LegacyBios::CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **, UINTN *,
                                          UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **,
                                            UINTN *, UINT8 *, UINT8 *, VOID **, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This,
                                         BBS_BBS_DEVICE_PATH *BootOption, UINT32 LoadOptionsSize,
                                         VOID *LoadOptions) {
  if (Self(This) == nullptr || BootOption == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The node length is stored as two bytes, low byte first. The lower bound guarantees that
  // DeviceType can be read, and the upper one limits the copy made below.
  const std::size_t Length = BootOption->Header.Length[0] | (BootOption->Header.Length[1] << 8);
  if (Length < sizeof(BBS_BBS_DEVICE_PATH) || Length > MaximumBbsNodeLength) {
    return EFI_INVALID_PARAMETER;
  }
  // The path of the option that booted: the BBS node and an end node.
  std::vector<std::uint8_t> Path(reinterpret_cast<const std::uint8_t *>(BootOption),
                                 reinterpret_cast<const std::uint8_t *>(BootOption) + Length);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // The BBS priorities as the firmware left them: what the legacy BIOS boots
  // in order.
  nlohmann::json Priorities = nlohmann::json::array();
  // The array follows table order, so a priority's position identifies its entry.
  for (const BBS_TABLE &Entry : Self(This)->Table) {
    UINT16 Priority = Entry.BootPriority; // a copy: the packed field is not aligned
    Priorities.push_back(Priority);
  }
  nlohmann::json Data = {{"legacy", true},
                         {"path", HexOf(Path.data(), Path.size())},
                         {"bbs-type", BootOption->DeviceType},
                         {"bbs-priorities", std::move(Priorities)},
                         {"load-options-size", LoadOptionsSize}};
  std::optional<std::uint16_t> BootCurrent = Self(This)->BootCurrent();
  // The key is present even without the variable, with null as its value.
  Data["boot-current"] = BootCurrent ? nlohmann::json(*BootCurrent) : nlohmann::json(nullptr);
  // The record has to be written before EndBoot, as nothing after that call runs.
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::OsHandoff, std::move(Data));
  }
  // DeviceType has 16 bits, so the longest text is "0xFFFF", which fits with its terminator.
  char Type[8];
  std::snprintf(Type, sizeof(Type), "0x%02X", BootOption->DeviceType);
  std::string Detail = std::string("legacy boot of a BBS device of type ") + Type + " took control";
  if (BootCurrent) {
    char Option[16];
    std::snprintf(Option, sizeof Option, " (Boot%04X)", *BootCurrent);
    Detail += Option;
  }
  // There is no return statement after this, so EndBoot must not come back.
  EndBoot({BootEndReason::OsHandoff, EFI_SUCCESS, Detail});
}

std::optional<std::uint16_t> LegacyBios::BootCurrent() const {
  EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  std::uint16_t Number = 0;
  UINTN Size = sizeof Number;
  // Anything but a two-byte value counts as absent: a longer variable fails with
  // EFI_BUFFER_TOO_SMALL and a shorter one fails the size check. A missing system table gives
  // nullopt as well.
  if (St == nullptr || St->RuntimeServices == nullptr ||
      St->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &Global, nullptr,
                                       &Size, &Number) != EFI_SUCCESS ||
      Size != sizeof Number) {
    return std::nullopt;
  }
  return Number;
}

EFI_STATUS EFIAPI LegacyBios::UpdateKeyboardLedStatus(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8) {
  return Self(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBios::GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount,
                                         HDD_INFO **HddInfo, UINT16 *BbsCount,
                                         BBS_TABLE **BbsTable) {
  LegacyBios *Bios = Self(This);
  if (Bios == nullptr || HddCount == nullptr || HddInfo == nullptr || BbsCount == nullptr ||
      BbsTable == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Repeated on every call, because drivers may have produced disk handles since the last one.
  Bios->LinkDiskHandles();
  *HddCount = 0;
  *HddInfo = &Bios->NoHdd;
  *BbsCount = static_cast<UINT16>(Bios->Table.size());
  *BbsTable = Bios->Table.empty() ? nullptr : Bios->Table.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBios::ShadowAllLegacyOproms(EFI_LEGACY_BIOS_PROTOCOL *This) {
  LegacyBios *Bios = Self(This);
  if (Bios == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counts every request, and the launch is repeated each time too.
  Bios->Shadowed++;
  LaunchLegacyOptionRoms(Bios->Bs, Bios->Handle);
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", "legacy option ROMs shadowed"}});
  }
  return EFI_SUCCESS;
}

// Goes through GetBbsInfo, so disk handles are linked here as well. The two HDD locals exist
// because that method rejects null outputs; their values are discarded.
EFI_STATUS EFIAPI LegacyBios::PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount,
                                               BBS_TABLE **BbsTable) {
  UINT16 HddCount = 0;
  HDD_INFO *HddInfo = nullptr;
  return GetBbsInfo(This, &HddCount, &HddInfo, BbsCount, BbsTable);
}

EFI_STATUS EFIAPI LegacyBios::GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, UINTN, UINTN,
                                              VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}

// Returns to the caller without ending the boot, unlike LegacyBoot.
EFI_STATUS EFIAPI LegacyBios::BootUnconventionalDevice(EFI_LEGACY_BIOS_PROTOCOL *, UDC_ATTRIBUTES,
                                                       UINTN, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}

} // namespace hostdxe::legacy
