// SPDX-License-Identifier: MIT
//
// Options for the operating-system loaders found on fixed disks: the known
// loader tables, the detection step, and the record of the loader options
// made in this boot (for the placement policy).
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

struct OS_LOADER_ENTRY {
  const CHAR16 *File;
  const CHAR16 *Description;
};

struct SHIM_LOADER_ROW {
  OS_LOADER_ENTRY First;
  OS_LOADER_ENTRY Second;
};

// NULL-ended by an entry whose File is NULL.
extern const OS_LOADER_ENTRY mOsLoaderTable[];
extern const SHIM_LOADER_ROW mShimLoaderTable[];
extern const OS_LOADER_ENTRY mDefaultOsLoader;

// Makes (or finds) the option for Entry's file on the file system of Handle.
// Returns TRUE when an option for that loader exists afterwards.
BOOLEAN MakeLoaderOption(IN EFI_HANDLE Handle, IN const OS_LOADER_ENTRY *Entry);

// TRUE when Option's Description equals Entry's and its FilePathList holds
// a file path node. No hard-drive node is required: a loader on a disk
// without a partition table has none.
BOOLEAN IsKnownLoaderOption(IN const BOOT_OPTION *Option, IN const OS_LOADER_ENTRY *Entry);

// TRUE when Option was made by a known-loader or default-loader entry.
BOOLEAN IsAnyKnownLoaderOption(IN const BOOT_OPTION *Option);

// TRUE when the two loader paths are equal in short form: the same
// partition fields and the same file name, ignoring the case of A-Z. Each
// path is given with the bytes it may use.
BOOLEAN IsSameShortFormLoader(IN const EFI_DEVICE_PATH_PROTOCOL *A, IN UINTN SizeA,
                              IN const EFI_DEVICE_PATH_PROTOCOL *B, IN UINTN SizeB);

// The FilePathList buffers of the loader options made in this boot, in the
// order they were made. Released by ReleaseNewLoaderPaths.
extern EFI_DEVICE_PATH_PROTOCOL **mNewLoaderPaths;
extern UINTN mNewLoaderPathCount;
VOID ReleaseNewLoaderPaths(VOID);

// Compares two file names ignoring the case of A-Z; both are terminated.
BOOLEAN FileNamesEqual(IN const CHAR16 *A, IN const CHAR16 *B);
