// SPDX-License-Identifier: MIT
#include "host/devices/platform/capsule/CapsuleProcessing.h"

#include <stdexcept>
#include <string>

#include "host/core/CapsuleMailbox.h"
#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"
#include "host/devices/platform/fmp/ImageDescriptors.h"
#include "uefi/Protocol/FirmwareManagement.h"

namespace hostdxe::platform {

namespace {

// Publishes a notify protocol and, on its first call, feeds the payloads of the waiting capsules
// to firmware management instances. Control runs from Notify through the shim to Process, which
// hands each payload to Apply; Apply picks an instance with FindTarget and calls its SetImage. The
// mailbox is cleared after the last payload, and only then may one cold reset follow for all of
// them.
constexpr EFI_GUID HookGuid = CAPSULE_DATA_HOOK_PROTOCOL_GUID;
// Descriptors of version 3 and later carry HardwareInstance.
constexpr UINT32 HardwareInstanceDescriptorVersion = 3;

// The last completion an instance reported for the payload being applied.
UINTN LastCompletion = 0;

// The callback gets no context argument, so the value passes to Apply through the file-level
// variable.
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  LastCompletion = Completion;
  return EFI_SUCCESS;
}

struct Target {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp = nullptr;
  UINT8 ImageIndex = 0;
  UINT64 Attributes = 0;
};

bool IsMeantFor(const CapsulePayload &Payload, const InstanceImages &Instance,
                const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor) {
  // A payload instance of 0 matches any hardware. Otherwise the version is tested before the field
  // is read: a payload naming instance 5 never matches a version 2 descriptor.
  const bool HardwareInstance = Payload.HardwareInstance == 0 ||
                                (Instance.DescriptorVersion >= HardwareInstanceDescriptorVersion &&
                                 Descriptor.HardwareInstance == Payload.HardwareInstance);
  return Descriptor.ImageTypeId == Payload.ImageTypeId &&
         (Payload.AnyImageIndex || Descriptor.ImageIndex == Payload.ImageIndex) && HardwareInstance;
}

// The first instance, in handle order, that Payload is meant for.
Target FindTarget(EFI_BOOT_SERVICES *Bs, const CapsulePayload &Payload) {
  for (const InstanceImages &Instance : FirmwareManagementInstances(Bs)) {
    for (const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor : Instance.Descriptors) {
      if (IsMeantFor(Payload, Instance, Descriptor)) {
        // Returns the descriptor's own index, since a payload with AnyImageIndex set does not say
        // which image to write.
        return {Instance.Fmp, Descriptor.ImageIndex, Descriptor.AttributesSetting};
      }
    }
  }
  return {};
}

} // namespace

CapsuleProcessing::CapsuleProcessing(EFI_SYSTEM_TABLE *SystemTable, std::vector<Capsule> Waiting,
                                     CapsuleMailbox *WaitingIn, Trace &Trace)
    : System(SystemTable), Capsules(std::move(Waiting)), Mailbox(WaitingIn), Events(Trace) {
  // The shim is complete before the install, because the protocol can be called once it is
  // published.
  Shim.Protocol.Notify = Notify;
  Shim.Owner = this;
  if (EFI_ERROR(System->BootServices->InstallProtocolInterface(
          &Handle, const_cast<EFI_GUID *>(&HookGuid), EFI_NATIVE_INTERFACE, &Shim.Protocol))) {
    throw std::runtime_error("capsule processing: the protocol could not be installed");
  }
}

CapsuleProcessing::~CapsuleProcessing() {
  // The handle, GUID and interface pointer must be those of the install; the shim is a member, so
  // it has to be withdrawn before the object's memory goes.
  System->BootServices->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&HookGuid),
                                                   &Shim.Protocol);
}

EFI_STATUS EFIAPI CapsuleProcessing::Notify(PLATFORM_NOTIFY_HOOK_PROTOCOL *This, UINTN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast holds only while Protocol is the first member of ProtocolShim.
  reinterpret_cast<ProtocolShim *>(This)->Owner->Process();
  return EFI_SUCCESS;
}

void CapsuleProcessing::Process() {
  // The firmware runs its capsule step once per boot; a second call finds
  // nothing left to do.
  if (Done) {
    return;
  }
  // Set before the work, so a notification arriving during SetImage returns at once.
  Done = true;
  bool Reset = false;
  for (std::size_t Index = 0; Index < Capsules.size(); Index++) {
    const std::vector<CapsulePayload> &Payloads = Capsules[Index].Payloads;
    for (std::size_t Number = 0; Number < Payloads.size(); Number++) {
      // Apply stands left of the || so that it runs even when Reset is already true; swapped, the
      // first payload asking for a reset would keep later ones from being applied.
      Reset = Apply(Payloads[Number], static_cast<unsigned>(Index + 1),
                    static_cast<unsigned>(Number + 1)) ||
              Reset;
    }
  }
  // Must precede the reset, which does not return when it succeeds.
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
  Note["image_index"] = Found.ImageIndex;
  CHAR16 *Abort = nullptr;
  // Cleared for each payload, so an instance that reports no progress is noted with 0, not its
  // predecessor's value.
  LastCompletion = 0;
  const EFI_STATUS Status = Found.Fmp->SetImage(
      Found.Fmp, Found.ImageIndex, Payload.Image.data(), Payload.Image.size(),
      Payload.VendorCode.empty() ? nullptr : Payload.VendorCode.data(), RecordProgress, &Abort);
  Note["status"] = Status;
  Note["progress"] = LastCompletion;
  if (Attempted) {
    Attempted(Payload.ImageTypeId, Status);
  }
  // The text is converted before its pool buffer is freed, which is the caller's duty.
  if (Abort != nullptr) {
    Note["abort"] = Ucs2ToDisplay(reinterpret_cast<const char16_t *>(Abort));
    Bs->FreePool(Abort);
  }
  Events.Record(TraceKind::Note, std::move(Note));
  return !EFI_ERROR(Status) && (Found.Attributes & IMAGE_ATTRIBUTE_RESET_REQUIRED) != 0;
}

} // namespace hostdxe::platform
