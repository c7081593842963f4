// SPDX-License-Identifier: MIT
#include "host/core/PcdDatabase.h"

#include <algorithm>
#include <cstring>

#include "host/core/Platform.h"

namespace hostdxe {

namespace {

using Kind = PcdDatabase::Kind;

// Stores typed configuration values by token space and token number, and exposes them to firmware
// through a table of plain function pointers. Those functions carry no context argument, so each
// one that needs data fetches the current platform's database here and forwards to the matching
// method. Host code fills the database with the Define methods first; firmware can then read,
// change and enumerate tokens but not create them. Each access names the kind it expects, and a
// mismatch is refused without conversion. A successful set stores the value and then runs the
// token's callbacks before returning.
PcdDatabase &Db() {
  return Platform::Current().Pcds();
}

// The choice is accepted and ignored: a token has a single value.
VOID EFIAPI PcdSetSku(UINTN) {}

// Kind and C type are separate parameters because BOOLEAN and UINT8 are both one byte, yet their
// tokens are not interchangeable. The cast loses nothing as long as the constructor pairs them
// correctly.
template <Kind What, typename T> T EFIAPI PcdGet(UINTN Token) {
  return static_cast<T>(Db().Get(What, nullptr, Token));
}
template <Kind What, typename T> T EFIAPI PcdGetEx(const EFI_GUID *Space, UINTN Token) {
  return static_cast<T>(Db().Get(What, Space, Token));
}
VOID *EFIAPI PcdGetPtr(UINTN Token) {
  return Db().GetBuffer(nullptr, Token);
}
VOID *EFIAPI PcdGetPtrEx(const EFI_GUID *Space, UINTN Token) {
  return Db().GetBuffer(Space, Token);
}
UINTN EFIAPI PcdGetSize(UINTN Token) {
  return Db().GetSize(nullptr, Token);
}
UINTN EFIAPI PcdGetSizeEx(const EFI_GUID *Space, UINTN Token) {
  return Db().GetSize(Space, Token);
}

// Every number is widened to 64 bits, so one Set method serves all widths.
template <Kind What, typename T> EFI_STATUS EFIAPI PcdSet(UINTN Token, T Value) {
  return Db().Set(What, nullptr, Token, static_cast<UINT64>(Value));
}
template <Kind What, typename T>
EFI_STATUS EFIAPI PcdSetEx(const EFI_GUID *Space, UINTN Token, T Value) {
  return Db().Set(What, Space, Token, static_cast<UINT64>(Value));
}
EFI_STATUS EFIAPI PcdSetPtr(UINTN Token, UINTN *Size, VOID *Buffer) {
  return Db().SetBuffer(nullptr, Token, Size, Buffer);
}
EFI_STATUS EFIAPI PcdSetPtrEx(const EFI_GUID *Space, UINTN Token, UINTN *Size, VOID *Buffer) {
  return Db().SetBuffer(Space, Token, Size, Buffer);
}
EFI_STATUS EFIAPI PcdCallbackOnSet(const EFI_GUID *Space, UINTN Token,
                                   PCD_PROTOCOL_CALLBACK Callback) {
  return Db().AddCallback(Space, Token, Callback);
}
EFI_STATUS EFIAPI PcdCancelCallback(const EFI_GUID *Space, UINTN Token,
                                    PCD_PROTOCOL_CALLBACK Callback) {
  return Db().CancelCallback(Space, Token, Callback);
}
EFI_STATUS EFIAPI PcdGetNextToken(const EFI_GUID *Space, UINTN *Token) {
  return Db().NextToken(Space, Token);
}
EFI_STATUS EFIAPI PcdGetNextTokenSpace(const EFI_GUID **Space) {
  return Db().NextTokenSpace(Space);
}

constexpr EFI_GUID DefaultSpace{};

std::size_t WidthOf(Kind What) {
  switch (What) {
  case Kind::Boolean:
  case Kind::Uint8:
    return 1;
  case Kind::Uint16:
    return 2;
  case Kind::Uint32:
    return 4;
  case Kind::Uint64:
    return 8;
  case Kind::Buffer:
    break;
  }
  // Buffers have no fixed width; callers use their current byte count and do not ask here.
  return 0;
}

} // namespace

bool PcdDatabase::KeyLess::operator()(const Key &A, const Key &B) const {
  // Compares the raw bytes of the GUID, then the token number. The tokens of one space therefore
  // sit next to each other in ascending order, which NextToken depends on.
  int Order = std::memcmp(&A.first, &B.first, sizeof(EFI_GUID));
  return Order != 0 ? Order < 0 : A.second < B.second;
}

PcdDatabase::PcdDatabase() {
  // Slots without Ex work on the default space, and those with Ex take the space from the caller.
  // Each pairing of slot and kind matters: a getter bound to the wrong kind would return 0 for
  // every valid token and count it as undefined.
  Instance.SetSku = PcdSetSku;
  Instance.Get8 = PcdGet<Kind::Uint8, UINT8>;
  Instance.Get16 = PcdGet<Kind::Uint16, UINT16>;
  Instance.Get32 = PcdGet<Kind::Uint32, UINT32>;
  Instance.Get64 = PcdGet<Kind::Uint64, UINT64>;
  Instance.GetPtr = PcdGetPtr;
  Instance.GetBool = PcdGet<Kind::Boolean, BOOLEAN>;
  Instance.GetSize = PcdGetSize;
  Instance.Get8Ex = PcdGetEx<Kind::Uint8, UINT8>;
  Instance.Get16Ex = PcdGetEx<Kind::Uint16, UINT16>;
  Instance.Get32Ex = PcdGetEx<Kind::Uint32, UINT32>;
  Instance.Get64Ex = PcdGetEx<Kind::Uint64, UINT64>;
  Instance.GetPtrEx = PcdGetPtrEx;
  Instance.GetBoolEx = PcdGetEx<Kind::Boolean, BOOLEAN>;
  Instance.GetSizeEx = PcdGetSizeEx;
  Instance.Set8 = PcdSet<Kind::Uint8, UINT8>;
  Instance.Set16 = PcdSet<Kind::Uint16, UINT16>;
  Instance.Set32 = PcdSet<Kind::Uint32, UINT32>;
  Instance.Set64 = PcdSet<Kind::Uint64, UINT64>;
  Instance.SetPtr = PcdSetPtr;
  Instance.SetBool = PcdSet<Kind::Boolean, BOOLEAN>;
  Instance.Set8Ex = PcdSetEx<Kind::Uint8, UINT8>;
  Instance.Set16Ex = PcdSetEx<Kind::Uint16, UINT16>;
  Instance.Set32Ex = PcdSetEx<Kind::Uint32, UINT32>;
  Instance.Set64Ex = PcdSetEx<Kind::Uint64, UINT64>;
  Instance.SetPtrEx = PcdSetPtrEx;
  Instance.SetBoolEx = PcdSetEx<Kind::Boolean, BOOLEAN>;
  Instance.CallbackOnSet = PcdCallbackOnSet;
  Instance.CancelCallback = PcdCancelCallback;
  Instance.GetNextToken = PcdGetNextToken;
  Instance.GetNextTokenSpace = PcdGetNextTokenSpace;
}

PcdDatabase::Key PcdDatabase::KeyFor(const EFI_GUID *Space, UINTN Token) {
  // A null Space and a pointer to DefaultSpace lead to the same token.
  return Key{Space != nullptr ? *Space : DefaultSpace, Token};
}

void PcdDatabase::Define(const EFI_GUID *Space, UINTN Token, Entry Value) {
  // The default space is left out of Spaces, so NextTokenSpace does not list it.
  if (Space != nullptr && !(*Space == DefaultSpace)) {
    Spaces.emplace(*Space, true);
  }
  // Defining a token again replaces the whole entry, including its registered callbacks, and makes
  // buffer pointers handed out earlier stale.
  Tokens[KeyFor(Space, Token)] = std::move(Value);
}

void PcdDatabase::DefineBool(UINTN Token, bool Value, const EFI_GUID *Space) {
  Define(Space, Token, Entry{Kind::Boolean, Value ? 1U : 0U});
}
void PcdDatabase::Define8(UINTN Token, UINT8 Value, const EFI_GUID *Space) {
  Define(Space, Token, Entry{Kind::Uint8, Value});
}
void PcdDatabase::Define16(UINTN Token, UINT16 Value, const EFI_GUID *Space) {
  Define(Space, Token, Entry{Kind::Uint16, Value});
}
void PcdDatabase::Define32(UINTN Token, UINT32 Value, const EFI_GUID *Space) {
  Define(Space, Token, Entry{Kind::Uint32, Value});
}
void PcdDatabase::Define64(UINTN Token, UINT64 Value, const EFI_GUID *Space) {
  Define(Space, Token, Entry{Kind::Uint64, Value});
}
void PcdDatabase::DefineBuffer(UINTN Token, std::vector<std::uint8_t> Value,
                               std::size_t MaximumSize, const EFI_GUID *Space) {
  Entry New{Kind::Buffer};
  // A maximum below the initial size is raised to it: 12 bytes with a maximum of 0 can hold 12,
  // with a maximum of 16 they can grow to 16.
  New.MaximumSize = std::max(MaximumSize, Value.size());
  New.Bytes = std::move(Value);
  // SetBuffer relies on this capacity to avoid reallocating. The entry is moved from here on,
  // which keeps the storage, whereas copying a vector need not keep spare capacity.
  New.Bytes.reserve(New.MaximumSize);
  Define(Space, Token, std::move(New));
}

PcdDatabase::Entry *PcdDatabase::Find(const EFI_GUID *Space, UINTN Token) {
  auto Found = Tokens.find(KeyFor(Space, Token));
  return Found == Tokens.end() ? nullptr : &Found->second;
}

const PcdDatabase::Entry *PcdDatabase::Find(const EFI_GUID *Space, UINTN Token) const {
  auto Found = Tokens.find(KeyFor(Space, Token));
  return Found == Tokens.end() ? nullptr : &Found->second;
}

std::optional<bool> PcdDatabase::Bool(UINTN Token, const EFI_GUID *Space) const {
  const Entry *Target = Find(Space, Token);
  // This query and Number are for looking without side effects: a miss gives an empty result and
  // leaves the Undefined count alone.
  if (Target == nullptr || Target->What != Kind::Boolean) {
    return std::nullopt;
  }
  return Target->Value != 0;
}

std::optional<UINT64> PcdDatabase::Number(UINTN Token, const EFI_GUID *Space) const {
  const Entry *Target = Find(Space, Token);
  // Boolean tokens are accepted too and give 0 or 1.
  if (Target == nullptr || Target->What == Kind::Buffer) {
    return std::nullopt;
  }
  return Target->Value;
}

UINT64 PcdDatabase::Get(Kind What, const EFI_GUID *Space, UINTN Token) {
  const Entry *Target = Find(Space, Token);
  // The kind must match exactly, so reading a Uint8 token as Uint32 yields 0 and counts as
  // undefined, just like a missing token. The caller cannot tell that 0 from a stored one; only
  // the counter shows it.
  if (Target == nullptr || Target->What != What) {
    Undefined++;
    return 0;
  }
  return Target->Value;
}

VOID *PcdDatabase::GetBuffer(const EFI_GUID *Space, UINTN Token) {
  Entry *Target = Find(Space, Token);
  if (Target == nullptr || Target->What != Kind::Buffer) {
    Undefined++;
    return nullptr;
  }
  // Points at the live storage, so firmware sees later SetBuffer contents through the same
  // pointer.
  return Target->Bytes.data();
}

UINTN PcdDatabase::GetSize(const EFI_GUID *Space, UINTN Token) {
  const Entry *Target = Find(Space, Token);
  if (Target == nullptr) {
    Undefined++;
    return 0;
  }
  // For a buffer this is the size last set, not the maximum. A token of any kind is accepted, so
  // only a missing one counts as undefined.
  return Target->What == Kind::Buffer ? Target->Bytes.size() : WidthOf(Target->What);
}

void PcdDatabase::RunCallbacks(const EFI_GUID *Space, UINTN Token, Entry &Target) {
  // Copied: a callback may cancel itself.
  std::vector<PCD_PROTOCOL_CALLBACK> Callbacks = Target.Callbacks;
  // Walking the copy means a callback cancelled by an earlier one still runs this time, and one
  // added during the run waits for the next set.
  for (PCD_PROTOCOL_CALLBACK Callback : Callbacks) {
    // Looked up anew each time, so a callback sees the value and kind the token has by then,
    // including changes made by the callback before it. A callback that sets the same token starts
    // a nested run.
    Entry *Current = Find(Space, Token);
    if (Current == nullptr) {
      return;
    }
    if (Current->What == Kind::Buffer) {
      Callback(Space, Token, Current->Bytes.data(), Current->Bytes.size());
    } else {
      // Passes the address of the 64-bit field with the narrower width. On a little-endian host
      // the first bytes are the value: a Uint16 of 0x1234 is seen as 34 12 with size 2.
      Callback(Space, Token, &Current->Value, WidthOf(Current->What));
    }
  }
}

EFI_STATUS PcdDatabase::Set(Kind What, const EFI_GUID *Space, UINTN Token, UINT64 Value) {
  Entry *Target = Find(Space, Token);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Unlike the getters, a failed set is reported by its status and is not added to Undefined.
  if (Target->What != What) {
    return EFI_INVALID_PARAMETER;
  }
  // Booleans are normalised, so setting 2 stores 1. The value is stored before the callbacks run,
  // and they cannot veto it.
  Target->Value = What == Kind::Boolean ? (Value != 0 ? 1 : 0) : Value;
  RunCallbacks(Space, Token, *Target);
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::SetBuffer(const EFI_GUID *Space, UINTN Token, UINTN *Size,
                                  const VOID *Buffer) {
  // A null Buffer is fine with size 0, which empties the token.
  if (Size == nullptr || (*Size != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Entry *Target = Find(Space, Token);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Target->What != Kind::Buffer) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller gets the permitted maximum back in Size, and the old contents stay.
  if (*Size > Target->MaximumSize) {
    *Size = Target->MaximumSize;
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const std::uint8_t *>(Buffer);
  // The storage was reserved at its maximum, so the pointer GetPtr handed
  // out stays valid.
  Target->Bytes.assign(Bytes, Bytes + *Size);
  RunCallbacks(Space, Token, *Target);
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::AddCallback(const EFI_GUID *Space, UINTN Token,
                                    PCD_PROTOCOL_CALLBACK Callback) {
  Entry *Target = Find(Space, Token);
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Duplicates are kept: a callback registered twice runs twice per set.
  Target->Callbacks.push_back(Callback);
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::CancelCallback(const EFI_GUID *Space, UINTN Token,
                                       PCD_PROTOCOL_CALLBACK Callback) {
  Entry *Target = Find(Space, Token);
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Removes every registration of this callback at once, so one cancel undoes several adds.
  // Finding none is reported the same way as an unknown token.
  if (Target == nullptr || std::erase(Target->Callbacks, Callback) == 0) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::NextToken(const EFI_GUID *Space, UINTN *Token) {
  if (Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Key After = KeyFor(Space, *Token);
  // Token 0 starts the walk, and any other number asks for the next higher one, whether or not it
  // is defined itself. With tokens 3 and 7 the calls give 3, then 7, then EFI_NOT_FOUND.
  auto Found = *Token == 0 ? Tokens.lower_bound(After) : Tokens.upper_bound(After);
  // The map holds all spaces in one sequence, so the next entry may belong to another space; that
  // too is the end of this walk. Token is left unchanged then.
  if (Found == Tokens.end() || !(Found->first.first == After.first)) {
    return EFI_NOT_FOUND;
  }
  *Token = Found->first.second;
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::NextTokenSpace(const EFI_GUID **Space) {
  if (Space == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Null starts the walk. The search goes by GUID value, so callers may pass their own copy of the
  // previous GUID.
  auto Found = *Space == nullptr ? Spaces.begin() : Spaces.upper_bound(**Space);
  if (Found == Spaces.end()) {
    return EFI_NOT_FOUND;
  }
  *Space = &Found->first;
  return EFI_SUCCESS;
}

} // namespace hostdxe
