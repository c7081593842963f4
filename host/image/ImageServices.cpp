// SPDX-License-Identifier: MIT
#include "host/image/ImageServices.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "host/core/BootEnd.h"
#include "host/core/GuidText.h"

#include "host/image/DevicePathBytes.h"
#include "host/image/DriverModel.h"
#include "host/image/NativeImage.h"
#include "host/image/TraceText.h"
#include "host/loaders/NativeCode.h"
#include "uefi/DevicePath.h"
#include "uefi/ImageSecurity.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/Security.h"

namespace hostdxe {
namespace {

// Implements LoadImage, StartImage, Exit and UnloadImage over a map of image records keyed by
// handle. LoadImage obtains the bytes, asks the security protocols, parses the PE and has
// CreateImage place it in memory and publish its protocols. StartImage chooses how the record runs
// and keeps its handle on the Running stack meanwhile; Exit, the ExitBootServices hand-off and the
// reset cause all consult that stack. Exit leaves an image by a jump or an exception, both ending
// in its StartImage, and FreeImage undoes what CreateImage set up.
const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID LoadedImageDevicePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID Security2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
const EFI_GUID SecurityGuid = EFI_SECURITY_ARCH_PROTOCOL_GUID;
const EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// Thrown by Exit and caught by the StartImage of the exiting image: the
// image's own frames are left without returning through them, as a DXE core
// does with its saved context.
struct ImageExitUnwind {
  EFI_HANDLE Handle;
};

} // namespace

// One loaded image. The installed protocols point into Info and DevicePath, so a record must keep
// its address; the map holds it by unique_ptr for that reason, and moving the pointer leaves the
// record where it is.
struct HostImageServices::Image {
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Info{};
  std::vector<std::uint8_t> FilePath;   // Info.FilePath points here
  std::vector<std::uint8_t> DevicePath; // the loaded-image device path
  // Tells a NULL path from a present one, since FreeImage must name the same interface pointer
  // that CreateImage installed.
  bool HasDevicePath = false;
  PeImageInfo Pe;
  std::optional<EFI_GUID> HostEntry;
  // An image the host runs itself, and its code range for the fault
  // handler, which names it with Identity.
  std::unique_ptr<NativeImage> Native;
  std::shared_ptr<NativeCodeIdentity> Identity;
  // Declared after Native and Identity and therefore destroyed before them: the range is withdrawn
  // while the image it describes still exists.
  std::unique_ptr<NativeCodeRange> Code;
  // Where Exit resumes a native image's StartImage: its frames have no
  // unwind information the host could read, so they are left by a jump.
  std::jmp_buf ExitContext;
  // Code from outside the firmware: an image run natively because loaders
  // run, not because the platform built it.
  bool Loader = false;
  std::chrono::steady_clock::time_point StartTime;
  std::string Sha256;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // Zero for a native image, whose memory belongs to Native; the cleanup code frees Pages only
  // when this is not zero.
  UINTN PageCount = 0;
  // Set by StartImage and not reset, so an image is entered at most once. Exit and UnloadImage
  // also use it to tell an image that was merely loaded from one that has run.
  bool Started = false;
  bool SecurityViolation = false;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  // The pointer the image passed to Exit, handed on by StartImage without copying the data.
  CHAR16 *ExitData = nullptr;
};

HostImageServices::HostImageServices(Platform &Owner, HostImageRegistry &ImageRegistry)
    : Host(Owner), System(Owner.SystemTable()), Registry(ImageRegistry) {
  Host.SetImageServices(this);
  // The platform's own image: the parent of the drivers it dispatches.
  CoreRecord = std::make_unique<Image>();
  CoreRecord->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  CoreRecord->Info.SystemTable = System;
  CoreRecord->Info.ImageCodeType = EfiBootServicesCode;
  CoreRecord->Info.ImageDataType = EfiBootServicesData;
  CoreRecord->Started = true;
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(System->BootServices->InstallProtocolInterface(
          &Handle, &LoadedImageGuid, EFI_NATIVE_INTERFACE, &CoreRecord->Info))) {
    // The core's record stays out of Images, so StartImage, Exit and UnloadImage answer its handle
    // with EFI_INVALID_PARAMETER. LoadImage still accepts it as a parent, because there the
    // loaded-image protocol on the handle is enough.
    CoreImage = Handle;
    CoreRecord->Handle = Handle;
  }
  // The callback does nothing unless loaders run; then a call of ExitBootServices is the moment
  // the system takes over, and the boot ends there.
  Host.OnExitBootServices([this] {
    if (Registry.RunsLoaders()) {
      HandOffAtExitBootServices();
    }
  });
  // The former callback is kept because the destructor puts it back; the new one captures this and
  // must not outlive the object.
  PreviousLoaderCause = SetRunningLoaderCause([this]() -> std::optional<BootEndCause> {
    if (Image *Loader = RunningLoader()) {
      return CauseOf(*Loader, BootEndCause::Kind::Reset);
    }
    return std::nullopt;
  });
}

HostImageServices::~HostImageServices() {
  SetRunningLoaderCause(std::move(PreviousLoaderCause));
  Host.SetImageServices(nullptr);
}

// Searches from the innermost image outwards. If loader L started a host-backed driver D, Running
// is [L, D]; D is passed over and L is found. Null when no running image is a loader.
HostImageServices::Image *HostImageServices::RunningLoader() {
  for (auto Handle = Running.rbegin(); Handle != Running.rend(); ++Handle) {
    if (auto Found = Images.find(*Handle); Found != Images.end() && Found->second->Loader) {
      return Found->second.get();
    }
  }
  return nullptr;
}

// The elapsed time counts from StartTime, so the record must have been through StartImage; the
// steady clock keeps it unaffected by changes of the wall clock.
BootEndCause HostImageServices::CauseOf(const Image &Record, BootEndCause::Kind What) {
  BootEndCause Cause;
  Cause.What = What;
  Cause.ImageFile = FilePathText(Record.FilePath);
  Cause.ImageSha256 = Record.Sha256;
  Cause.Loader = Record.Loader;
  Cause.ElapsedMilliseconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - Record.StartTime)
                                     .count());
  return Cause;
}

void HostImageServices::Trace(std::string_view Kind, nlohmann::json Data) {
  if (TraceLog != nullptr) {
    TraceLog->Record(Kind, std::move(Data));
  }
}

namespace {

// What an inspector adds to a record; one that fails says so in the record
// instead of ending the boot.
template <typename Inspection> nlohmann::json Inspected(Inspection &&Inspect) {
  try {
    nlohmann::json Members = Inspect();
    // The callers merge the result into an object with update, which throws for other JSON types,
    // so anything else becomes an empty object.
    return Members.is_object() ? Members : nlohmann::json::object();
  } catch (const std::exception &Failure) {
    return {{"inspection-failed", Failure.what()}};
  }
}

} // namespace

SecureBootDatabases HostImageServices::ReadDatabases() const {
  static constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
  SecureBootDatabases Databases;
  const std::pair<const char16_t *, std::vector<std::uint8_t> *> Names[] = {
      {u"db", &Databases.Db}, {u"dbx", &Databases.Dbx}, {u"dbt", &Databases.Dbt}};
  EFI_RUNTIME_SERVICES *Runtime = System->RuntimeServices;
  for (auto [Name, Data] : Names) {
    UINTN Size = 0;
    EFI_GUID Vendor = DatabaseGuid;
    // The first call offers no buffer to learn the size. An absent variable, or any answer other
    // than EFI_BUFFER_TOO_SMALL, leaves that database empty and the loop goes on to the next.
    if (Runtime == nullptr || Runtime->GetVariable(const_cast<CHAR16 *>(Name), &Vendor, nullptr,
                                                   &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    Data->resize(Size);
    if (EFI_ERROR(Runtime->GetVariable(const_cast<CHAR16 *>(Name), &Vendor, nullptr, &Size,
                                       Data->data()))) {
      Data->clear();
    }
    // Trims to what the second call delivered: 100 bytes announced and 80 read leave 80. After a
    // failed read the vector is already empty and min keeps it at zero, whatever Size says.
    Data->resize(std::min<std::size_t>(Data->size(), Size));
  }
  return Databases;
}

// Asks Security2 about the bytes, then Security about firmware-volume files if Security2 raised no
// error. An absent protocol is skipped, so with neither installed the result is EFI_SUCCESS. Each
// answer goes to the trace as its own verdict record.
EFI_STATUS HostImageServices::Authenticate(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           const ImageFile &File) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  VOID *Interface = nullptr;
  EFI_SECURITY2_ARCH_PROTOCOL *Security2 = nullptr;
  EFI_SECURITY_ARCH_PROTOCOL *Security = nullptr;
  if (!EFI_ERROR(Bs->LocateProtocol(&Security2Guid, nullptr, &Interface))) {
    Security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(Interface);
  }
  if (!EFI_ERROR(Bs->LocateProtocol(&SecurityGuid, nullptr, &Interface))) {
    Security = static_cast<EFI_SECURITY_ARCH_PROTOCOL *>(Interface);
  }
  const std::string PathText = HexBytes(DevicePathBytes(DevicePath));
  EFI_STATUS Status = EFI_SUCCESS;
  if (Security2 != nullptr) {
    Status = Security2->FileAuthentication(Security2, DevicePath,
                                           const_cast<std::uint8_t *>(File.Bytes.data()),
                                           File.Bytes.size(), BootPolicy);
    nlohmann::json Verdict = {{"service", "Security2"},
                              {"path", PathText},
                              {"image", true},
                              {"status", StatusText(Status)}};
    // Whether a refused image carries signatures at all tells its user the
    // likely reason: missing from db, or signed by no one db trusts.
    if (EFI_ERROR(Status)) {
      // The file has not been parsed yet at this point of LoadImage. If its headers cannot be
      // read, the verdict simply lacks "signed"; the status stays the one the protocol gave.
      PeParseResult Headers = ParsePeHeaders(File.Bytes);
      if (Headers.Status == EFI_SUCCESS) {
        Verdict["signed"] = Headers.Image.Directory(PeDirectorySecurity).Size != 0;
      }
      if (Inspect != nullptr && Inspect->ExplainRefusal) {
        // The databases are read inside the guarded call, so they cost nothing for an accepted
        // image and an exception while reading them ends up in the record too.
        Verdict.update(
            Inspected([&] { return Inspect->ExplainRefusal(File.Bytes, ReadDatabases()); }));
      }
    }
    Trace(TraceKind::SecurityVerdict, std::move(Verdict));
  }
  // Firmware-volume files carry the authentication status of their
  // sections, which only the Security protocol judges.
  if (!EFI_ERROR(Status) && File.FromFirmwareVolume && Security != nullptr) {
    // A violation reported by Security2 is an error as well, so this call cannot replace it with a
    // milder status.
    Status = Security->FileAuthenticationState(Security, File.AuthenticationStatus, DevicePath);
    Trace(TraceKind::SecurityVerdict, {{"service", "Security"},
                                       {"path", PathText},
                                       {"authentication-status", File.AuthenticationStatus},
                                       {"status", StatusText(Status)}});
  }
  return Status;
}

// The result is that of the first step that fails, except for EFI_SECURITY_VIOLATION: that image
// is still created and its handle returned along with the error, but StartImage refuses it. After
// any other failure past the parameter checks *ImageHandle is null.
EFI_STATUS HostImageServices::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                        UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  VOID *ParentInfo = nullptr;
  // ParentInfo itself is not used; the lookup proves that the parent handle is an image.
  if (ImageHandle == nullptr || ParentImageHandle == nullptr ||
      EFI_ERROR(Bs->HandleProtocol(ParentImageHandle, &LoadedImageGuid, &ParentInfo))) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageHandle = nullptr;
  // The path's length is established before anything below walks it, and a malformed path is
  // refused without a trace record.
  if (DevicePath != nullptr && !DevicePathSize(DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::string PathText = HexBytes(DevicePathBytes(DevicePath));
  // Who asked, and whether as the boot manager (the boot policy): the boot
  // report tells the launch's own loads from the others by them.
  auto LoadRecord = [&](EFI_STATUS Result) {
    return nlohmann::json{{"path", PathText},
                          {"status", StatusText(Result)},
                          {"boot-policy", BootPolicy != FALSE},
                          {"parent", HandleKey(ParentImageHandle)}};
  };
  ImageFile File;
  EFI_STATUS Status = EFI_SUCCESS;
  if (SourceBuffer != nullptr) {
    const auto *Bytes = static_cast<const std::uint8_t *>(SourceBuffer);
    // The verdict, the parser and the layout all work on this one copy, so a later change to the
    // caller's buffer cannot make them disagree, and the caller may release it after the call.
    File.Bytes.assign(Bytes, Bytes + SourceSize);
    LocateFileDevice(Bs, DevicePath, File);
  } else if (DevicePath == nullptr) {
    Status = EFI_NOT_FOUND;
  } else {
    Status = ReadImageFile(Bs, BootPolicy, DevicePath, File);
  }
  if (EFI_ERROR(Status)) {
    Trace(TraceKind::ImageLoad, LoadRecord(Status));
    return Status;
  }

  const EFI_STATUS Verdict = Authenticate(BootPolicy, DevicePath, File);
  // Only a violation lets the load go on. A file that is also malformed then returns the parser's
  // error below, because no image can be made of it.
  if (EFI_ERROR(Verdict) && Verdict != EFI_SECURITY_VIOLATION) {
    Trace(TraceKind::ImageLoad, LoadRecord(Verdict));
    return Verdict;
  }

  const PeParseResult Parsed = ParsePeImage(File.Bytes);
  if (!Parsed) {
    nlohmann::json Data = LoadRecord(Parsed.Status);
    Data["error"] = Parsed.Error;
    Trace(TraceKind::ImageLoad, std::move(Data));
    return Parsed.Status;
  }
  // MapNativeImage leaves its reason in this member. Without the reset, a load that fails for want
  // of memory would report the reason of an earlier one.
  Refusal.clear();
  Status = CreateImage(ParentImageHandle, DevicePath, File, Parsed.Image, ImageHandle);
  if (EFI_ERROR(Status)) {
    nlohmann::json Data = LoadRecord(Status);
    if (!Refusal.empty()) {
      Data["error"] = Refusal; // why the image cannot be run, for the report
    }
    Trace(TraceKind::ImageLoad, std::move(Data));
    return Status;
  }
  // CreateImage has just stored the record under this handle, so the lookup cannot miss.
  Image &Record = *Images.at(*ImageHandle);
  Record.SecurityViolation = Verdict == EFI_SECURITY_VIOLATION;
  nlohmann::json Data = LoadRecord(Verdict);
  Data["handle"] = HandleKey(*ImageHandle);
  Data["code-type"] = Record.Info.ImageCodeType;
  Data["sha256"] = Record.Sha256;
  if (Record.HostEntry) {
    Data["host-entry"] = FormatGuid(*Record.HostEntry);
  } else if (Record.Info.ImageCodeType == EfiLoaderCode && Inspect != nullptr &&
             Inspect->Describe) {
    Data.update(Inspected([&] { return Inspect->Describe(File.Bytes); }));
  }
  Trace(TraceKind::ImageLoad, std::move(Data));
  // Either a success or EFI_SECURITY_VIOLATION by now; the latter must reach the caller although
  // the handle is valid.
  return Verdict;
}

// Places the image in memory, fills its record and installs both protocols on a new handle. The
// record enters Images as the last step, so a failure on the way leaves no entry behind.
EFI_STATUS HostImageServices::CreateImage(EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          ImageFile &File, const PeImageInfo &Pe,
                                          EFI_HANDLE *ImageHandle) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  // Tested before any allocation, as SizeOfImage comes from the file's own headers.
  if (Pe.SizeOfImage > MaxImageSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto Record = std::make_unique<Image>();
  Record->Pe = Pe;
  Record->HostEntry = HostEntryGuidOf(Pe, File.Bytes);
  Record->Sha256 = ImageSha256(File.Bytes);
  const EFI_MEMORY_TYPE CodeType = ImageCodeTypeForSubsystem(Pe.Subsystem);
  std::uint8_t *Base = nullptr;
  // An image allowed by its hash is not a loader even while loaders run; it runs natively on
  // either ground, but RunningLoader passes over it.
  Record->Loader =
      !Record->HostEntry && Registry.RunsLoaders() && !Registry.RunsNatively(Record->Sha256);
  if (!Record->HostEntry && (Registry.RunsLoaders() || Registry.RunsNatively(Record->Sha256))) {
    if (EFI_STATUS Mapped = MapNativeImage(*Record, File); EFI_ERROR(Mapped)) {
      return Mapped;
    }
    Base = static_cast<std::uint8_t *>(Record->Native->Base());
  } else {
    // Rounds up to whole 4 KiB pages: a SizeOfImage of 0x2400 takes 3 pages, and the layout below
    // is given all 0x3000 bytes.
    Record->PageCount = EFI_SIZE_TO_PAGES(static_cast<UINTN>(Pe.SizeOfImage));
    EFI_STATUS Status =
        Bs->AllocatePages(AllocateAnyPages, CodeType, Record->PageCount, &Record->Pages);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    Base = reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(Record->Pages));
    LayOutPeImage(Pe, File.Bytes, std::span(Base, EFI_PAGES_TO_SIZE(Record->PageCount)));
  }

  // Must come after MapNativeImage, which still reads File.FilePath for the image's name; the move
  // empties it.
  Record->FilePath = std::move(File.FilePath);
  Record->HasDevicePath = DevicePath != nullptr;
  Record->DevicePath = DevicePathBytes(DevicePath);
  EFI_LOADED_IMAGE_PROTOCOL &Info = Record->Info;
  Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Info.ParentHandle = Parent;
  Info.SystemTable = System;
  Info.DeviceHandle = File.DeviceHandle;
  // Points into the record's own vector, which must not be resized while the protocol is
  // installed.
  Info.FilePath = Record->FilePath.empty()
                      ? nullptr
                      : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Record->FilePath.data());
  Info.ImageBase = Base;
  Info.ImageSize = Pe.SizeOfImage;
  Info.ImageCodeType = CodeType;
  Info.ImageDataType = ImageDataTypeForSubsystem(Pe.Subsystem);

  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one; the second install then adds the device path to that same
  // handle.
  EFI_STATUS Status =
      Bs->InstallProtocolInterface(&Handle, &LoadedImageGuid, EFI_NATIVE_INTERFACE, &Info);
  if (!EFI_ERROR(Status)) {
    // Without a path the protocol is installed all the same, with a null interface.
    VOID *PathInterface = Record->HasDevicePath ? Record->DevicePath.data() : nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, &LoadedImageDevicePathGuid, EFI_NATIVE_INTERFACE,
                                          PathInterface);
    if (EFI_ERROR(Status)) {
      Bs->UninstallProtocolInterface(Handle, &LoadedImageGuid, &Info);
    }
  }
  if (EFI_ERROR(Status)) {
    // Frees pages allocated here; a native image goes with the record when the function returns.
    if (Record->PageCount != 0) {
      Bs->FreePages(Record->Pages, Record->PageCount);
    }
    return Status;
  }
  Record->Handle = Handle;
  *ImageHandle = Handle;
  // The record changes owner but not address, so the interfaces installed above remain correct.
  Images[Handle] = std::move(Record);
  return EFI_SUCCESS;
}

// The hardware access of a native image traps into the platform's bus; its
// access layer is the image's .hwio section.
EFI_STATUS HostImageServices::MapNativeImage(Image &Record, const ImageFile &File) {
  NativeImageCheck Check;
  NativeImagePages Pages;
  if (Registry.RunsLoaders()) {
    // Every address is physical: the image lies in the machine's memory.
    const EFI_MEMORY_TYPE Type = ImageCodeTypeForSubsystem(Record.Pe.Subsystem);
    // Type is captured by value, so that the callback does not refer to locals of this function. A
    // failed allocation is reported as a null pointer.
    Pages.Take = [this, Type](std::size_t Bytes) -> void * {
      EFI_PHYSICAL_ADDRESS Address = 0;
      return Host.Memory().AllocatePages(AllocateAnyPages, Type, EFI_SIZE_TO_PAGES(Bytes),
                                         &Address) == EFI_SUCCESS
                 ? reinterpret_cast<void *>(static_cast<std::uintptr_t>(Address))
                 : nullptr;
    };
    // Rounds the byte count as Take does, so the same count given back frees the same number of
    // pages.
    Pages.Give = [this](void *Memory, std::size_t Bytes) {
      Host.Memory().FreePages(reinterpret_cast<std::uintptr_t>(Memory), EFI_SIZE_TO_PAGES(Bytes));
    };
  }
  Record.Native = NativeImage::Load(Record.Pe, File.Bytes, Check, std::move(Pages));
  if (!Record.Native) {
    // Kept for LoadImage, which adds it to the record of the failed load.
    Refusal = Check.Error;
    Trace(TraceKind::Note, {{"what", "native-image-refused"},
                            {"sha256", Record.Sha256},
                            {"status", StatusText(Check.Status)},
                            {"error", Check.Error}});
    return Check.Status;
  }
  auto *Base = static_cast<std::uint8_t *>(Record.Native->Base());
  std::span<const std::uint8_t> AccessLayer;
  if (const PeSection *Access = Record.Pe.FindSection(".hwio")) {
    // VirtualAddress is an offset from the image base: with the base at 0x10000000 and the section
    // at 0x3000, the range starts at 0x10003000. An image without the section keeps an empty
    // range.
    AccessLayer = std::span(Base + Access->VirtualAddress, Access->VirtualSize);
  }
  // The path's file name takes precedence over the name in the registry; if neither gives one, the
  // name stays empty.
  std::string Name = FilePathText(File.FilePath);
  if (Name.empty()) {
    Name = Registry.NativeName(Record.Sha256); // a driver from the firmware volume
  }
  Record.Identity =
      std::make_shared<NativeCodeIdentity>(NativeCodeIdentity{Name, Record.Sha256, Record.Loader});
  Record.Code =
      std::make_unique<NativeCodeRange>(Base, Record.Native->Size(), Record.Identity, AccessLayer);
  char BaseText[24], Offset[24];
  std::snprintf(
      BaseText, sizeof BaseText, "0x%llx",
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Record.Native->Base())));
  // The distance from the preferred to the actual base: an image meant for 0x10000 and mapped at
  // 0x50000 gives 0x40000. An image mapped lower gives a wrapped 64-bit value, which still leads
  // to the right address when added.
  std::snprintf(
      Offset, sizeof Offset, "0x%llx",
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Record.Native->Base()) -
                                      Record.Native->PreferredBase()));
  Trace(TraceKind::Note, {{"what", "native-image"},
                          {"sha256", Record.Sha256},
                          {"base", BaseText},
                          {"symbol-offset", Offset}});
  return EFI_SUCCESS;
}

// Runs an image to its end and reports how it went. The four ways to run it yield a plain status,
// and Exit brings control back here as well, so the exit data, the trace record and the unloading
// are handled in one place.
EFI_STATUS HostImageServices::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                         CHAR16 **ExitData) {
  const auto Found = Images.find(ImageHandle);
  if (Found == Images.end() || Found->second->Started) {
    return EFI_INVALID_PARAMETER;
  }
  Image &Record = *Found->second;
  // Refused before Started is set, so the image stays loaded and UnloadImage can drop it without
  // consulting its handler.
  if (Record.SecurityViolation) {
    Trace(TraceKind::ImageStart,
          {{"handle", HandleKey(ImageHandle)}, {"status", StatusText(EFI_SECURITY_VIOLATION)}});
    return EFI_SECURITY_VIOLATION;
  }
  // Set before the entry runs: an image that tries to start itself is turned away, and Exit
  // recognizes it as started.
  Record.Started = true;
  Record.StartTime = std::chrono::steady_clock::now();
  Trace(TraceKind::ImageStart, {{"handle", HandleKey(ImageHandle)},
                                {"path", HexBytes(Record.DevicePath)},
                                {"file", FilePathText(Record.FilePath)},
                                {"sha256", Record.Sha256},
                                {"loader", Record.Loader},
                                {"host-backed", Record.HostEntry.has_value()}});

  Running.push_back(ImageHandle);
  // Pops the handle on a normal return and when an exception passes through. A native image's jump
  // lands in RunNative, inside this scope, so the pop happens then too.
  struct PopRunning {
    std::vector<EFI_HANDLE> &Stack;
    ~PopRunning() { Stack.pop_back(); }
  } Pop{Running};
  EFI_STATUS Status;
  try {
    // Native is tested first, though it cannot coincide with HostEntry: CreateImage maps an image
    // natively just when it carries no entry GUID.
    if (Record.Native) {
      Status = RunNative(Record);
    } else if (Record.HostEntry) {
      Status = RunHostEntry(Record);
    } else if (Record.Info.ImageCodeType == EfiLoaderCode) {
      Status = HandOff(Record);
    } else {
      Status = RunForeignDriver(Record);
    }
  } catch (const ImageExitUnwind &Unwind) {
    // An exit of another image belongs to a StartImage further out and is passed on.
    if (Unwind.Handle != ImageHandle) {
      throw;
    }
    Status = Record.ExitStatus;
  }

  // An image that returned without calling Exit yields size 0 and a null pointer, the record's
  // initial values.
  if (ExitDataSize != nullptr) {
    *ExitDataSize = Record.ExitDataSize;
  }
  if (ExitData != nullptr) {
    *ExitData = Record.ExitData;
  }
  Trace(TraceKind::ImageExit, {{"handle", HandleKey(ImageHandle)},
                               {"file", FilePathText(Record.FilePath)},
                               {"loader", Record.Loader},
                               {"status", StatusText(Status)}});
  // Applications are unloaded when they return, and so are drivers whose
  // entry failed; a driver that succeeded stays resident.
  if (EFI_ERROR(Status) || Record.Info.ImageCodeType == EfiLoaderCode) {
    // Destroys the record, so Record must not be used after this; Status is a local and survives.
    FreeImage(ImageHandle);
  }
  return Status;
}

EFI_STATUS HostImageServices::RunNative(Image &Record) {
  // Created before setjmp, so it is still alive when Exit jumps back and is destroyed on either
  // return.
  RunningNativeCode Active(Record.Identity.get());
  // Returns 0 when the context is saved and 1 when Exit jumps here. The status is read from the
  // record and not from a local, whose value could be lost in the jump.
  if (setjmp(Record.ExitContext) != 0) {
    return Record.ExitStatus;
  }
  return Record.Native->Entry()(Record.Handle, System);
}

EFI_STATUS HostImageServices::RunHostEntry(Image &Record) {
  // Looked up at start and not at load, so an entry registered in between is found. If there is
  // none, the error makes StartImage unload the image.
  const HostImageEntry *Entry = Registry.Find(*Record.HostEntry);
  if (Entry == nullptr) {
    return EFI_LOAD_ERROR;
  }
  return (*Entry)(Record.Handle, System);
}

// A driver image that is not host-backed has no code the host could run; it
// cannot take control of the machine either, so it behaves as a driver whose
// entry returned (the status the registry gives it, else EFI_SUCCESS).
EFI_STATUS HostImageServices::RunForeignDriver(Image &Record) {
  // A configured error has the same effect as a failed entry: StartImage unloads the driver
  // instead of leaving it resident.
  return Registry.LoaderReturn(Record.DevicePath, Record.Sha256).value_or(EFI_SUCCESS);
}

// What the trace records of an OS loader taking control.
nlohmann::json HostImageServices::HandoffRecord(const Image &Record,
                                                std::optional<std::uint16_t> &BootCurrent) {
  // The size is the loader's to set: what is recorded stops at a bound,
  // and the size it claimed is told beside a record cut short.
  std::vector<std::uint8_t> LoadOptions;
  // A null pointer counts as no options, whatever size stands beside it.
  const std::size_t Claimed = Record.Info.LoadOptions != nullptr ? Record.Info.LoadOptionsSize : 0;
  if (Claimed != 0) {
    const auto *Options = static_cast<const std::uint8_t *>(Record.Info.LoadOptions);
    LoadOptions.assign(Options, Options + std::min(Claimed, MaxRecordedLoadOptions));
  }
  std::uint16_t Current = 0;
  UINTN Size = sizeof Current;
  // The variable has to be exactly two bytes. A shorter one fails the size test and a longer one
  // does not fit the buffer; either way BootCurrent is left unset and the record shows null.
  if (System->RuntimeServices != nullptr &&
      !EFI_ERROR(System->RuntimeServices->GetVariable(u"BootCurrent", &GlobalVariableGuid, nullptr,
                                                      &Size, &Current)) &&
      Size == sizeof Current) {
    BootCurrent = Current;
  }
  nlohmann::json Data = {{"path", HexBytes(Record.DevicePath)},
                         {"load-options", HexBytes(LoadOptions)},
                         {"sha256", Record.Sha256}};
  if (Claimed > MaxRecordedLoadOptions) {
    Data["load-options-size"] = Claimed;
  }
  Data["boot-current"] = BootCurrent ? nlohmann::json(*BootCurrent) : nlohmann::json(nullptr);
  return Data;
}

// Option 0x1A gives " (Boot001A)". Four hexadecimal digits cover every 16-bit value, so the text
// is 11 characters and fits the buffer with its terminator.
static std::string BootOptionText(std::optional<std::uint16_t> BootCurrent) {
  if (!BootCurrent) {
    return "";
  }
  char Option[16];
  std::snprintf(Option, sizeof Option, " (Boot%04X)", *BootCurrent);
  return Option;
}

void HostImageServices::HandOffAtExitBootServices() {
  // The loader is named even if an image it started makes the call. Without a loader the innermost
  // running image is taken, and with none running the record stays null.
  Image *Record = RunningLoader();
  if (Record == nullptr && !Running.empty()) {
    Record = Images.count(Running.back()) != 0 ? Images.at(Running.back()).get() : nullptr;
  }
  BootEnded End;
  End.Reason = BootEndReason::OsHandoff;
  if (Record == nullptr) {
    End.Detail = "exit-boot-services with no image running";
    Trace(TraceKind::OsHandoff, {{"by", "exit-boot-services"}});
    // The code below dereferences Record, so this branch relies on EndBoot not returning.
    EndBoot(std::move(End));
  }
  std::optional<std::uint16_t> BootCurrent;
  nlohmann::json Data = HandoffRecord(*Record, BootCurrent);
  Data["by"] = "exit-boot-services";
  Data["file"] = FilePathText(Record->FilePath);
  Trace(TraceKind::OsHandoff, std::move(Data));
  // Set before Detail, which takes the file name and the elapsed time from it.
  End.Cause = CauseOf(*Record, BootEndCause::Kind::ExitBootServices);
  // Reads, for example, "exit-boot-services by \EFI\BOOT\BOOTX64.EFI (Boot0003) after 1200 ms". An
  // image without a file name is given by the first 16 digits of its hash.
  End.Detail = "exit-boot-services by " +
               (End.Cause->ImageFile.empty() ? "an image " + Record->Sha256.substr(0, 16)
                                             : End.Cause->ImageFile) +
               BootOptionText(BootCurrent) + " after " +
               std::to_string(*End.Cause->ElapsedMilliseconds) + " ms";
  EndBoot(std::move(End));
}

// Comes back to StartImage only when the registry holds a return status for the loader; otherwise
// it ends the boot. The hand-off is traced in both cases, with "returns" marking the first.
EFI_STATUS HostImageServices::HandOff(Image &Record) {
  OsHandoff Handoff;
  Handoff.ImageHandle = Record.Handle;
  Handoff.DevicePath = Record.DevicePath;
  Handoff.Sha256 = Record.Sha256;
  nlohmann::json Data = HandoffRecord(Record, Handoff.BootCurrent);
  const std::optional<EFI_STATUS> Returns = Registry.LoaderReturn(Record.DevicePath, Record.Sha256);
  if (Returns) {
    Data["returns"] = StatusText(*Returns);
    Trace(TraceKind::OsHandoff, std::move(Data));
    return *Returns;
  }
  Trace(TraceKind::OsHandoff, std::move(Data));
  BootEnded End;
  End.Reason = BootEndReason::OsHandoff;
  End.Detail = "OS loader " + Handoff.Sha256.substr(0, 16) + " took control" +
               BootOptionText(Handoff.BootCurrent);
  EndBoot(std::move(End));
}

EFI_STATUS HostImageServices::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                   UINTN ExitDataSize, CHAR16 *ExitData) {
  const auto Found = Images.find(ImageHandle);
  if (Found == Images.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Image &Record = *Found->second;
  // An image that was loaded but not started has no frames to leave, so exiting it just unloads
  // it.
  if (!Record.Started) {
    FreeImage(ImageHandle);
    return EFI_SUCCESS;
  }
  // Only the innermost image may exit. With Running [A, B], an Exit for A is refused while B runs,
  // since B's frames lie above A's. A driver that has returned and stayed resident is refused too.
  if (Running.empty() || Running.back() != ImageHandle) {
    return EFI_INVALID_PARAMETER;
  }
  Record.ExitStatus = ExitStatus;
  // A size without data is dropped, so StartImage does not report a length for a null pointer.
  Record.ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Record.ExitData = ExitData;
  if (Record.Native) {
    // Only the image's frames and this call's lie above the jump's target,
    // and none of them has anything to destroy.
    std::longjmp(Record.ExitContext, 1);
  }
  // Frames of host code may own objects, so a host-backed image is left by an exception, which
  // runs their destructors on the way to StartImage.
  throw ImageExitUnwind{ImageHandle};
}

EFI_STATUS HostImageServices::UnloadImage(EFI_HANDLE ImageHandle) {
  const auto Found = Images.find(ImageHandle);
  if (Found == Images.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Image &Record = *Found->second;
  // An image that has not run has set up nothing to undo and is freed directly. One that has run
  // must offer an Unload handler, or the request is unsupported.
  if (Record.Started) {
    if (Record.Info.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    const EFI_STATUS Status = Record.Info.Unload(ImageHandle);
    // The driver may decline, for instance while its devices are in use; it then stays loaded and
    // its error goes to the caller.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Trace("image-unload", {{"handle", HandleKey(ImageHandle)}});
  return FreeImage(ImageHandle);
}

EFI_STATUS HostImageServices::LoadAndStartHostDriver(const EFI_GUID &EntryGuid,
                                                     HostImageEntry Entry,
                                                     std::span<const std::uint8_t> DevicePath,
                                                     EFI_HANDLE *ImageHandle) {
  // The entry must be registered before StartImage looks it up; an entry already held under this
  // GUID is replaced.
  Registry.Register(EntryGuid, std::move(Entry));
  std::vector<std::uint8_t> File = BuildHostBackedImage(EntryGuid, PeSubsystemEfiBootServiceDriver);
  // A writable copy, as the boot-services call takes a non-const path; an empty span is passed as
  // a null path.
  std::vector<std::uint8_t> Path(DevicePath.begin(), DevicePath.end());
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = System->BootServices->LoadImage(
      FALSE, CoreImage,
      Path.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
      File.data(), File.size(), &Handle);
  // Written before the status is tested, so a caller also gets the handle of an image refused with
  // a security violation.
  if (ImageHandle != nullptr) {
    *ImageHandle = Handle;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return System->BootServices->StartImage(Handle, nullptr, nullptr);
}

// Undoes CreateImage and invalidates every reference to the record. The callers decide whether the
// image may go; this function does not look at Started or Running.
EFI_STATUS HostImageServices::FreeImage(EFI_HANDLE Handle) {
  const auto Found = Images.find(Handle);
  if (Found == Images.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Image &Record = *Found->second;
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  // Done while the handle still carries its protocols, so the image's opens on other handles do
  // not outlive it as an agent.
  CloseProtocolsOpenedBy(Bs, Handle);
  // The interface has to be the pointer given at installation, including null for an image without
  // a path.
  Bs->UninstallProtocolInterface(Handle, &LoadedImageDevicePathGuid,
                                 Record.HasDevicePath ? Record.DevicePath.data() : nullptr);
  Bs->UninstallProtocolInterface(Handle, &LoadedImageGuid, &Record.Info);
  if (Record.PageCount != 0) {
    Bs->FreePages(Record.Pages, Record.PageCount);
  }
  // Comes last because the protocols removed above point into the record. Destroying it also
  // withdraws a native image's code range and then the image itself.
  Images.erase(Found);
  return EFI_SUCCESS;
}

} // namespace hostdxe
