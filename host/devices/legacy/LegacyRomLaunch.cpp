// SPDX-License-Identifier: MIT
#include "host/devices/legacy/LegacyRomLaunch.h"

#include <cstdio>
#include <string>

#include "host/core/Trace.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/OptionRomPolicy.h"

namespace hostdxe::legacy {
namespace {

// Picks out the PCI devices whose ROM holds a legacy image and lets a policy callback decide how
// each one is recorded. LaunchLegacyOptionRoms walks the PCI I/O handles, HasLegacyImage filters
// their ROM bytes, and LocationText names the device in the trace note. No ROM code is executed
// here: a ROM that "runs" is a trace entry. The policy hears of each legacy ROM in turn and then
// gets one null call, which has to stay after the loop.
constexpr std::size_t RomBlock = 512;
constexpr std::size_t PcirPointerOffset = 0x18;
constexpr std::size_t PcirLength = 24;
constexpr std::uint8_t CodeTypeLegacy = 0;
constexpr std::uint8_t LastImageIndicator = 0x80;
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID KindPolicyGuid = OPTION_ROM_KIND_POLICY_PROTOCOL_GUID;

std::uint16_t Read16(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  // Little-endian and without a bounds check, so callers make sure that Offset + 1 lies inside
  // Bytes. The bytes 55 AA read as 0xAA55.
  return static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

std::string LocationText(EFI_PCI_IO_PROTOCOL *PciIo) {
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (PciIo->GetLocation == nullptr ||
      PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function) != EFI_SUCCESS) {
    return "?";
  }
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02zX:%02zX.%zX", static_cast<std::size_t>(Bus),
                static_cast<std::size_t>(Device), static_cast<std::size_t>(Function));
  return Text;
}

} // namespace

bool HasLegacyImage(std::span<const std::uint8_t> Rom) {
  std::size_t Offset = 0;
  // Room for 0x1A bytes covers both the signature at 0 and the PCIR pointer at 0x18.
  while (Offset + PcirPointerOffset + 2 <= Rom.size()) {
    std::span<const std::uint8_t> Image = Rom.subspan(Offset);
    if (Read16(Image, 0) != 0xAA55) {
      return false;
    }
    // The pointer counts from the start of this image, not of the ROM. Checking the whole 24-byte
    // structure here keeps the reads at +16, +20 and +21 in range.
    const std::size_t Pcir = Read16(Image, PcirPointerOffset);
    if (Pcir + PcirLength > Image.size() || Image[Pcir] != 'P' || Image[Pcir + 1] != 'C' ||
        Image[Pcir + 2] != 'I' || Image[Pcir + 3] != 'R') {
      return false;
    }
    if (Image[Pcir + 20] == CodeTypeLegacy) {
      return true;
    }
    const std::size_t Blocks = Read16(Image, Pcir + 16);
    // A zero length would leave Offset unchanged and the loop would never end.
    if (Blocks == 0 || (Image[Pcir + 21] & LastImageIndicator) != 0) {
      return false;
    }
    // Lengths count 512-byte blocks: 3 blocks move on by 1536 bytes.
    Offset += Blocks * RomBlock;
  }
  return false;
}

void LaunchLegacyOptionRoms(EFI_BOOT_SERVICES *Bs, EFI_HANDLE LegacyBiosHandle) {
  OPTION_ROM_KIND_POLICY_PROTOCOL *Policy = nullptr;
  if (Bs->HandleProtocol(LegacyBiosHandle, &KindPolicyGuid, reinterpret_cast<VOID **>(&Policy)) !=
      EFI_SUCCESS) {
    Policy = nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Bs->LocateHandleBuffer(ByProtocol, &PciIoGuid, nullptr, &Count, &Handles) == EFI_SUCCESS) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
      if (Bs->HandleProtocol(Handles[Index], &PciIoGuid, reinterpret_cast<VOID **>(&PciIo)) !=
              EFI_SUCCESS ||
          PciIo->RomImage == nullptr ||
          !HasLegacyImage({static_cast<const std::uint8_t *>(PciIo->RomImage),
                           static_cast<std::size_t>(PciIo->RomSize)})) {
        continue;
      }
      // Starts as allowed, so without a policy the ROM counts as run; the callback can change the
      // record through the pointer.
      OPTION_ROM_LAUNCH_RECORD Record{PciIo, 1};
      if (Policy != nullptr && Policy->AfterLegacyLaunch != nullptr) {
        Policy->AfterLegacyLaunch(&Record);
      }
      if (Trace *Log = Trace::Active()) {
        Log->Record(TraceKind::Note, {{"what", Record.Allowed != 0 ? "legacy option ROM run"
                                                                   : "legacy option ROM not run"},
                                      {"pci", LocationText(PciIo)}});
      }
    }
    Bs->FreePool(Handles);
  }
  // Sent even when no PCI handle was found.
  if (Policy != nullptr && Policy->AfterLegacyLaunch != nullptr) {
    Policy->AfterLegacyLaunch(nullptr);
  }
}

} // namespace hostdxe::legacy
