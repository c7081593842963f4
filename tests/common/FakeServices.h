// SPDX-License-Identifier: MIT
//
// Protocol lookup for library tests: a PoolOnlyPlatform whose LocateProtocol,
// HandleProtocol and GetVariable answer from maps the test fills. Only one
// instance may exist at a time.
#pragma once

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/ModuleGlobals.h"
#include "tests/support/PoolOnlyPlatform.h"
#include "uefi/Uefi.h"

namespace hostdxe::testing {

// Answers protocol and variable lookups from the maps below and initialises the module globals
// with the patched system table, so library code under test can use its services as usual. The
// static service functions find the maps through the one active instance. The maps need an
// ordering for their GUID keys; comparing the raw bytes gives one that is consistent, though it
// has no numeric meaning.
struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const {
    return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
  }
};

// Orders by handle and uses the GUID only for equal handles, so the same protocol can sit on
// several handles with different interfaces.
struct HandleGuidLess {
  bool operator()(const std::pair<EFI_HANDLE, EFI_GUID> &A,
                  const std::pair<EFI_HANDLE, EFI_GUID> &B) const {
    if (A.first != B.first) {
      return A.first < B.first;
    }
    return GuidLess()(A.second, B.second);
  }
};

class FakeServices {
public:
  // The check comes first, so a refused second instance leaves the active one in place. The
  // globals are initialised last, after the table has its replacements.
  FakeServices() {
    if (Active != nullptr) {
      throw std::logic_error("FakeServices: only one instance may be active at a time");
    }
    Active = this;
    EFI_SYSTEM_TABLE *System = Platform.SystemTable();
    System->BootServices->LocateProtocol = &LocateProtocol;
    System->BootServices->HandleProtocol = &HandleProtocol;
    System->RuntimeServices->GetVariable = &GetVariable;
    InitializeModuleGlobals(Platform.ImageHandle(), System);
  }
  ~FakeServices() { Active = nullptr; }
  FakeServices(const FakeServices &) = delete;
  FakeServices &operator=(const FakeServices &) = delete;

  PoolOnlyPlatform Platform;
  // Holds plain pointers: the test owns the interfaces and has to keep them alive while they can
  // be looked up.
  std::map<EFI_GUID, VOID *, GuidLess> Protocols;
  std::map<std::pair<EFI_HANDLE, EFI_GUID>, VOID *, HandleGuidLess> HandleProtocols;
  // Variables of any vendor GUID, by name.
  std::map<std::u16string, std::vector<UINT8>> Variables;
  // Counts failed lookups as well as successful ones.
  unsigned LocateCalls = 0;

  // Replaces an earlier value of the same name. The length comes from the view, so a string
  // literal is stored without its terminator.
  void SetVariable(const char16_t *Name, std::string_view Bytes) {
    Variables[Name] = std::vector<UINT8>(Bytes.begin(), Bytes.end());
  }

private:
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
    Active->LocateCalls++;
    auto Found = Active->Protocols.find(*Protocol);
    if (Found == Active->Protocols.end()) {
      *Interface = nullptr;
      return EFI_NOT_FOUND;
    }
    *Interface = Found->second;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface) {
    auto Found = Active->HandleProtocols.find({Handle, *Protocol});
    if (Found == Active->HandleProtocols.end()) {
      *Interface = nullptr;
      return EFI_UNSUPPORTED;
    }
    *Interface = Found->second;
    return EFI_SUCCESS;
  }

  // Ignores the vendor GUID and leaves the attributes unwritten.
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *, UINT32 *,
                                       UINTN *DataSize, VOID *Data) {
    auto Found = Active->Variables.find(Name);
    if (Found == Active->Variables.end()) {
      return EFI_NOT_FOUND;
    }
    const std::vector<UINT8> &Value = Found->second;
    // Supports the usual two calls: for a 3-byte value a size of 0 gives EFI_BUFFER_TOO_SMALL and
    // sets the size to 3, and a second call with 3 copies the bytes. Data is not touched by the
    // first call.
    if (*DataSize < Value.size()) {
      *DataSize = Value.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *DataSize = Value.size();
    std::memcpy(Data, Value.data(), Value.size());
    return EFI_SUCCESS;
  }

  static inline FakeServices *Active = nullptr;
};

} // namespace hostdxe::testing
