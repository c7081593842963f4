// SPDX-License-Identifier: MIT
#include "host/devices/platform/graphics/GraphicsPlatform.h"

#include <stdexcept>

#include "host/core/Trace.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/Platform/Signals.h"

namespace hostdxe::platform {
namespace {

// Models the platform's graphics modules for a boot: it adds two HOBs that describe the graphics
// state, and serves two protocols from one object. The constructor fills both protocol tables,
// installs the initialisation service when asked to, and registers for the event group; the
// platform service follows from OnGraphicsEvent once that group is signalled. Each table sits in a
// shim beside a pointer to its owner, which is how the static platform entry points get from This
// back to the object. Current starts from the description and changes through SetCurrent.
constexpr EFI_GUID PlatformServiceGuid = GRAPHICS_PLATFORM_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID InitServiceGuid = GRAPHICS_INIT_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsEventGroup = GRAPHICS_EVENT_GROUP_GUID;
constexpr EFI_GUID GraphicsHobGuid = GRAPHICS_HOB_GUID;
constexpr EFI_GUID GraphicsConfigurationHobGuid = GRAPHICS_CONFIGURATION_HOB_GUID;
constexpr std::size_t GraphicsHobSize = 8;
constexpr std::size_t GraphicsConfigurationHobSize = 0x100;

// Does nothing while no trace is active, so the services return the same status with or without
// tracing.
void Note(const char *What, std::uint32_t Value) {
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", What}, {"value", Value}});
  }
}

} // namespace

// Both HOBs are added whatever the flags say: with GraphicsPresent false the HOB is still there
// and holds 0 at its flag's offset. The other bytes stay zero.
void AddGraphicsHobs(HobListBuilder &Builder, const GraphicsPlatformDescription &Description) {
  std::vector<std::uint8_t> Graphics(GraphicsHobSize, 0);
  Graphics[GRAPHICS_HOB_PRESENT_OFFSET] = Description.GraphicsPresent ? 1 : 0;
  std::vector<std::uint8_t> Configuration(GraphicsConfigurationHobSize, 0);
  Configuration[GRAPHICS_CONFIGURATION_INIT_REQUEST_OFFSET] = Description.InitRequest ? 1 : 0;
  Builder.AddGuidHob(GraphicsHobGuid, Graphics);
  Builder.AddGuidHob(GraphicsConfigurationHobGuid, Configuration);
}

GraphicsPlatform::GraphicsPlatform(EFI_BOOT_SERVICES *BootServices,
                                   const GraphicsPlatformDescription &Described)
    : Bs(BootServices), Description(Described), Current(Described.CurrentDisplaySelection) {
  // The table is complete before the event is created, because a signal may publish it as soon as
  // CreateEventEx returns. The shims and the event hold this object's address, so it must stay
  // where it is.
  Platform.Protocol = {Description.Revision, GetMaximum, GetCurrent, SetCurrent};
  Platform.Owner = this;
  Init.Protocol = {{}, Initialize};
  Init.Owner = this;
  // InitHandle is null on entry, so the boot services create a new handle and store it there. A
  // non-null value later tells the destructor that there is a protocol to remove.
  if (Description.InitService &&
      Bs->InstallProtocolInterface(&InitHandle, const_cast<EFI_GUID *>(&InitServiceGuid),
                                   EFI_NATIVE_INTERFACE, &Init.Protocol) != EFI_SUCCESS) {
    throw std::runtime_error("graphics: the initialisation service could not be installed");
  }
  if (Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsEvent, this, &GraphicsEventGroup,
                        &GraphicsEvent) != EFI_SUCCESS) {
    throw std::runtime_error("graphics: the graphics event group could not be watched");
  }
}

GraphicsPlatform::~GraphicsPlatform() {
  // The event is closed before the protocols are removed, so that no later signal can reach this
  // object through the event's context.
  if (GraphicsEvent != nullptr) {
    Bs->CloseEvent(GraphicsEvent);
  }
  if (PlatformHandle != nullptr) {
    Bs->UninstallProtocolInterface(PlatformHandle, const_cast<EFI_GUID *>(&PlatformServiceGuid),
                                   &Platform.Protocol);
  }
  if (InitHandle != nullptr) {
    Bs->UninstallProtocolInterface(InitHandle, const_cast<EFI_GUID *>(&InitServiceGuid),
                                   &Init.Protocol);
  }
}

VOID EFIAPI GraphicsPlatform::OnGraphicsEvent(EFI_EVENT, VOID *Context) {
  auto *Graphics = static_cast<GraphicsPlatform *>(Context);
  // The group can be signalled more than once; the handle set by the first installation makes
  // later signals return here.
  if (Graphics->PlatformHandle != nullptr) {
    return;
  }
  Graphics->Bs->InstallProtocolInterface(&Graphics->PlatformHandle,
                                         const_cast<EFI_GUID *>(&PlatformServiceGuid),
                                         EFI_NATIVE_INTERFACE, &Graphics->Platform.Protocol);
}

GraphicsPlatform *GraphicsPlatform::Self(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This) {
  // The cast relies on Protocol being the first member of PlatformShim, so that both have the same
  // address. This must be the table inside a shim, not a copy of it.
  return This == nullptr ? nullptr : reinterpret_cast<PlatformShim *>(This)->Owner;
}

EFI_STATUS EFIAPI GraphicsPlatform::GetMaximum(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This,
                                               UINT32 *Value) {
  GraphicsPlatform *Graphics = Self(This);
  if (Graphics == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = Graphics->Description.MaximumDisplaySelection;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsPlatform::GetCurrent(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This,
                                               UINT32 *Value) {
  GraphicsPlatform *Graphics = Self(This);
  if (Graphics == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = Graphics->Current;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsPlatform::SetCurrent(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This,
                                               UINT32 Value) {
  GraphicsPlatform *Graphics = Self(This);
  if (Graphics == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The maximum itself is allowed: with a maximum of 3, selections 0 to 3 pass, while 4 is refused
  // and leaves Current as it was.
  if (Value > Graphics->Description.MaximumDisplaySelection) {
    return EFI_UNSUPPORTED;
  }
  Graphics->Current = Value;
  Note("display selection set", Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsPlatform::Initialize(GRAPHICS_INIT_SERVICE_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // No state is kept, so a repeated call succeeds again and adds another note.
  Note("graphics initialised", 1);
  return EFI_SUCCESS;
}

} // namespace hostdxe::platform
