// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/VerifierEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace hostdxe::crypto {

// Provides UEFI boot, runtime and system tables backed by ordinary process memory. The table
// functions get no object pointer, so these static methods find variables, protocols, pool blocks
// and configuration tables through Active, which must be set before they touch that state. The
// owner fills in variables and protocols, other code calls through the tables, and the owner can
// then look at the results, such as installed tables and pool types.
VerifierEnvironment *VerifierEnvironment::Active = nullptr;

VerifierEnvironment::VerifierEnvironment() {
  // Throwing before Active is set leaves the first instance in charge, as the destructor does not
  // run for a failed constructor.
  if (Active != nullptr) {
    throw std::logic_error("VerifierEnvironment: only one instance may be active at a time");
  }
  Active = this;
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.HeaderSize = sizeof(Boot);
  Boot.AllocatePool = &VerifierEnvironment::AllocatePool;
  Boot.FreePool = &VerifierEnvironment::FreePool;
  Boot.CopyMem = &VerifierEnvironment::CopyMem;
  Boot.SetMem = &VerifierEnvironment::SetMem;
  Boot.InstallConfigurationTable = &VerifierEnvironment::InstallConfigurationTable;
  Boot.LocateProtocol = &VerifierEnvironment::LocateProtocol;
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  Runtime.GetVariable = &VerifierEnvironment::GetVariable;
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.HeaderSize = sizeof(System);
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
}

VerifierEnvironment::~VerifierEnvironment() {
  // Blocks still allocated go with the environment, including installed tables that came from the
  // pool.
  for (auto &[Block, Info] : Blocks) {
    std::free(Block);
  }
  Active = nullptr;
}

VerifierEnvironment::VariableKey VerifierEnvironment::KeyOf(const std::u16string &Name,
                                                            const EFI_GUID &Vendor) {
  // The vendor GUID is kept as its raw 16 bytes with an explicit length, so zero bytes inside it
  // do not cut it short.
  return {Name, std::string(reinterpret_cast<const char *>(&Vendor), sizeof(Vendor))};
}

void VerifierEnvironment::SetVariable(const std::u16string &Name, const EFI_GUID &Vendor,
                                      std::vector<std::uint8_t> Data) {
  Variables[KeyOf(Name, Vendor)] = std::move(Data);
}

void VerifierEnvironment::RemoveVariable(const std::u16string &Name, const EFI_GUID &Vendor) {
  Variables.erase(KeyOf(Name, Vendor));
}

void VerifierEnvironment::FailVariable(const std::u16string &Name, const EFI_GUID &Vendor,
                                       EFI_STATUS Status) {
  // GetVariable looks here first, so this status wins over stored data, and neither SetVariable
  // nor RemoveVariable lifts it.
  FailingVariables[KeyOf(Name, Vendor)] = Status;
}

void VerifierEnvironment::AddProtocol(const EFI_GUID &Protocol, void *Interface) {
  // The interface is not freed here. LocateProtocol takes the first match, so a second entry for
  // the same GUID is never returned.
  Protocols.emplace_back(Protocol, Interface);
}

void *VerifierEnvironment::ConfigurationTable(const EFI_GUID &Guid) const {
  for (const auto &Entry : Tables) {
    if (Entry.VendorGuid == Guid) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

void VerifierEnvironment::RemoveConfigurationTable(const EFI_GUID &Guid) {
  for (auto Entry = Tables.begin(); Entry != Tables.end(); ++Entry) {
    if (Entry->VendorGuid == Guid) {
      // Unlike installing a null table, this also frees the table when it is a pool block;
      // otherwise just the entry goes.
      if (auto Block = Blocks.find(Entry->VendorTable); Block != Blocks.end()) {
        std::free(Block->first);
        Blocks.erase(Block);
      }
      Tables.erase(Entry);
      System.ConfigurationTable = Tables.data();
      System.NumberOfTableEntries = Tables.size();
      return;
    }
  }
}

std::optional<EFI_MEMORY_TYPE> VerifierEnvironment::PoolTypeOf(const void *Block) const {
  // Only the exact start address of a live block is found, not a pointer into its middle.
  auto Found = Blocks.find(const_cast<void *>(Block));
  if (Found == Blocks.end()) {
    return std::nullopt;
  }
  return Found->second.second;
}

EFI_STATUS EFIAPI VerifierEnvironment::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size,
                                                    VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // malloc(0) may return null, which would look like a lack of memory; the recorded size stays 0.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Active->Blocks[Block] = {Size, Type};
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VerifierEnvironment::FreePool(VOID *Buffer) {
  auto Found = Active->Blocks.find(Buffer);
  // A pointer that is not in Blocks, such as null or one from elsewhere, is counted and never
  // reaches free.
  if (Found == Active->Blocks.end()) {
    Active->BadFreeCount++;
    return EFI_INVALID_PARAMETER;
  }
  std::free(Found->first);
  Active->Blocks.erase(Found);
  return EFI_SUCCESS;
}

VOID EFIAPI VerifierEnvironment::CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  // memmove keeps the copy correct when the two ranges overlap.
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI VerifierEnvironment::SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  std::memset(Buffer, Value, Size);
}

// Installing replaces the table of that GUID; a NULL table removes it.
EFI_STATUS EFIAPI VerifierEnvironment::InstallConfigurationTable(const EFI_GUID *Guid,
                                                                 VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // This switch stops removals as well as new tables.
  if (Active->FailInstalls) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto &Tables = Active->Tables;
  for (auto Entry = Tables.begin(); Entry != Tables.end(); ++Entry) {
    if (Entry->VendorGuid == *Guid) {
      if (Table == nullptr) {
        Tables.erase(Entry);
      } else {
        Entry->VendorTable = Table;
      }
      Active->System.ConfigurationTable = Tables.data();
      Active->System.NumberOfTableEntries = Tables.size();
      return EFI_SUCCESS;
    }
  }
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  Tables.push_back({*Guid, Table});
  // Growing the vector may move its storage, so the pointer and count in System are refreshed
  // after each change.
  Active->System.ConfigurationTable = Tables.data();
  Active->System.NumberOfTableEntries = Tables.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VerifierEnvironment::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                                      VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &[Guid, Found] : Active->Protocols) {
    if (Guid == *Protocol) {
      *Interface = Found;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI VerifierEnvironment::GetVariable(const CHAR16 *Name, const EFI_GUID *Vendor,
                                                   UINT32 *Attributes, UINTN *DataSize,
                                                   VOID *Data) {
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VariableKey Key = KeyOf(std::u16string(Name), *Vendor);
  if (auto Failing = Active->FailingVariables.find(Key);
      Failing != Active->FailingVariables.end()) {
    return Failing->second;
  }
  auto Found = Active->Variables.find(Key);
  if (Found == Active->Variables.end()) {
    return EFI_NOT_FOUND;
  }
  const auto &Value = Found->second;
  // With a 10-byte value and *DataSize 4, the caller gets 10 back and can retry. Null Data asks
  // for the size in the same way, whatever *DataSize says, but an empty value succeeds even then.
  if (*DataSize < Value.size() || (Data == nullptr && !Value.empty())) {
    *DataSize = Value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Value.empty()) {
    std::memcpy(Data, Value.data(), Value.size());
  }
  *DataSize = Value.size();
  if (Attributes != nullptr) {
    *Attributes =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe::crypto
