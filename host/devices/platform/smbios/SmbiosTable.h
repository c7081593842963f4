// SPDX-License-Identifier: MIT
//
// EFI_SMBIOS_PROTOCOL over the records of one machine: Add (a record's
// formatted area and its string set, up to the double zero), UpdateString,
// Remove and GetNext in handle order. Records come from callers and are
// read no further than 64 KiB while their end is looked for. A record
// pointer from GetNext stays valid until that record changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/Smbios.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

struct SmbiosBiosInformation {
  std::string Vendor = "hostdxe";
  std::string Version = "1.0";
  std::string ReleaseDate = "12/22/2026";
};

class SmbiosTable {
public:
  // Installs the protocol on a new handle with a type 0 record built from
  // Bios (handle 0). Throws std::runtime_error when the install fails.
  SmbiosTable(EFI_BOOT_SERVICES *BootServices, const SmbiosBiosInformation &Bios);
  ~SmbiosTable();
  SmbiosTable(const SmbiosTable &) = delete;
  SmbiosTable &operator=(const SmbiosTable &) = delete;

  EFI_SMBIOS_PROTOCOL *Protocol() { return &Shim.Protocol; }

private:
  struct Entry {
    std::vector<std::uint8_t> Bytes;
    EFI_HANDLE Producer = nullptr;
  };
  struct ProtocolShim {
    EFI_SMBIOS_PROTOCOL Protocol;
    SmbiosTable *Owner;
  };
  static SmbiosTable *Self(const EFI_SMBIOS_PROTOCOL *This);
  EFI_STATUS AddRecord(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE *Handle,
                       const EFI_SMBIOS_TABLE_HEADER *Record);
  EFI_STATUS Update(EFI_SMBIOS_HANDLE Handle, UINTN Number, const CHAR8 *String);

  static EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                               EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
  static EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL *This,
                                        EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                        CHAR8 *String);
  static EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE Handle);
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                   EFI_HANDLE *ProducerHandle);

  EFI_BOOT_SERVICES *Bs;
  std::map<EFI_SMBIOS_HANDLE, Entry> Records;
  ProtocolShim Shim{};
  EFI_HANDLE ProtocolHandle = nullptr;
};

} // namespace hostdxe::platform
