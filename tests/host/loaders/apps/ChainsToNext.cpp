// SPDX-License-Identifier: MIT
//
// A first-stage loader in miniature: loads \EFI\BOOT\NEXT.EFI from its own
// device through the firmware's LoadImage, starts it, and returns what it
// returned (or why it could not be loaded).
#include "tests/host/loaders/apps/TestApplication.h"

#include "uefi/DevicePath.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

// Finds the device its own image came from, builds a device path to the next loader by appending a
// file node to that device's path, and passes it to LoadImage and StartImage. The path is pool
// memory owned here and freed once LoadImage returns, whether or not it succeeded.
constexpr CHAR16 NextFile[] = u"\\EFI\\BOOT\\NEXT.EFI";
// Counts the terminating null, which belongs in the file node: 19 characters of two bytes make 38.
constexpr UINTN NextFileBytes = sizeof(NextFile);

} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  EFI_BOOT_SERVICES *Bs = System->BootServices;
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  // The order matters: the second lookup uses Self, which the first fills in.
  if (Bs->HandleProtocol(ImageHandle, &LoadedImageGuid, reinterpret_cast<VOID **>(&Self)) !=
          EFI_SUCCESS ||
      Bs->HandleProtocol(Self->DeviceHandle, &DevicePathGuid, reinterpret_cast<VOID **>(&Device)) !=
          EFI_SUCCESS) {
    Print(System, u"chains to next: no device path of its own\r\n");
    return EFI_NOT_FOUND;
  }
  // The device's path without its end node, a file-path node, the end.
  UINTN DeviceBytes = 0;
  // Type 0x7F marks an end node. Bytes 2 and 3 hold a node's length, low byte first, header
  // included.
  for (auto *Node = reinterpret_cast<UINT8 *>(Device); Node[0] != 0x7F;) {
    const UINTN Length = Node[2] | (Node[3] << 8);
    DeviceBytes += Length;
    Node += Length;
  }
  UINT8 *Path = nullptr;
  const UINTN PathBytes = DeviceBytes + 4 + NextFileBytes + 4;
  if (Bs->AllocatePool(EfiLoaderData, PathBytes, reinterpret_cast<VOID **>(&Path)) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  Bs->CopyMem(Path, Device, DeviceBytes);
  UINT8 *File = Path + DeviceBytes;
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  // Header and name come to 42 bytes, so the length fits its low byte and the high byte stays
  // zero.
  File[2] = static_cast<UINT8>(4 + NextFileBytes);
  File[3] = 0;
  Bs->CopyMem(File + 4, const_cast<CHAR16 *>(NextFile), NextFileBytes);
  UINT8 *End = File + 4 + NextFileBytes;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;

  Print(System, u"chains to next: loading \\EFI\\BOOT\\NEXT.EFI\r\n");
  EFI_HANDLE Next = nullptr;
  EFI_STATUS Status = Bs->LoadImage(
      FALSE, ImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), nullptr, 0, &Next);
  Bs->FreePool(Path);
  if (Status != EFI_SUCCESS) {
    PrintHex(System, u"chains to next: LoadImage failed: ", Status);
    return Status;
  }
  Status = Bs->StartImage(Next, nullptr, nullptr);
  PrintHex(System, u"chains to next: it returned ", Status);
  return Status;
}
