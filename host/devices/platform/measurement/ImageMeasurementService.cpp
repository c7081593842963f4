// SPDX-License-Identifier: MIT
#include "host/devices/platform/measurement/ImageMeasurementService.h"

#include <cstdio>
#include <stdexcept>

#include "host/core/Trace.h"
#include "uefi/Protocol/Tcg.h"

namespace hostdxe::platform {

namespace {

// Serves the image measurement protocol by noting each accepted call instead of hashing what it is
// given. The constructor installs the protocol and then points Installed at the object; the static
// entry points go through that pointer to Record, which writes a trace note and appends to Taken.
// One service can therefore exist at a time. Exceptions raised while recording become
// EFI_DEVICE_ERROR, so none passes into the calling firmware.
constexpr EFI_GUID MeasurementGuid = IMAGE_MEASUREMENT_PROTOCOL_GUID;
constexpr EFI_GUID TcgGuid = EFI_TCG_PROTOCOL_GUID;
// Longest device path recorded; a longer or unterminated one is cut there.
constexpr std::size_t MaximumPathBytes = 0x10000;

// The service's entry points carry no This pointer, so calls reach the one
// installed service through this pointer.
ImageMeasurementService *Installed = nullptr;

// Walks the path node by node. Each node starts with a type byte, a subtype byte and a 16-bit
// little-endian length that includes these 4 bytes, so the end node 7F FF 04 00 adds "7fff0400"
// and stops the walk.
std::string PathHex(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::string Text;
  if (Path == nullptr) {
    return Text;
  }
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Path);
  std::size_t Offset = 0;
  char Digits[3];
  while (Offset + 4 <= MaximumPathBytes) {
    const std::size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // A length below 4 cannot cover the node's own header, and 0 would keep the loop in place. A
    // node that would cross the limit is left out whole.
    if (Length < 4 || Offset + Length > MaximumPathBytes) {
      break;
    }
    for (std::size_t Index = 0; Index < Length; Index++) {
      std::snprintf(Digits, sizeof(Digits), "%02x", Bytes[Offset + Index]);
      Text += Digits;
    }
    // Only the end of the entire path stops the walk; an end-of-instance node has another subtype,
    // so the instances after it are recorded too.
    const bool End = Bytes[Offset] == 0x7F && Bytes[Offset + 1] == 0xFF;
    Offset += Length;
    if (End) {
      break;
    }
  }
  return Text;
}

} // namespace

ImageMeasurementService::ImageMeasurementService(EFI_BOOT_SERVICES *BootServices, bool Tcg)
    : Bs(BootServices) {
  if (Installed != nullptr) {
    throw std::runtime_error("image measurement: a service is already installed");
  }
  Protocol = {MeasureImage, nullptr, MeasureGpt};
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&MeasurementGuid),
                                             EFI_NATIVE_INTERFACE, &Protocol))) {
    throw std::runtime_error("image measurement: the service could not be installed");
  }
  if (Tcg) {
    // Handle is already set, so the second protocol joins the first on the same handle.
    if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&TcgGuid),
                                               EFI_NATIVE_INTERFACE, nullptr))) {
      // The destructor does not run when a constructor throws, so the first protocol has to be
      // removed here.
      Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&MeasurementGuid), &Protocol);
      throw std::runtime_error("image measurement: the TCG protocol could not be installed");
    }
    TcgInstalled = true;
  }
  // Set last, so that a failed construction leaves no pointer to a dead object.
  Installed = this;
}

ImageMeasurementService::~ImageMeasurementService() {
  if (TcgInstalled) {
    Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&TcgGuid), nullptr);
  }
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&MeasurementGuid), &Protocol);
  Installed = nullptr;
}

void ImageMeasurementService::Record(Measurement Entry) {
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", "measurement"},
                                  {"measured", Entry.What},
                                  {"size", Entry.Size},
                                  {"image-type", Entry.ImageType},
                                  {"path", Entry.Path}});
  }
  // The move comes after the note, which still reads the entry's strings.
  Taken.push_back(std::move(Entry));
}

EFI_STATUS EFIAPI ImageMeasurementService::MeasureImage(UINTN, VOID *FileBuffer, UINTN FileSize,
                                                        EFI_PHYSICAL_ADDRESS, UINT16 ImageType,
                                                        UINTN,
                                                        const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Installed == nullptr) {
    return EFI_NOT_READY;
  }
  // A null buffer is accepted with a size of 0. The buffer's contents are not read; the size alone
  // is recorded.
  if (FileBuffer == nullptr && FileSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    Installed->Record({"image", FileSize, ImageType, PathHex(Path)});
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageMeasurementService::MeasureGpt(const EFI_DEVICE_PATH_PROTOCOL *Disk) {
  if (Installed == nullptr) {
    return EFI_NOT_READY;
  }
  if (Disk == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    Installed->Record({"gpt", 0, 0, PathHex(Disk)});
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe::platform
