// SPDX-License-Identifier: MIT
//
// EFI_LEGACY_BIOS_PROTOCOL of a machine with a compatibility BIOS:
// GetBbsInfo reports the machine's BBS table (packed 69-byte entries whose
// description strings lie in real-mode memory at DescStringSegment:
// DescStringOffset), LegacyBoot ends the boot as an OS hand-off recorded in
// the trace, and ShadowAllLegacyOproms offers each PCI device's legacy ROM to
// the option-ROM launch policy (host/devices/legacy/LegacyRomLaunch.h) and
// records that it ran. Calls into
// real-mode code (Int86, FarCall86) and ROM installation are not modelled
// and answer FALSE or EFI_UNSUPPORTED.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/devices/legacy/LegacyBiosDescription.h"
#include "host/devices/legacy/RealModeMemory.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/SystemTable.h"

namespace hostdxe::legacy {

class LegacyBios {
public:
  // Installs the protocol on a new handle. Throws std::runtime_error when
  // real-mode memory cannot be mapped or the protocol cannot be installed.
  // With System, a legacy boot records the BootCurrent the boot manager set.
  LegacyBios(EFI_BOOT_SERVICES *BootServices, const LegacyBiosDescription &Description,
             EFI_SYSTEM_TABLE *System = nullptr);
  ~LegacyBios();
  LegacyBios(const LegacyBios &) = delete;
  LegacyBios &operator=(const LegacyBios &) = delete;

  EFI_LEGACY_BIOS_PROTOCOL *Protocol() { return &Shim.Protocol; }
  unsigned ShadowCalls() const { return Shadowed; }

private:
  struct ProtocolShim {
    EFI_LEGACY_BIOS_PROTOCOL Protocol;
    LegacyBios *Owner;
  };
  static LegacyBios *Self(EFI_LEGACY_BIOS_PROTOCOL *This);
  std::optional<std::uint16_t> BootCurrent() const;
  void LinkDiskHandles();

  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *, UINT8, EFI_IA32_REGISTER_SET *);
  static BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL *, UINT16, UINT16,
                                  EFI_IA32_REGISTER_SET *, VOID *, UINTN);
  static EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **, UINTN *,
                                       UINTN *);
  static EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **, UINTN *,
                                         UINT8 *, UINT8 *, VOID **, UINT32 *);
  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This,
                                      BBS_BBS_DEVICE_PATH *BootOption, UINT32 LoadOptionsSize,
                                      VOID *LoadOptions);
  static EFI_STATUS EFIAPI UpdateKeyboardLedStatus(EFI_LEGACY_BIOS_PROTOCOL *, UINT8);
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount,
                                      HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  static EFI_STATUS EFIAPI ShadowAllLegacyOproms(EFI_LEGACY_BIOS_PROTOCOL *This);
  static EFI_STATUS EFIAPI PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount,
                                            BBS_TABLE **BbsTable);
  static EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, UINTN, UINTN,
                                           VOID **);
  static EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, VOID *, VOID *);
  static EFI_STATUS EFIAPI BootUnconventionalDevice(EFI_LEGACY_BIOS_PROTOCOL *, UDC_ATTRIBUTES,
                                                    UINTN, VOID *, VOID *);

  EFI_BOOT_SERVICES *Bs;
  EFI_SYSTEM_TABLE *St;
  RealModeMemory LowMemory;
  std::vector<BBS_TABLE> Table;
  // The table reports no IDE channels; the pointer still names a record.
  HDD_INFO NoHdd{};
  unsigned Shadowed = 0;
  ProtocolShim Shim{};
  EFI_HANDLE Handle = nullptr;
};

} // namespace hostdxe::legacy
