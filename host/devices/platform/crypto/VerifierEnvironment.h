// SPDX-License-Identifier: MIT
//
// A small DXE environment for running the image verifier on one image
// outside a simulated machine (the hash and verify tools, unit tests): pool
// memory with leak accounting, variables held in memory, configuration
// tables, and LocateProtocol over a set of registered interfaces. Every other
// service answers EFI_UNSUPPORTED. One environment is active at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe::crypto {

class VerifierEnvironment {
public:
  VerifierEnvironment();
  ~VerifierEnvironment();
  VerifierEnvironment(const VerifierEnvironment &) = delete;
  VerifierEnvironment &operator=(const VerifierEnvironment &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(&Image); }

  void SetVariable(const std::u16string &Name, const EFI_GUID &Vendor,
                   std::vector<std::uint8_t> Data);
  void RemoveVariable(const std::u16string &Name, const EFI_GUID &Vendor);
  // Makes every read of the variable fail with Status.
  void FailVariable(const std::u16string &Name, const EFI_GUID &Vendor, EFI_STATUS Status);

  void AddProtocol(const EFI_GUID &Protocol, void *Interface);
  void FailConfigurationTableInstalls(bool Fail) { FailInstalls = Fail; }
  // Uninstalls the table of that GUID and frees it when it is a pool block.
  void RemoveConfigurationTable(const EFI_GUID &Guid);
  // The installed table of that GUID, or NULL.
  void *ConfigurationTable(const EFI_GUID &Guid) const;

  std::size_t OutstandingAllocations() const { return Blocks.size(); }
  std::size_t BadFrees() const { return BadFreeCount; }
  // The pool type of a live block (to check runtime vs boot-services data).
  std::optional<EFI_MEMORY_TYPE> PoolTypeOf(const void *Block) const;

private:
  using VariableKey = std::pair<std::u16string, std::string>;
  static VariableKey KeyOf(const std::u16string &Name, const EFI_GUID &Vendor);

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length);
  static VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface);
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Vendor,
                                       UINT32 *Attributes, UINTN *DataSize, VOID *Data);

  static VerifierEnvironment *Active;

  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  int Image = 0;
  std::map<void *, std::pair<std::size_t, EFI_MEMORY_TYPE>> Blocks;
  std::size_t BadFreeCount = 0;
  std::map<VariableKey, std::vector<std::uint8_t>> Variables;
  std::map<VariableKey, EFI_STATUS> FailingVariables;
  std::vector<std::pair<EFI_GUID, void *>> Protocols;
  std::vector<EFI_CONFIGURATION_TABLE> Tables;
  bool FailInstalls = false;
};

} // namespace hostdxe::crypto
