// SPDX-License-Identifier: MIT
//
// Names of the options the driver makes, the identity string that tells one
// physical device from another across boots, and the device paths of a
// firmware-made option. Each is built by a NULL-ended table of builders in
// which the first builder that produces something wins.
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// Ids of the driver's HII strings (its "en-US" package, BootOptionStrings.cpp).
enum BOOT_OPTION_STRING_ID {
  BootStringLanguageName = 1,
  BootStringBuiltInShell = 2,
  BootStringRemovableDrive = 3,
  BootStringHardDrive = 4,
  BootStringCdDvdDrive = 5,
  BootStringPcmcia = 6,
  BootStringUsb = 7,
  BootStringNetworkCard = 8,
  BootStringBev = 9,
  BootStringUnknownDevice = 10,
  BootStringAtapi = 11,
  BootStringScsi = 12,
  BootStringUefiPrefix = 13,
  BootStringIpv4 = 14,
  BootStringIpv6 = 15,
  BootStringPartition = 16,
  BootStringHttp = 17,
  BootStringPxe = 18,
};

// Work buffer of a name, in characters with the terminator.
#define BOOT_OPTION_NAME_CAPACITY 1024U

// Reads string Id into Buffer (Capacity characters); when the look-up fails,
// Fallback is used instead (none when NULL). Returns the length in
// characters, 0 when there is no text.
UINTN GetBootOptionString(IN BOOT_OPTION_STRING_ID Id, IN const CHAR16 *Fallback OPTIONAL,
                          OUT CHAR16 *Buffer, IN UINTN Capacity);

// Sets Option->Description to a new pool buffer with the option's name and
// returns its length in characters; 0 (Description untouched) when the pool
// is exhausted.
UINTN BuildOptionName(IN OUT BOOT_OPTION *Option);

// Writes the identity string of the device of Option (its DeviceHandle,
// BbsIndex and BbsEntry) into Buffer (Capacity characters, terminated) and
// returns the characters written, 0 when the device has none.
UINTN BuildIdentityString(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity);

// The identity of a legacy device from its BBS description alone.
UINTN BuildBbsIdentityString(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity);

// The controller-name builder (also an identity builder).
UINTN BuildControllerName(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity);

// The BBS description of Option->BbsEntry widened to UCS-2, trailing spaces
// removed; 0 when the entry has no description address.
UINTN BuildBbsDescription(IN const BOOT_OPTION *Option, OUT CHAR16 *Buffer, IN UINTN Capacity);

// Runs the path builders (BBS path, device path, legacy identification,
// identity) and appends what they produce to Option->FilePathList. Returns
// TRUE when any builder added a device path; FALSE leaves the option as it was.
BOOLEAN BuildBootOptionPath(IN OUT BOOT_OPTION *Option);

// The number of entries directly before Entry (index Index) in its BBS table
// that describe the same PCI function and handle.
UINT8 GetBbsInstanceIndex(IN const BBS_TABLE *Entry, IN UINT16 Index);

// The handle of the PCI device behind a BBS entry: the PCI I/O handle at
// segment 0 and the entry's bus, device and function; NULL when none.
EFI_HANDLE FindBbsPciHandle(IN const BBS_TABLE *Entry);

// TRUE when FilePathList is the built-in shell path: the firmware load-file
// vendor node followed by an end node or by the shell's firmware file node.
BOOLEAN IsBuiltInShellPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL, IN UINTN Size);
