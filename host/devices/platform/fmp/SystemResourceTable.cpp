// SPDX-License-Identifier: MIT
#include "host/devices/platform/fmp/SystemResourceTable.h"

#include <cstring>
#include <stdexcept>

#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "host/devices/platform/fmp/ImageDescriptors.h"
#include "uefi/Event.h"
#include "uefi/MemoryTypes.h"

namespace hostdxe::platform {

namespace {

// Builds the system resource table from the firmware management instances and installs it as a
// configuration table. Each ready-to-boot signal publishes it afresh, and an update attempt
// recorded once a table exists does so at once. Attempts are kept across publications, while Table
// and Entries change together, only after a successful install.
constexpr EFI_GUID TableGuid = EFI_SYSTEM_RESOURCE_TABLE_GUID;
// Descriptors of version 2 and later carry the lowest supported version, of
// version 3 and later the last attempt.
constexpr UINT32 LowestVersionDescriptorVersion = 2;
constexpr UINT32 LastAttemptDescriptorVersion = 3;

EFI_SYSTEM_RESOURCE_ENTRY EntryOf(const InstanceImages &Instance,
                                  const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor) {
  // Fields an older descriptor lacks stay zero: version 2 fills the lowest supported version but
  // leaves both last-attempt fields at 0.
  EFI_SYSTEM_RESOURCE_ENTRY Entry{};
  Entry.FwClass = Descriptor.ImageTypeId;
  Entry.FwType = ESRT_FW_TYPE_SYSTEMFIRMWARE;
  Entry.FwVersion = Descriptor.Version;
  if (Instance.DescriptorVersion >= LowestVersionDescriptorVersion) {
    Entry.LowestSupportedFwVersion = Descriptor.LowestSupportedImageVersion;
  }
  if (Instance.DescriptorVersion >= LastAttemptDescriptorVersion) {
    Entry.LastAttemptVersion = Descriptor.LastAttemptVersion;
    Entry.LastAttemptStatus = Descriptor.LastAttemptStatus;
  }
  return Entry;
}

// The last-attempt status an OS reads for SetImage's status.
UINT32 LastAttemptStatusOf(EFI_STATUS Status) {
  switch (Status) {
  case EFI_SUCCESS:
    return LAST_ATTEMPT_STATUS_SUCCESS;
  case EFI_OUT_OF_RESOURCES:
    return LAST_ATTEMPT_STATUS_ERROR_INSUFFICIENT_RESOURCES;
  case EFI_INCOMPATIBLE_VERSION:
    return LAST_ATTEMPT_STATUS_ERROR_INCORRECT_VERSION;
  case EFI_SECURITY_VIOLATION:
    return LAST_ATTEMPT_STATUS_ERROR_AUTH_ERROR;
  // Statuses without a case of their own, EFI_INVALID_PARAMETER for one, become the general
  // failure.
  default:
    return LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL;
  }
}

} // namespace

SystemResourceTable::SystemResourceTable(EFI_BOOT_SERVICES *BootServices, Trace &Trace)
    : Bs(BootServices), Events(Trace) {
  EFI_GUID Group = EFI_EVENT_GROUP_READY_TO_BOOT;
  if (EFI_ERROR(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, this, &Group,
                                  &ReadyToBoot))) {
    // Throwing here means a constructed object has its event, so the destructor closes it without
    // a check.
    throw std::runtime_error("system resource table: the ReadyToBoot event could not be made");
  }
}

SystemResourceTable::~SystemResourceTable() {
  Bs->CloseEvent(ReadyToBoot);
  if (Table != nullptr) {
    // Installing null removes the table first, so the system table never points at freed memory.
    Bs->InstallConfigurationTable(const_cast<EFI_GUID *>(&TableGuid), nullptr);
    Bs->FreePool(Table);
  }
}

VOID EFIAPI SystemResourceTable::OnReadyToBoot(EFI_EVENT, VOID *Context) {
  static_cast<SystemResourceTable *>(Context)->Publish();
}

void SystemResourceTable::Publish() {
  std::vector<EFI_SYSTEM_RESOURCE_ENTRY> Found;
  for (const InstanceImages &Instance : FirmwareManagementInstances(Bs)) {
    for (const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor : Instance.Descriptors) {
      bool Listed = false;
      for (const EFI_SYSTEM_RESOURCE_ENTRY &Entry : Found) {
        // Each class gets one entry, from the first descriptor found in handle order; later ones
        // of that class are dropped.
        Listed = Listed || Entry.FwClass == Descriptor.ImageTypeId;
      }
      if (!Listed) {
        Found.push_back(EntryOf(Instance, Descriptor));
        // The whole list is walked so that the latest attempt wins: a success followed by
        // EFI_SECURITY_VIOLATION leaves the authentication error. Only the status is replaced, and
        // an attempt on a class no instance reports adds no entry.
        for (const auto &[Class, Status] : Attempts) {
          if (Class == Descriptor.ImageTypeId) {
            Found.back().LastAttemptStatus = Status;
          }
        }
      }
    }
  }
  const UINTN Size = sizeof(EFI_SYSTEM_RESOURCE_TABLE) + Found.size() * sizeof(Found[0]);
  VOID *Bytes = nullptr;
  // On failure the earlier table and its entries stay in force.
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Size, &Bytes))) {
    return;
  }
  const EFI_SYSTEM_RESOURCE_TABLE Header{static_cast<UINT32>(Found.size()),
                                         static_cast<UINT32>(Found.size()),
                                         EFI_SYSTEM_RESOURCE_TABLE_FIRMWARE_RESOURCE_VERSION};
  auto *At = static_cast<std::uint8_t *>(Bytes);
  std::memcpy(At, &Header, sizeof(Header));
  // With no images found, a table with a count of 0 is still installed.
  if (!Found.empty()) {
    std::memcpy(At + sizeof(Header), Found.data(), Found.size() * sizeof(Found[0]));
  }
  if (EFI_ERROR(Bs->InstallConfigurationTable(const_cast<EFI_GUID *>(&TableGuid), Bytes))) {
    Bs->FreePool(Bytes);
    return;
  }
  // The old block is freed only now, once the install has put the new pointer in its place.
  if (Table != nullptr) {
    Bs->FreePool(Table);
  }
  Table = Bytes;
  // Found is emptied by the move, so the trace record below reads Entries.
  Entries = std::move(Found);
  nlohmann::json Listed = nlohmann::json::array();
  for (const EFI_SYSTEM_RESOURCE_ENTRY &Entry : Entries) {
    Listed.push_back({{"class", FormatGuid(Entry.FwClass)},
                      {"version", Entry.FwVersion},
                      {"last_attempt_status", Entry.LastAttemptStatus}});
  }
  Events.Record(TraceKind::Note,
                {{"what", "system resource table"}, {"entries", std::move(Listed)}});
}

void SystemResourceTable::RecordAttempt(const EFI_GUID &Class, EFI_STATUS Status) {
  Attempts.emplace_back(Class, LastAttemptStatusOf(Status));
  // Before the first publication the attempt is only stored, and the next ready-to-boot picks it
  // up.
  if (Table != nullptr) {
    Publish();
  }
}

// Answers from the last installed table, not the current instances, so it is false for every class
// before the first publication.
bool SystemResourceTable::Lists(const EFI_GUID &Class) const {
  for (const EFI_SYSTEM_RESOURCE_ENTRY &Entry : Entries) {
    if (Entry.FwClass == Class) {
      return true;
    }
  }
  return false;
}

} // namespace hostdxe::platform
