// SPDX-License-Identifier: MIT
#include "host/image/ImageServices.h"

#include <gtest/gtest.h>

#include "host/core/BootEnd.h"
#include "host/core/RuntimeServices.h"
#include "host/core/variables/VariableStore.h"
#include "host/image/DevicePathBytes.h"
#include "host/image/DriverModel.h"
#include "host/image/PeWriter.h"
#include "tests/host/image/ImageTestSupport.h"
#include "uefi/DevicePath.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hostdxe {
namespace {

using namespace hostdxe::testing;

// Drives LoadImage, StartImage, Exit and UnloadImage through the boot services table of a platform
// built anew for each test, and checks statuses, handles, security calls and trace records. A test
// builds a PE image in memory, offers it through a file system, a load-file producer, a firmware
// volume or a source buffer, loads it and then starts it. The registry decides what a start does:
// it runs a registered host entry, or returns a status set for the image's path or hash. An
// application from disk with neither ends the boot with a BootEnded exception. Entries and
// verdicts must therefore be set before the call they are meant to affect.
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID LoadedImageDevicePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID SimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
const EFI_GUID LoadFile2Guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
const EFI_GUID Security2Guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
const EFI_GUID SecurityGuid = EFI_SECURITY_ARCH_PROTOCOL_GUID;
const EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;
// Links a registered host entry to the image built by BuildHostBackedImage: both must be given the
// same GUID, or the start finds no entry.
constexpr EFI_GUID AppGuid =
    EFI_GUID_VALUE(0x0C1D2E3F, 0x4A5B, 0x4C6D, 0x8E, 0x9F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB);

// The parentheses in Bytes(0x80, 0x42) matter: they make 128 bytes of value 0x42, where braces
// would make two bytes. The first load test looks for that fill at the mapped address of .data.
Bytes Application(std::uint16_t Subsystem = PeSubsystemEfiApplication) {
  PeImageSpec Spec;
  Spec.Subsystem = Subsystem;
  Spec.Sections.push_back(ReturnSuccessCodeSection());
  Spec.Sections.push_back({".data", Bytes(0x80, 0x42), 0x2000, PeSectionData});
  return WritePeImage(Spec);
}

// Each test gets its own platform, registry, file system and trace, so handles, image counts and
// trace counts start afresh.
class ImageServicesTest : public ::testing::Test {
protected:
  // The first InstallProtocol call returns the handle that the second one reuses. Device path and
  // file system must share one handle, because a load finds the device by its path and then asks
  // that handle for the file system.
  ImageServicesTest() : Images(Host, Registry), Drivers(Host) {
    Images.SetTrace(&Log);
    Bs = Host.BootServices();
    FsPath = Path({VendorHardwareNode(1)});
    FsHandle = Host.InstallProtocol(DevicePathGuid, FsPath.data());
    Host.InstallProtocol(SimpleFileSystemGuid, Fs.Protocol(), FsHandle);
  }

  // Begins with the same vendor node as FsPath, so the file system's device path is a prefix of
  // the result and the file path node is what remains after the device is matched.
  Bytes FilePath(const std::u16string &Name) {
    return Path({VendorHardwareNode(1), FilePathNode(Name)});
  }
  // The null buffer with size 0 makes LoadImage fetch the bytes through the path itself.
  // BootPolicy defaults to TRUE, as for a boot option; driver loads pass FALSE.
  EFI_STATUS LoadFromPath(Bytes &DevicePath, EFI_HANDLE *Handle, BOOLEAN BootPolicy = TRUE) {
    return Bs->LoadImage(BootPolicy, Images.CoreImageHandle(), AsPath(DevicePath), nullptr, 0,
                         Handle);
  }
  // Uses EXPECT because a fatal ASSERT needs a function that returns void. The handle must still
  // be loaded, since callers use the returned pointer at once.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Handle) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handle, &LoadedImageGuid, &Interface), EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  }
  // Left to the tests that need it, so the others load images with neither security protocol
  // present.
  void InstallSecurity() {
    Host.InstallProtocol(Security2Guid, Security.Security2());
    Host.InstallProtocol(SecurityGuid, Security.Security());
  }

  // Host and Registry come first because members are constructed in declaration order and Images
  // and Drivers are built from them.
  Platform Host;
  HostImageRegistry Registry;
  HostImageServices Images;
  HostDriverModel Drivers;
  Trace Log;
  EFI_BOOT_SERVICES *Bs;
  MemoryFileSystem Fs;
  TestSecurity Security;
  // Holds the bytes behind the device path interface installed on FsHandle. The platform was given
  // a pointer into this vector, so it must not be resized or reassigned during a test.
  Bytes FsPath;
  EFI_HANDLE FsHandle;
};

// Loads the same path once for each subsystem. Only the subsystem field of the file differs
// between cases, so the memory types must follow from it: a runtime driver, for example, gets
// EfiRuntimeServicesCode and EfiRuntimeServicesData.
TEST_F(ImageServicesTest, LoadsFromSimpleFileSystemWithTheSubsystemsCodeType) {
  const struct {
    std::uint16_t Subsystem;
    EFI_MEMORY_TYPE Code;
    EFI_MEMORY_TYPE Data;
  } Cases[] = {
      {PeSubsystemEfiApplication, EfiLoaderCode, EfiLoaderData},
      {PeSubsystemEfiBootServiceDriver, EfiBootServicesCode, EfiBootServicesData},
      {PeSubsystemEfiRuntimeDriver, EfiRuntimeServicesCode, EfiRuntimeServicesData},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Subsystem);
    const Bytes File = Application(Case.Subsystem);
    // Replaces the previous case's content, because the file system keeps one entry for each name.
    Fs.AddFile(u"\\EFI\\BOOT\\BOOTX64.EFI", File);
    Bytes DevicePath = FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(LoadFromPath(DevicePath, &Handle), EFI_SUCCESS);
    EFI_LOADED_IMAGE_PROTOCOL *Info = LoadedImage(Handle);
    EXPECT_EQ(Info->ImageCodeType, Case.Code);
    EXPECT_EQ(Info->ImageDataType, Case.Data);
    EXPECT_EQ(Info->DeviceHandle, FsHandle);
    EXPECT_EQ(Info->ParentHandle, Images.CoreImageHandle());
    // The loaded image protocol carries only the part of the path after the device's own nodes;
    // the full path is checked separately below.
    EXPECT_EQ(DevicePathBytes(Info->FilePath), Path({FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")}));
    EXPECT_EQ(Info->LoadOptionsSize, 0u);
    const PeImageInfo Pe = ParsePeImage(File).Image;
    EXPECT_EQ(Info->ImageSize, Pe.SizeOfImage);
    const auto *Base = static_cast<const std::uint8_t *>(Info->ImageBase);
    // The first letter of the DOS signature shows that the headers are mapped at the image base as
    // well as the sections.
    EXPECT_EQ(Base[0], 'M');
    // Indexes by virtual address, not by file offset, so it holds only if the section was placed
    // where its header asks.
    EXPECT_EQ(Base[Pe.FindSection(".data")->VirtualAddress], 0x42);
    VOID *FullPath = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Handle, &LoadedImageDevicePathGuid, &FullPath), EFI_SUCCESS);
    // Unlike Info->FilePath, this protocol gives the whole path, including the vendor node of the
    // device.
    EXPECT_EQ(DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(FullPath)), DevicePath);
    EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
    // Unloading takes the last protocols off the handle, so the handle itself stops being valid
    // and the lookup reports a bad parameter. FullPath is only a spare output slot here.
    EXPECT_EQ(Bs->HandleProtocol(Handle, &LoadedImageGuid, &FullPath), EFI_INVALID_PARAMETER);
  }
  // Each load opens the volume root and a file; a count of zero shows that both were closed again.
  EXPECT_EQ(Fs.OpenFiles(), 0u);
}

// Covers files that are cut short, not PE at all, for another machine, empty or absent. All five
// must fail without leaving an image or an open file behind.
TEST_F(ImageServicesTest, BadFilesGiveCleanErrorsAndNoHandle) {
  Bytes Truncated = Application();
  Truncated.resize(Truncated.size() / 2);
  PeImageSpec Arm;
  // This image is well formed apart from its machine type, which is why it is reported as
  // unsupported and not as a load error.
  Arm.Machine = PeMachineAarch64;
  Arm.Sections.push_back(ReturnSuccessCodeSection());
  Fs.AddFile(u"half.efi", Truncated);
  Fs.AddFile(u"notes.txt", {'h', 'i'});
  Fs.AddFile(u"arm.efi", WritePeImage(Arm));
  Fs.AddFile(u"empty.efi", {});
  const struct {
    const char16_t *Name;
    EFI_STATUS Status;
  } Cases[] = {
      {u"half.efi", EFI_LOAD_ERROR},   {u"notes.txt", EFI_LOAD_ERROR},
      {u"arm.efi", EFI_UNSUPPORTED},   {u"empty.efi", EFI_LOAD_ERROR},
      {u"missing.efi", EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    Bytes DevicePath = FilePath(Case.Name);
    // Starts from a non-null marker, so the null check below proves that a failed load writes the
    // output and does not just leave it alone.
    EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(0x1234);
    EXPECT_EQ(LoadFromPath(DevicePath, &Handle), Case.Status);
    EXPECT_EQ(Handle, nullptr);
  }
  EXPECT_EQ(Images.ImageCount(), 0u);
  EXPECT_EQ(Fs.OpenFiles(), 0u);
  // Failed loads are traced too, even the one whose file is missing: five cases, five records.
  EXPECT_EQ(Log.Count(TraceKind::ImageLoad), std::size(Cases));
}

TEST_F(ImageServicesTest, RejectsBadParameters) {
  Bytes File = Application();
  EFI_HANDLE Handle = nullptr;
  // A parent image handle is required even when the bytes are supplied directly.
  EXPECT_EQ(Bs->LoadImage(FALSE, nullptr, nullptr, File.data(), File.size(), &Handle),
            EFI_INVALID_PARAMETER);
  // FsHandle is a live handle with protocols on it, but it is not an image, so it cannot be a
  // parent.
  EXPECT_EQ(Bs->LoadImage(FALSE, FsHandle, nullptr, File.data(), File.size(), &Handle),
            EFI_INVALID_PARAMETER);
  // With a proper parent but neither path nor buffer there is no source to load from, which is
  // reported as not found.
  EXPECT_EQ(Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, nullptr, 0, &Handle),
            EFI_NOT_FOUND);
  // A path whose node claims more bytes than the path has is never walked.
  Bytes Unterminated = {1, 4, 2, 0};
  // Bytes 2 and 3 hold the node length in little-endian order, here 2. That is below the four-byte
  // node header, so the position of a next node cannot be worked out from it.
  EXPECT_EQ(LoadFromPath(Unterminated, &Handle), EFI_INVALID_PARAMETER);
  // Again a live handle that carries no image; starting and unloading must both tell the two kinds
  // of handle apart.
  EXPECT_EQ(Bs->StartImage(FsHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->UnloadImage(FsHandle), EFI_INVALID_PARAMETER);
}

// The file is never added to Fs, so the bytes can only come from the buffer. The path still
// supplies the device handle and the remaining file path.
TEST_F(ImageServicesTest, SourceBufferTakesItsDeviceFromThePath) {
  Bytes File = Application(PeSubsystemEfiBootServiceDriver);
  Bytes DevicePath = FilePath(u"\\driver.efi");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, Images.CoreImageHandle(), AsPath(DevicePath), File.data(),
                          File.size(), &Handle),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Info = LoadedImage(Handle);
  EXPECT_EQ(Info->DeviceHandle, FsHandle);
  EXPECT_EQ(DevicePathBytes(Info->FilePath), Path({FilePathNode(u"\\driver.efi")}));
}

// The two producers sit on separate handles, each with one protocol, so which of them is asked
// shows how the boot policy selects LOAD_FILE or LOAD_FILE2.
TEST_F(ImageServicesTest, LoadFileServesBootOptionsAndLoadFile2OnlyDrivers) {
  MemoryLoadFile Network(Application());
  MemoryLoadFile DriverSource(Application(PeSubsystemEfiBootServiceDriver));
  // These paths name just a device, with no file node after it; the producer on the handle decides
  // what is loaded.
  Bytes NetPath = Path({VendorHardwareNode(2)});
  Bytes DriverPath = Path({VendorHardwareNode(3)});
  EFI_HANDLE Net = Host.InstallProtocol(DevicePathGuid, NetPath.data());
  Host.InstallProtocol(LoadFileGuid, Network.Protocol(), Net);
  EFI_HANDLE Driver = Host.InstallProtocol(DevicePathGuid, DriverPath.data());
  Host.InstallProtocol(LoadFile2Guid, DriverSource.Protocol(), Driver);

  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(LoadFromPath(NetPath, &Handle, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Network.LastBootPolicy, TRUE);
  EXPECT_EQ(LoadedImage(Handle)->DeviceHandle, Net);
  // BootPolicy FALSE marks this as a driver load, which may use LOAD_FILE2. The producer must see
  // that same FALSE.
  ASSERT_EQ(LoadFromPath(DriverPath, &Handle, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LoadedImage(Handle)->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(DriverSource.LastBootPolicy, FALSE);
  // A boot option never reaches LOAD_FILE2.
  const int Calls = DriverSource.Calls;
  EXPECT_EQ(LoadFromPath(DriverPath, &Handle, TRUE), EFI_NOT_FOUND);
  // Compared with the earlier count and not with a fixed number, since one load may call the
  // producer more than once, first for the size and then for the data.
  EXPECT_EQ(DriverSource.Calls, Calls);
}

// Builds a media node (type 4) of 20 bytes: a four-byte header and a 16-byte GUID. The length is
// little-endian, so 20 goes in byte 2 and byte 3 stays 0. The tests pass subtype 7 for a volume
// and 6 for a file in it.
Bytes FvNode(std::uint8_t Type, const EFI_GUID &Guid) {
  Bytes Node(20, 0);
  Node[0] = 4;
  Node[1] = Type;
  Node[2] = 20;
  std::memcpy(Node.data() + 4, &Guid, sizeof Guid);
  return Node;
}

// Follows one volume with a PE32 driver and a TE driver through both security protocols, then
// through a refusal and a missing file.
TEST_F(ImageServicesTest, FirmwareVolumeFilesPassBothSecurityProtocols) {
  InstallSecurity();
  // These GUIDs serve only as names here. Any values would do as long as the three differ.
  const EFI_GUID VolumeName = AppGuid;
  const EFI_GUID DriverName = LoadedImageGuid;
  const EFI_GUID TeName = SecurityGuid;
  MemoryFirmwareVolume Volume(Bs);
  // The signed status is stored with the section so that the test can see it travel from
  // ReadSection to the Security protocol.
  Volume.AddFile(DriverName, EFI_SECTION_PE32, Application(PeSubsystemEfiBootServiceDriver),
                 EFI_AUTH_STATUS_IMAGE_SIGNED);
  PeImageSpec TeSpec;
  TeSpec.Subsystem = PeSubsystemEfiBootServiceDriver;
  TeSpec.Sections.push_back(ReturnSuccessCodeSection());
  Volume.AddFile(TeName, EFI_SECTION_TE, WriteTeImage(TeSpec));
  Bytes VolumePath = Path({FvNode(7, VolumeName)});
  EFI_HANDLE VolumeHandle = Host.InstallProtocol(DevicePathGuid, VolumePath.data());
  Host.InstallProtocol(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, Volume.Protocol(), VolumeHandle);

  Bytes DriverPath = Path({FvNode(7, VolumeName), FvNode(6, DriverName)});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(LoadFromPath(DriverPath, &Handle, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LoadedImage(Handle)->DeviceHandle, VolumeHandle);
  EXPECT_EQ(LoadedImage(Handle)->ImageCodeType, EfiBootServicesCode);
  // Security2 must be asked before Security, and each exactly once for this load. The second call
  // also carries the section's authentication status and the full path, volume node included.
  ASSERT_EQ(Security.Calls.size(), 2u);
  EXPECT_TRUE(Security.Calls[0].Security2);
  EXPECT_FALSE(Security.Calls[1].Security2);
  EXPECT_EQ(Security.Calls[1].AuthenticationStatus, EFI_AUTH_STATUS_IMAGE_SIGNED);
  EXPECT_EQ(Security.Calls[1].Path, DriverPath);

  Bytes TePath = Path({FvNode(7, VolumeName), FvNode(6, TeName)});
  // This file has no PE32 section, so the load succeeds only if the TE section is looked for as
  // well.
  ASSERT_EQ(LoadFromPath(TePath, &Handle, FALSE), EFI_SUCCESS);

  // Changes only the Security verdict; Security2 still approves, so the denial proves that both
  // protocols must agree.
  Security.StateVerdict = EFI_ACCESS_DENIED;
  EXPECT_EQ(LoadFromPath(DriverPath, &Handle, FALSE), EFI_ACCESS_DENIED);
  // Reuses the volume's GUID as a file name that the volume does not hold. The denial is still
  // set, yet the missing file decides the status.
  Bytes MissingPath = Path({FvNode(7, VolumeName), FvNode(6, VolumeName)});
  EXPECT_EQ(LoadFromPath(MissingPath, &Handle, FALSE), EFI_NOT_FOUND);
}

// Loads the same file under three verdicts in turn: denied, violation and success. Access denied
// leaves no handle, whereas a violation leaves one that can only be unloaded.
TEST_F(ImageServicesTest, Security2SeesPathAndBytesAndItsVerdictDecides) {
  InstallSecurity();
  const Bytes File = Application();
  Fs.AddFile(u"os.efi", File);
  Bytes DevicePath = FilePath(u"os.efi");

  Security.ImageVerdict = EFI_ACCESS_DENIED;
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(0x1234);
  EXPECT_EQ(LoadFromPath(DevicePath, &Handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Images.ImageCount(), 0u);
  ASSERT_EQ(Security.Calls.size(), 1u);
  EXPECT_TRUE(Security.Calls[0].Security2);
  EXPECT_EQ(Security.Calls[0].Path, DevicePath);
  // The full file size shows that Security2 was handed the image itself and not just its path.
  EXPECT_EQ(Security.Calls[0].FileSize, File.size());
  EXPECT_EQ(Security.Calls[0].BootPolicy, TRUE);

  // A violation leaves a handle that cannot start; unloading frees it, and a
  // new load under another verdict starts.
  Security.ImageVerdict = EFI_SECURITY_VIOLATION;
  // The call returns an error and still sets Handle, so a caller cannot take an error status to
  // mean that there is nothing to unload.
  ASSERT_EQ(LoadFromPath(DevicePath, &Handle), EFI_SECURITY_VIOLATION);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  // Repeated to show that a refused start does not use up the handle or change the answer.
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
  EXPECT_EQ(Images.ImageCount(), 0u);

  Security.ImageVerdict = EFI_SUCCESS;
  // Without this the started application would count as an OS loader and end the boot by an
  // exception; with it, StartImage returns the given status.
  Registry.SetLoaderReturnForPath(DevicePath, EFI_NOT_FOUND);
  ASSERT_EQ(LoadFromPath(DevicePath, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_NOT_FOUND);
  // The Security protocol judges only firmware-volume files.
  EXPECT_TRUE(std::all_of(Security.Calls.begin(), Security.Calls.end(),
                          [](const auto &Call) { return Call.Security2; }));
  // One record for each of the three loads. The two refused starts ask for no new verdict.
  EXPECT_EQ(Log.Count(TraceKind::SecurityVerdict), 3u);
}

TEST_F(ImageServicesTest, HostBackedApplicationRunsItsEntryAndIsUnloaded) {
  EFI_HANDLE Seen = nullptr;
  // The lambda captures by reference, so Seen must outlive the start below.
  Registry.Register(AppGuid, [&](EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
    Seen = ImageHandle;
    EXPECT_EQ(System, Host.SystemTable());
    // A warning is neither success nor an error, so getting it back shows that the entry's own
    // status is passed through unchanged.
    return EFI_WARN_STALE_DATA;
  });
  Bytes File = BuildHostBackedImage(AppGuid, PeSubsystemEfiApplication);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, File.data(), File.size(), &Handle),
      EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(Seen, Handle);
  // An application is unloaded once its entry returns, whatever the status; drivers differ, as a
  // later test shows.
  EXPECT_FALSE(Images.IsImage(Handle));
}

// An entry point as a firmware image has it: EFIAPI, reaching the platform
// only through the system table. Exit must leave it without returning.
bool EntryReturnedFromExit = false;
// A plain function cannot capture, so it reports through the global flag above.
EFI_STATUS EFIAPI ExitingEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  CHAR16 *Data = nullptr;
  // Exit data must be pool memory, because it passes to whoever called StartImage, who frees it.
  // Eight bytes hold the three letters of "bye" and the terminator, at two bytes each.
  System->BootServices->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<VOID **>(&Data));
  std::memcpy(Data, u"bye", 8);
  System->BootServices->Exit(ImageHandle, EFI_ABORTED, 8, Data);
  // Reached only if Exit comes back to the image, which the test treats as a failure.
  EntryReturnedFromExit = true;
  return EFI_SUCCESS;
}

TEST_F(ImageServicesTest, ExitUnwindsTheImageAndHandsBackExitData) {
  // Only the running image may exit.
  EXPECT_EQ(Bs->Exit(Images.CoreImageHandle(), EFI_ABORTED, 0, nullptr), EFI_INVALID_PARAMETER);
  Registry.Register(AppGuid, ExitingEntry);
  Bytes File = BuildHostBackedImage(AppGuid, PeSubsystemEfiApplication);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, File.data(), File.size(), &Handle),
      EFI_SUCCESS);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  // The status comes from the Exit call, not from the entry's return statement, which would have
  // given EFI_SUCCESS.
  EXPECT_EQ(Bs->StartImage(Handle, &Size, &Data), EFI_ABORTED);
  EXPECT_FALSE(EntryReturnedFromExit);
  ASSERT_EQ(Size, 8u);
  EXPECT_EQ(std::u16string(Data), u"bye");
  // The exit data belongs to the caller of StartImage by now.
  Bs->FreePool(Data);
}

TEST_F(ImageServicesTest, DriversStayResidentUnlessTheirEntryFails) {
  // Captured by reference, so one registered entry can succeed for the first image and fail for
  // the second.
  EFI_STATUS EntryStatus = EFI_SUCCESS;
  Registry.Register(AppGuid, [&](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EntryStatus; });
  Bytes File = BuildHostBackedImage(AppGuid, PeSubsystemEfiBootServiceDriver);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, File.data(), File.size(), &Handle),
      EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Images.IsImage(Handle));
  // A resident driver has already been started, and an image can be started only once.
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A started driver can be unloaded only through its own Unload function, and none is set yet.
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_UNSUPPORTED);
  // Static because the lambda below must convert to a plain function pointer and so cannot
  // capture. It is reset on the next line because a static keeps its value when the test is
  // repeated in one process.
  static int UnloadCalls = 0;
  UnloadCalls = 0;
  LoadedImage(Handle)->Unload = [](EFI_HANDLE) EFIAPI -> EFI_STATUS {
    UnloadCalls++;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
  EXPECT_EQ(UnloadCalls, 1);

  EntryStatus = EFI_DEVICE_ERROR;
  ASSERT_EQ(
      Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, File.data(), File.size(), &Handle),
      EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_DEVICE_ERROR);
  // A failing entry gets its driver unloaded at once, without a call to UnloadImage.
  EXPECT_FALSE(Images.IsImage(Handle));

  // An image that is loaded but never started is unloaded by its Exit.
  ASSERT_EQ(
      Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, File.data(), File.size(), &Handle),
      EFI_SUCCESS);
  EXPECT_EQ(Bs->Exit(Handle, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Images.IsImage(Handle));
}

// These images come from the file system and have no host entry. As drivers they just return
// success when started, with no OS hand-off recorded; an application in the same position would
// end the boot.
TEST_F(ImageServicesTest, DriversFromDiskReturnWithoutEndingTheBoot) {
  Fs.AddFile(u"drv.efi", Application(PeSubsystemEfiBootServiceDriver));
  Bytes DevicePath = FilePath(u"drv.efi");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(LoadFromPath(DevicePath, &Handle, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Images.IsImage(Handle));
  EXPECT_EQ(Log.Count(TraceKind::OsHandoff), 0u);
  // Applies to the next start under this path, which turns the default success into a failure and
  // so unloads the second image.
  Registry.SetLoaderReturnForPath(DevicePath, EFI_DEVICE_ERROR);
  ASSERT_EQ(LoadFromPath(DevicePath, &Handle, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Images.IsImage(Handle));
}

// The entry is handed over directly together with its path, and load and start happen in one call.
// The driver must still look like any other image: a loaded image protocol, a device handle and a
// security check.
TEST_F(ImageServicesTest, HostDriversAreDispatchedAsImages) {
  InstallSecurity();
  EFI_LOADED_IMAGE_PROTOCOL *Seen = nullptr;
  Bytes Where = FilePath(u"\\drivers\\x.efi");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Images.LoadAndStartHostDriver(
                AppGuid,
                [&](EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
                  // Read while the entry runs. The pointer stays usable after the call because a
                  // successful driver remains loaded.
                  Seen = LoadedImage(ImageHandle);
                  return EFI_SUCCESS;
                },
                Where, &Handle),
            EFI_SUCCESS);
  ASSERT_NE(Seen, nullptr);
  EXPECT_EQ(Seen->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Seen->DeviceHandle, FsHandle);
  EXPECT_TRUE(Images.IsImage(Handle));
  ASSERT_EQ(Security.Calls.size(), 1u);
  EXPECT_EQ(Security.Calls[0].Path, Where);

  // The path and handle arguments are left out here. The load is still judged, and the denial
  // becomes the result of the combined call.
  Security.ImageVerdict = EFI_ACCESS_DENIED;
  EXPECT_EQ(Images.LoadAndStartHostDriver(
                AppGuid, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }),
            EFI_ACCESS_DENIED);
}

// Loading succeeds because the file is well formed; the entry is looked up only at start, so that
// is where the missing registration shows.
TEST_F(ImageServicesTest, UnregisteredHostEntryIsALoadError) {
  Bytes File = BuildHostBackedImage(AppGuid, PeSubsystemEfiApplication);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(
      Bs->LoadImage(FALSE, Images.CoreImageHandle(), nullptr, File.data(), File.size(), &Handle),
      EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_LOAD_ERROR);
}

TEST_F(ImageServicesTest, OsLoaderEndsTheBootAndTheTraceHasTheHandOff) {
  VariableStore Store;
  RuntimeServices Runtime(Store, Host.Clock());
  // Gives the platform a variable store, from which the hand-off record takes BootCurrent.
  Host.SetRuntimeServices(Runtime.Table());
  std::uint16_t Option = 0x0003;
  // Attributes 6 is boot service access (2) plus runtime access (4), without the non-volatile bit.
  ASSERT_EQ(Host.SystemTable()->RuntimeServices->SetVariable(u"BootCurrent", &GlobalVariableGuid, 6,
                                                             sizeof Option, &Option),
            EFI_SUCCESS);

  Fs.AddFile(u"os.efi", Application());
  Bytes DevicePath = FilePath(u"os.efi");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(LoadFromPath(DevicePath, &Handle), EFI_SUCCESS);
  // Two UTF-16 letters in little-endian order, 0x71 0x00 0x75 0x00, which the trace prints as
  // 71007500.
  std::uint8_t Options[] = {'q', 0, 'u', 0};
  LoadedImage(Handle)->LoadOptions = Options;
  LoadedImage(Handle)->LoadOptionsSize = sizeof Options;
  // StartImage leaves by an exception here, so coming back normally is the failure.
  try {
    Bs->StartImage(Handle, nullptr, nullptr);
    ADD_FAILURE() << "StartImage of an OS loader returned";
  } catch (const BootEnded &End) {
    EXPECT_EQ(End.Reason, BootEndReason::OsHandoff);
  }
  const std::vector<TraceRecord> Handoffs = Log.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["boot-current"], 3);
  EXPECT_EQ(Handoffs[0]["path"], HexBytes(DevicePath));
  EXPECT_EQ(Handoffs[0]["load-options"], "71007500");
  // Runtime is a local and is destroyed before the fixture's platform, so the platform must drop
  // its pointer to the table first.
  Host.SetRuntimeServices(nullptr);
}

// The return status is tied to the image's hash and not to its path, so it would apply wherever
// the file was stored.
TEST_F(ImageServicesTest, LoaderReturnByHashFallsThrough) {
  const Bytes File = Application();
  Registry.SetLoaderReturnForHash(ImageSha256(File), EFI_LOAD_ERROR);
  Fs.AddFile(u"a.efi", File);
  Bytes DevicePath = FilePath(u"a.efi");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(LoadFromPath(DevicePath, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_LOAD_ERROR);
  EXPECT_FALSE(Images.IsImage(Handle));
  // The hand-off is recorded even though the loader returns. EFI_LOAD_ERROR is code 1 with the top
  // bit of a 64-bit status set, hence the text below.
  ASSERT_EQ(Log.Count(TraceKind::OsHandoff), 1u);
  EXPECT_EQ(Log.Find(TraceKind::OsHandoff)[0]["returns"], "0x8000000000000001");
}

} // namespace
} // namespace hostdxe
