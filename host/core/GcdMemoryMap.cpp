// SPDX-License-Identifier: MIT
#include "host/core/GcdMemoryMap.h"

namespace hostdxe {

// Keeps the address space as a std::map from start address to descriptor, seeded here with one
// non-existent descriptor that reaches from 0 to AddressLimit. Each changing method validates with
// CheckRange, cuts descriptors at both ends of the range with SplitAt, checks the pieces in one
// ForEachIn pass and writes them in a second pass only if the check succeeded. Merge then runs on
// success and refusal alike, so a refused change leaves no cuts behind. Lookups depend on the
// entry at key 0 staying present and on the lengths leaving no gap.
GcdMemoryMap::GcdMemoryMap() {
  Spaces.emplace(0, Space{AddressLimit, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr});
}

EFI_STATUS GcdMemoryMap::CheckRange(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) const {
  if (Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Comparing Length with the room left avoids computing Base + Length, which could wrap. Base
  // 2^48 - 0x1000 accepts Length 0x1000 and refuses 0x1001.
  if (Base >= AddressLimit || Length > AddressLimit - Base) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

void GcdMemoryMap::SplitAt(std::uint64_t Address) {
  // A range may end exactly at AddressLimit, where no descriptor follows that would need a cut.
  if (Address >= AddressLimit) {
    return;
  }
  // upper_bound finds the first start above Address, so the entry before it contains Address.
  // Stepping back is valid because Merge erases only the later of two neighbours and so keeps key
  // 0.
  auto Found = Spaces.upper_bound(Address);
  --Found;
  if (Found->first == Address) {
    return;
  }
  // Cutting a descriptor that starts at 0x1000 with length 0x5000 at 0x3000 gives Head 0x2000: the
  // old entry keeps 0x2000 and the copy at 0x3000 gets the other 0x3000.
  Space Tail = Found->second;
  std::uint64_t Head = Address - Found->first;
  Tail.Length -= Head;
  Found->second.Length = Head;
  Spaces.emplace(Address, Tail);
}

void GcdMemoryMap::Merge() {
  auto Current = Spaces.begin();
  while (Current != Spaces.end()) {
    auto Next = std::next(Current);
    if (Next == Spaces.end()) {
      break;
    }
    const Space &A = Current->second;
    const Space &B = Next->second;
    if (A.Type == B.Type && A.Capabilities == B.Capabilities && A.Attributes == B.Attributes &&
        A.ImageHandle == B.ImageHandle && A.DeviceHandle == B.DeviceHandle) {
      // Current stays in place after absorbing its neighbour, so a run of three equal descriptors
      // collapses into the first.
      Current->second.Length += B.Length;
      Spaces.erase(Next);
    } else {
      Current = Next;
    }
  }
}

// Base must already be a descriptor start, which is why callers run SplitAt first: find matches
// exact keys and would otherwise visit nothing.
template <typename Visit>
void GcdMemoryMap::ForEachIn(std::uint64_t Base, std::uint64_t Length, Visit Fn) {
  for (auto It = Spaces.find(Base); It != Spaces.end() && It->first < Base + Length; ++It) {
    Fn(It->second);
  }
}

EFI_STATUS GcdMemoryMap::AddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base,
                                        UINT64 Length, UINT64 Capabilities) {
  if (Type == EfiGcdMemoryTypeNonExistent || Type >= EfiGcdMemoryTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = CheckRange(Base, Length); Status != EFI_SUCCESS) {
    return Status;
  }
  SplitAt(Base);
  SplitAt(Base + Length);
  bool AllFree = true;
  ForEachIn(Base, Length,
            [&](Space &S) { AllFree = AllFree && S.Type == EfiGcdMemoryTypeNonExistent; });
  if (!AllFree) {
    Merge();
    return EFI_ACCESS_DENIED;
  }
  ForEachIn(Base, Length,
            [&](Space &S) { S = Space{S.Length, Capabilities, 0, Type, nullptr, nullptr}; });
  Merge();
  return EFI_SUCCESS;
}

EFI_STATUS GcdMemoryMap::RemoveMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  if (EFI_STATUS Status = CheckRange(Base, Length); Status != EFI_SUCCESS) {
    return Status;
  }
  SplitAt(Base);
  SplitAt(Base + Length);
  EFI_STATUS Status = EFI_SUCCESS;
  ForEachIn(Base, Length, [&](Space &S) {
    if (S.Type == EfiGcdMemoryTypeNonExistent) {
      // Missing space outranks allocated space: this overwrites an earlier EFI_ACCESS_DENIED,
      // while the branch below cannot replace EFI_NOT_FOUND.
      Status = EFI_NOT_FOUND;
    } else if (S.ImageHandle != nullptr && Status == EFI_SUCCESS) {
      Status = EFI_ACCESS_DENIED;
    }
  });
  if (Status == EFI_SUCCESS) {
    ForEachIn(Base, Length, [](Space &S) {
      S = Space{S.Length, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr};
    });
  }
  Merge();
  return Status;
}

EFI_STATUS
GcdMemoryMap::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base,
                                       EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) const {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Base >= AddressLimit) {
    return EFI_NOT_FOUND;
  }
  // The result describes the whole descriptor around Base, so its start may lie below Base.
  auto Found = std::prev(Spaces.upper_bound(Base));
  const Space &S = Found->second;
  *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{
      Found->first, S.Length, S.Capabilities, S.Attributes, S.Type, S.ImageHandle, S.DeviceHandle};
  return EFI_SUCCESS;
}

// Attributes and capabilities change under the same rules: every descriptor
// of the range must exist (EFI_NOT_FOUND) and accept the change
// (EFI_UNSUPPORTED), or none is changed.
template <typename Accepts, typename Apply>
EFI_STATUS GcdMemoryMap::ChangeExisting(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                        Accepts IsAccepted, Apply Change) {
  if (EFI_STATUS Status = CheckRange(Base, Length); Status != EFI_SUCCESS) {
    return Status;
  }
  SplitAt(Base);
  SplitAt(Base + Length);
  EFI_STATUS Status = EFI_SUCCESS;
  ForEachIn(Base, Length, [&](Space &S) {
    if (S.Type == EfiGcdMemoryTypeNonExistent) {
      Status = EFI_NOT_FOUND;
    } else if (!IsAccepted(S) && Status == EFI_SUCCESS) {
      Status = EFI_UNSUPPORTED;
    }
  });
  if (Status == EFI_SUCCESS) {
    ForEachIn(Base, Length, Change);
  }
  Merge();
  return Status;
}

EFI_STATUS GcdMemoryMap::SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                                  UINT64 Attributes) {
  // Attributes 0x9 against capabilities 0x1 leave 0x8 uncovered, so the change is refused.
  return ChangeExisting(
      Base, Length, [&](const Space &S) { return (Attributes & ~S.Capabilities) == 0; },
      [&](Space &S) { S.Attributes = Attributes; });
}

EFI_STATUS GcdMemoryMap::SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                                    UINT64 Capabilities) {
  // The current attributes must stay possible.
  return ChangeExisting(
      Base, Length, [&](const Space &S) { return (S.Attributes & ~Capabilities) == 0; },
      [&](Space &S) { S.Capabilities = Capabilities; });
}

std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> GcdMemoryMap::Map() const {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Result;
  for (const auto &[Base, S] : Spaces) {
    Result.push_back(EFI_GCD_MEMORY_SPACE_DESCRIPTOR{Base, S.Length, S.Capabilities, S.Attributes,
                                                     S.Type, S.ImageHandle, S.DeviceHandle});
  }
  return Result;
}

} // namespace hostdxe
