// SPDX-License-Identifier: MIT
//
// The platform configuration database behind PCD_PROTOCOL. Tokens are
// defined from C++ (the machine description) with a size: boolean, 8, 16, 32
// or 64 bits, or a byte buffer with a maximum size. Firmware reads them by
// token number (the default token space) or by token space GUID and number
// (the Ex forms), and may set them with a setter of the matching size.
//
// A getter has no status: an undefined token, or one of another size, reads
// as 0 (NULL for buffers) and is counted in UndefinedReads() so that a test
// can tell a platform gap from a real zero.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "host/core/HandleDatabase.h"
#include "uefi/Protocol/Pcd.h"
#include "uefi/Uefi.h"

namespace hostdxe {

class PcdDatabase {
public:
  enum class Kind { Boolean, Uint8, Uint16, Uint32, Uint64, Buffer };

  PcdDatabase();

  // Defining a token again replaces it. Space nullptr is the default space.
  void DefineBool(UINTN Token, bool Value, const EFI_GUID *Space = nullptr);
  void Define8(UINTN Token, UINT8 Value, const EFI_GUID *Space = nullptr);
  void Define16(UINTN Token, UINT16 Value, const EFI_GUID *Space = nullptr);
  void Define32(UINTN Token, UINT32 Value, const EFI_GUID *Space = nullptr);
  void Define64(UINTN Token, UINT64 Value, const EFI_GUID *Space = nullptr);
  void DefineBuffer(UINTN Token, std::vector<std::uint8_t> Value, std::size_t MaximumSize,
                    const EFI_GUID *Space = nullptr);

  // The value, or std::nullopt when the token is undefined or of another kind.
  std::optional<bool> Bool(UINTN Token, const EFI_GUID *Space = nullptr) const;
  std::optional<UINT64> Number(UINTN Token, const EFI_GUID *Space = nullptr) const;
  std::size_t UndefinedReads() const { return Undefined; }

  // Firmware access. Getters return 0 for an undefined token or a kind
  // mismatch. Setters: EFI_SUCCESS; EFI_NOT_FOUND for an undefined token;
  // EFI_INVALID_PARAMETER for a kind mismatch, or a buffer larger than the
  // token's maximum (*Size then holds the maximum).
  UINT64 Get(Kind What, const EFI_GUID *Space, UINTN Token);
  VOID *GetBuffer(const EFI_GUID *Space, UINTN Token);
  UINTN GetSize(const EFI_GUID *Space, UINTN Token);
  EFI_STATUS Set(Kind What, const EFI_GUID *Space, UINTN Token, UINT64 Value);
  EFI_STATUS SetBuffer(const EFI_GUID *Space, UINTN Token, UINTN *Size, const VOID *Buffer);
  EFI_STATUS AddCallback(const EFI_GUID *Space, UINTN Token, PCD_PROTOCOL_CALLBACK Callback);
  EFI_STATUS CancelCallback(const EFI_GUID *Space, UINTN Token, PCD_PROTOCOL_CALLBACK Callback);
  // Token 0 asks for the first token of the space; EFI_NOT_FOUND after the
  // last one (and for an unknown space).
  EFI_STATUS NextToken(const EFI_GUID *Space, UINTN *Token);
  // *Space NULL asks for the first space other than the default one;
  // EFI_NOT_FOUND after the last.
  EFI_STATUS NextTokenSpace(const EFI_GUID **Space);

  PCD_PROTOCOL *Protocol() { return &Instance; }

private:
  struct Entry {
    Kind What;
    UINT64 Value = 0;
    std::vector<std::uint8_t> Bytes;
    std::size_t MaximumSize = 0;
    std::vector<PCD_PROTOCOL_CALLBACK> Callbacks;
  };
  using Key = std::pair<EFI_GUID, UINTN>;
  struct KeyLess {
    bool operator()(const Key &A, const Key &B) const;
  };

  static Key KeyFor(const EFI_GUID *Space, UINTN Token);
  void Define(const EFI_GUID *Space, UINTN Token, Entry Value);
  Entry *Find(const EFI_GUID *Space, UINTN Token);
  const Entry *Find(const EFI_GUID *Space, UINTN Token) const;
  void RunCallbacks(const EFI_GUID *Space, UINTN Token, Entry &Target);

  PCD_PROTOCOL Instance{};
  std::map<Key, Entry, KeyLess> Tokens;
  std::map<EFI_GUID, bool, GuidLess> Spaces; // stable GUID storage for NextTokenSpace
  std::size_t Undefined = 0;
};

} // namespace hostdxe
