// SPDX-License-Identifier: MIT
#include "host/devices/platform/capsule/CapsuleProcessing.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "host/core/CapsuleMailbox.h"
#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"
#include "uefi/Protocol/FirmwareManagement.h"

namespace hostdxe::platform {

namespace {

constexpr EFI_GUID HookGuid = CAPSULE_DATA_HOOK_PROTOCOL_GUID;
constexpr EFI_GUID FmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
// Descriptors of version 3 and later carry HardwareInstance.
constexpr UINT32 HardwareInstanceDescriptorVersion = 3;

// The last completion an instance reported for the payload being applied.
UINTN LastCompletion = 0;

EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  LastCompletion = Completion;
  return EFI_SUCCESS;
}

struct Target {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp = nullptr;
  UINT64 Attributes = 0;
};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// The descriptor of Fmp that Payload is meant for, walked within the size
// the instance gave.
bool FindDescriptor(EFI_BOOT_SERVICES *Bs, EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp,
                    const CapsulePayload &Payload, UINT64 &Attributes) {
  UINTN Size = 0;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = nullptr;
  if (Fmp->GetImageInfo(Fmp, &Size, nullptr, &Version, &Count, &DescriptorSize, &PackageVersion,
                        &PackageName) != EFI_BUFFER_TOO_SMALL ||
      Size == 0) {
    return false;
  }
  std::vector<std::uint64_t> Buffer((Size + 7) / 8, 0);
  auto *Descriptors = reinterpret_cast<std::uint8_t *>(Buffer.data());
  if (EFI_ERROR(Fmp->GetImageInfo(
          Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(Descriptors), &Version,
          &Count, &DescriptorSize, &PackageVersion, &PackageName))) {
    return false;
  }
  if (PackageName != nullptr) {
    Bs->FreePool(PackageName);
  }
  const std::size_t Stride = DescriptorSize;
  for (std::size_t Index = 0; Index < Count; Index++) {
    if (Stride < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) || (Index + 1) * Stride > Size) {
      return false;
    }
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor;
    std::memcpy(&Descriptor, Descriptors + Index * Stride, sizeof(Descriptor));
    const bool Instance =
        Payload.HardwareInstance == 0 || (Version >= HardwareInstanceDescriptorVersion &&
                                          Descriptor.HardwareInstance == Payload.HardwareInstance);
    if (SameGuid(Descriptor.ImageTypeId, Payload.ImageTypeId) &&
        Descriptor.ImageIndex == Payload.ImageIndex && Instance) {
      Attributes = Descriptor.AttributesSetting;
      return true;
    }
  }
  return false;
}

// The first instance, in handle order, that Payload is meant for.
Target FindTarget(EFI_BOOT_SERVICES *Bs, const CapsulePayload &Payload) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Target Found;
  if (Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&FmpGuid), nullptr, &Count,
                             &Handles) != EFI_SUCCESS) {
    return Found;
  }
  for (UINTN Index = 0; Index < Count && Found.Fmp == nullptr; Index++) {
    VOID *Interface = nullptr;
    if (Bs->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&FmpGuid), &Interface) !=
            EFI_SUCCESS ||
        Interface == nullptr) {
      continue;
    }
    auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(Interface);
    if (FindDescriptor(Bs, Fmp, Payload, Found.Attributes)) {
      Found.Fmp = Fmp;
    }
  }
  Bs->FreePool(Handles);
  return Found;
}

} // namespace

CapsuleProcessing::CapsuleProcessing(EFI_SYSTEM_TABLE *SystemTable, std::vector<Capsule> Waiting,
                                     CapsuleMailbox *WaitingIn, Trace &Trace)
    : System(SystemTable), Capsules(std::move(Waiting)), Mailbox(WaitingIn), Events(Trace) {
  Shim.Protocol.Notify = Notify;
  Shim.Owner = this;
  if (EFI_ERROR(System->BootServices->InstallProtocolInterface(
          &Handle, const_cast<EFI_GUID *>(&HookGuid), EFI_NATIVE_INTERFACE, &Shim.Protocol))) {
    throw std::runtime_error("capsule processing: the protocol could not be installed");
  }
}

CapsuleProcessing::~CapsuleProcessing() {
  System->BootServices->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&HookGuid),
                                                   &Shim.Protocol);
}

EFI_STATUS EFIAPI CapsuleProcessing::Notify(PLATFORM_NOTIFY_HOOK_PROTOCOL *This, UINTN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  reinterpret_cast<ProtocolShim *>(This)->Owner->Process();
  return EFI_SUCCESS;
}

void CapsuleProcessing::Process() {
  // The firmware runs its capsule step once per boot; a second call finds
  // nothing left to do.
  if (Done) {
    return;
  }
  Done = true;
  bool Reset = false;
  for (std::size_t Index = 0; Index < Capsules.size(); Index++) {
    const std::vector<CapsulePayload> &Payloads = Capsules[Index].Payloads;
    for (std::size_t Number = 0; Number < Payloads.size(); Number++) {
      Reset = Apply(Payloads[Number], static_cast<unsigned>(Index + 1),
                    static_cast<unsigned>(Number + 1)) ||
              Reset;
    }
  }
  if (Mailbox != nullptr) {
    Mailbox->Clear();
  }
  if (Reset) {
    System->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
}

bool CapsuleProcessing::Apply(const CapsulePayload &Payload, unsigned Capsule, unsigned Number) {
  nlohmann::json Note = {{"what", "capsule payload"},
                         {"capsule", Capsule},
                         {"payload", Number},
                         {"image_type", FormatGuid(Payload.ImageTypeId)},
                         {"image_index", Payload.ImageIndex},
                         {"size", Payload.Image.size()}};
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  const Target Found = FindTarget(Bs, Payload);
  if (Found.Fmp == nullptr) {
    Note["status"] = EFI_NOT_FOUND;
    Note["abort"] = "no firmware management instance has this image type and index";
    Events.Record(TraceKind::Note, std::move(Note));
    return false;
  }
  CHAR16 *Abort = nullptr;
  LastCompletion = 0;
  const EFI_STATUS Status = Found.Fmp->SetImage(
      Found.Fmp, Payload.ImageIndex, Payload.Image.data(), Payload.Image.size(),
      Payload.VendorCode.empty() ? nullptr : Payload.VendorCode.data(), RecordProgress, &Abort);
  Note["status"] = Status;
  Note["progress"] = LastCompletion;
  if (Abort != nullptr) {
    Note["abort"] = Ucs2ToDisplay(reinterpret_cast<const char16_t *>(Abort));
    Bs->FreePool(Abort);
  }
  Events.Record(TraceKind::Note, std::move(Note));
  return !EFI_ERROR(Status) && (Found.Attributes & IMAGE_ATTRIBUTE_RESET_REQUIRED) != 0;
}

} // namespace hostdxe::platform
