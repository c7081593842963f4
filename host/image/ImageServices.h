// SPDX-License-Identifier: MIT
//
// The image services of the boot-services table: LoadImage, StartImage, Exit
// and UnloadImage, as a PI DXE core provides them. Images are read from a
// source buffer or through the device path (a firmware-volume file's PE32 or
// TE section, a simple-file-system file, LOAD_FILE2 or LOAD_FILE), checked by
// the Security2 and Security architectural protocols when they are
// installed, parsed as PE/COFF and laid out in pages of the image's code
// type. Host-backed images run the entry registered for their GUID; every
// other application is an OS loader whose start is recorded as the hand-off.
//
// The services reach the handle database only through the boot-services
// table, like any other module of the platform; the platform routes its
// image slots here (Platform::SetImageServices).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/BootEnd.h"
#include "host/core/DriverModel.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/ImageFileReader.h"
#include "host/image/ImageInspector.h"
#include "host/image/PeImage.h"
#include "uefi/Uefi.h"

namespace hostdxe {

// What the trace learns of an OS loader taking control.
// What the trace learns of an OS loader taking control.
struct OsHandoff {
  EFI_HANDLE ImageHandle = nullptr;
  // BootCurrent as the boot manager wrote it; nullopt when it is not set.
  std::optional<std::uint16_t> BootCurrent;
  std::vector<std::uint8_t> DevicePath;
  std::vector<std::uint8_t> LoadOptions;
  std::string Sha256;
};

class HostImageServices : public ImageServices {
public:
  // Images larger than this in memory are refused before pages are taken.
  static constexpr std::uint64_t MaxImageSize = 256ull << 20;
  // The most of an OS loader's load options the hand-off record keeps (a
  // stored option's data is far smaller; the size is the loader's to set).
  static constexpr std::size_t MaxRecordedLoadOptions = 64 * 1024;

  // Serves the platform's image slots from now on and creates the
  // platform's own image handle, the parent of the images it loads.
  HostImageServices(Platform &Host, HostImageRegistry &Registry);
  // Unloads the images left and gives the platform its built-in
  // (unsupported) image services back; the platform must still exist.
  ~HostImageServices() override;
  HostImageServices(const HostImageServices &) = delete;
  HostImageServices &operator=(const HostImageServices &) = delete;

  EFI_HANDLE CoreImageHandle() const { return CoreImage; }
  // Loads, starts, verdicts, exits and hand-offs are recorded here.
  void SetTrace(Trace *Log) { TraceLog = Log; }
  // Adds what Inspector finds to the records of loaded and refused images;
  // null for none. The inspector must outlive the services.
  void SetInspector(const ImageInspector *Inspector) { Inspect = Inspector; }

  // LoadImage: EFI_SUCCESS with a new image handle; EFI_SECURITY_VIOLATION
  // with a handle that cannot be started; EFI_INVALID_PARAMETER for a NULL
  // ImageHandle, an invalid parent or a malformed device path; EFI_NOT_FOUND
  // when neither a buffer nor a path is given or the path resolves to no
  // file; EFI_ACCESS_DENIED (or another error of the security protocols)
  // when the image is refused; EFI_LOAD_ERROR or EFI_UNSUPPORTED for a
  // corrupt or foreign image; EFI_OUT_OF_RESOURCES when no pages are left.
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                       EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                       EFI_HANDLE *ImageHandle) override;
  // StartImage: the image's exit status; EFI_INVALID_PARAMETER for an
  // unknown or already started image; EFI_SECURITY_VIOLATION for an image
  // whose load was refused by policy; EFI_LOAD_ERROR for a host-backed image
  // whose GUID has no registered entry. Any other application is an OS
  // loader: it ends the boot (EndBoot with BootEndReason::OsHandoff) unless
  // the registry gives it a return status, which StartImage then returns. A
  // driver that is not host-backed returns that status or EFI_SUCCESS.
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) override;
  // Exit: does not return for the running image; EFI_SUCCESS after
  // unloading an image that was never started; EFI_INVALID_PARAMETER for an
  // unknown image or one that is not the image currently running.
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                  CHAR16 *ExitData) override;
  // UnloadImage: EFI_SUCCESS; EFI_INVALID_PARAMETER for an unknown image;
  // EFI_UNSUPPORTED for a started image without an Unload function; or the
  // error its Unload function returned.
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle) override;

  // Registers Entry under EntryGuid, loads a host-backed boot-service driver
  // image for it through LoadImage (from DevicePath when it is not empty, so
  // that the security protocols judge the driver by where it lives) and
  // starts it: how the boot runner dispatches driver modules as images.
  // Returns the status of LoadImage when it fails, else of StartImage.
  EFI_STATUS LoadAndStartHostDriver(const EFI_GUID &EntryGuid, HostImageEntry Entry,
                                    std::span<const std::uint8_t> DevicePath = {},
                                    EFI_HANDLE *ImageHandle = nullptr);

  bool IsImage(EFI_HANDLE Handle) const { return Images.count(Handle) != 0; }
  std::size_t ImageCount() const { return Images.size(); }

private:
  struct Image;

  EFI_STATUS Authenticate(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                          const ImageFile &File);
  EFI_STATUS CreateImage(EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, ImageFile &File,
                         const PeImageInfo &Pe, EFI_HANDLE *ImageHandle);
  EFI_STATUS RunNative(Image &Record);
  EFI_STATUS RunHostEntry(Image &Record);
  EFI_STATUS HandOff(Image &Record);
  nlohmann::json HandoffRecord(const Image &Record, std::optional<std::uint16_t> &BootCurrent);
  // With loaders run: ExitBootServices succeeded, the OS has the machine.
  [[noreturn]] void HandOffAtExitBootServices();
  Image *RunningLoader();
  BootEndCause CauseOf(const Image &Record, BootEndCause::Kind What);
  EFI_STATUS RunForeignDriver(Image &Record);
  EFI_STATUS MapNativeImage(Image &Record, const ImageFile &File);
  EFI_STATUS FreeImage(EFI_HANDLE Handle);
  void Trace(std::string_view Kind, nlohmann::json Data);
  SecureBootDatabases ReadDatabases() const;

  Platform &Host;
  EFI_SYSTEM_TABLE *System;
  HostImageRegistry &Registry;
  hostdxe::Trace *TraceLog = nullptr;
  const ImageInspector *Inspect = nullptr;
  EFI_HANDLE CoreImage = nullptr;
  std::unique_ptr<Image> CoreRecord;
  std::map<EFI_HANDLE, std::unique_ptr<Image>> Images;
  // Images whose StartImage has not returned yet, innermost last.
  std::vector<EFI_HANDLE> Running;
  RunningLoaderCause PreviousLoaderCause;
  // Why the image being loaded could not be mapped, for its load record.
  std::string Refusal;
};

} // namespace hostdxe
