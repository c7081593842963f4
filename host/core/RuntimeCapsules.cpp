// SPDX-License-Identifier: MIT
//
// UpdateCapsule and QueryCapsuleCapabilities of the host's runtime services.
// Every capsule of a call is read (bounded by the size its header gives, at
// most MaximumCapsuleSize) and judged before any is kept (an FMP capsule, one
// asking for a table, or one of a firmware class the system resource table
// lists): a call keeps all of its capsules or none. Kept capsules wait in the mailbox for the next
// boot, which the platform starts in the flash-update boot mode with a capsule HOB for each; a
// capsule that asks for it resets the machine (warm) at once.
#include <cstring>
#include <vector>

#include "host/core/Capsule.h"
#include "host/core/CapsuleMailbox.h"
#include "host/core/GuidText.h"
#include "host/core/RuntimeServices.h"
#include "host/core/Trace.h"

namespace hostdxe {

namespace {

struct TakenCapsule {
  std::vector<std::uint8_t> Bytes;
  Capsule Parsed;
};

// Reads and judges the capsule at Header; a status and why on a refusal.
EFI_STATUS ReadCapsule(const EFI_CAPSULE_HEADER *Header, TakenCapsule &Into, std::string &Reason,
                       const FirmwareClassTest &IsFirmwareClass) {
  if (Header == nullptr) {
    Reason = "a capsule pointer is null";
    return EFI_INVALID_PARAMETER;
  }
  EFI_CAPSULE_HEADER Fixed;
  std::memcpy(&Fixed, Header, sizeof(Fixed));
  if (Fixed.CapsuleImageSize > MaximumCapsuleSize) {
    Reason = "capsule of " + std::to_string(Fixed.CapsuleImageSize) + " bytes is larger than " +
             std::to_string(MaximumCapsuleSize) + " bytes";
    return EFI_OUT_OF_RESOURCES;
  }
  if (Fixed.CapsuleImageSize < sizeof(EFI_CAPSULE_HEADER)) {
    Reason =
        "capsule size " + std::to_string(Fixed.CapsuleImageSize) + " is smaller than its header";
    return EFI_INVALID_PARAMETER;
  }
  const auto *Start = reinterpret_cast<const std::uint8_t *>(Header);
  Into.Bytes.assign(Start, Start + Fixed.CapsuleImageSize);
  try {
    Into.Parsed = ParseCapsule(Into.Bytes);
  } catch (const CapsuleError &Error) {
    Reason = Error.what();
    return EFI_INVALID_PARAMETER;
  }
  CapsuleVerdict Verdict = JudgeCapsule(Into.Parsed, IsFirmwareClass);
  Reason = std::move(Verdict.Reason);
  return Verdict.Status;
}

} // namespace

EFI_STATUS RuntimeServices::TakeCapsules(EFI_CAPSULE_HEADER **HeaderArray, UINTN CapsuleCount,
                                         EFI_PHYSICAL_ADDRESS ScatterGatherList, bool Query,
                                         UINT64 *MaximumSize, EFI_RESET_TYPE *ResetType) {
  if (Capsules == nullptr) {
    return EFI_UNSUPPORTED;
  }
  auto Answer = [this, Query](EFI_STATUS Status, const std::string &Reason, std::size_t Size) {
    if (Recorder != nullptr) {
      Recorder->Record(TraceKind::Note,
                       {{"what", Query ? "QueryCapsuleCapabilities" : "UpdateCapsule"},
                        {"status", Status},
                        {"reason", Reason},
                        {"capsules", Size}});
    }
    return Status;
  };
  if (HeaderArray == nullptr || CapsuleCount == 0 ||
      (Query && (MaximumSize == nullptr || ResetType == nullptr))) {
    return Answer(EFI_INVALID_PARAMETER, "no capsule, or a null argument", 0);
  }
  if (CapsuleCount > MaximumPendingCapsules) {
    return Answer(EFI_OUT_OF_RESOURCES, "more capsules than the platform keeps", CapsuleCount);
  }
  std::vector<TakenCapsule> Taken(CapsuleCount);
  for (UINTN Index = 0; Index < CapsuleCount; Index++) {
    std::string Reason;
    const EFI_STATUS Status =
        ReadCapsule(HeaderArray[Index], Taken[Index], Reason, FirmwareClasses);
    if (Status != EFI_SUCCESS) {
      return Answer(Status, "capsule " + std::to_string(Index + 1) + ": " + Reason, CapsuleCount);
    }
  }
  if (Query) {
    *MaximumSize = MaximumCapsuleSize;
    *ResetType = EfiResetWarm;
    return Answer(EFI_SUCCESS, "", CapsuleCount);
  }
  // A capsule kept across a reset must come with its block descriptors:
  // on a real machine they are how the next boot finds it in memory.
  if (ScatterGatherList == 0) {
    return Answer(EFI_INVALID_PARAMETER, "no scatter-gather list for capsules kept across a reset",
                  CapsuleCount);
  }
  if (Capsules->Waiting() + CapsuleCount > MaximumPendingCapsules) {
    return Answer(EFI_OUT_OF_RESOURCES, "the capsules waiting for the next boot fill the platform",
                  CapsuleCount);
  }
  bool Reset = false;
  for (const TakenCapsule &Capsule : Taken) {
    if (!Capsules->Deliver(Capsule.Bytes)) {
      return Answer(EFI_DEVICE_ERROR, "a capsule could not be kept for the next boot",
                    CapsuleCount);
    }
    Reset = Reset || (Capsule.Parsed.Flags & CAPSULE_FLAGS_INITIATE_RESET) != 0;
  }
  Answer(EFI_SUCCESS, "", CapsuleCount);
  if (Reset) {
    Services.ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe
