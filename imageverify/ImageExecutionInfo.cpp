// SPDX-License-Identifier: MIT
#include "imageverify/ImageExecutionInfo.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "imageverify/ImageBytes.h"
#include "imageverify/ImageVerifyGuids.h"
#include "uefi/Protocol/Platform/CryptoService.h"

// Keeps the image execution information table, a configuration table that lists images with the
// outcome of their checks. AddImageExecutionInfo finds the current table, walks its entries, and
// replaces it with a larger copy that ends in the new entry. BuildSignatureList wraps a digest or
// certificate in the signature list format such an entry carries, and RecordCertificateList does
// both for a list of certificates. Entries vary in length, so they can be reached just by stepping
// from the first by their stored sizes.
#define EXECUTION_INFO_TABLE_HEADER_SIZE 8
#define EXECUTION_INFO_ENTRY_HEADER_SIZE 8

VOID *GetConfigurationTable(IN const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

// Counts the terminator, so "abc" takes 8 bytes and a NULL name takes 2, the same as an empty one.
static UINTN NameSizeOf(IN const CHAR16 *Name OPTIONAL) {
  UINTN Length = 0;
  while (Name != NULL && Name[Length] != 0) {
    Length++;
  }
  return (Length + 1) * sizeof(CHAR16);
}

// The path's size up to and including the end-of-entire-path node; a node of
// type 0 or length 0 ends the count without being counted.
static UINTN DevicePathSizeOf(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Node = (const UINT8 *)Path;
  UINTN Size = 0;
  for (;;) {
    // The length is read bytewise at offset 2 because nodes need not be aligned. No limit is
    // passed in, so the path must be properly terminated.
    UINT16 Length = ReadUint16(Node + 2);
    if (Node[0] == 0 || Length == 0) {
      return Size;
    }
    Size += Length;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Size;
    }
    Node += Length;
  }
}

static UINT32 InfoSizeAt(IN const UINT8 *Entry) {
  return ReadUint32(Entry + 4);
}

// An entry repeats the new one when it has the same name and begins its
// signature list with the same type, size and signatures.
static BOOLEAN IsDuplicate(IN const UINT8 *Entry, IN const CHAR16 *Name, IN UINTN NameSize,
                           IN UINTN PathSize, IN const UINT8 *Signature) {
  UINT64 InfoSize = InfoSizeAt(Entry);
  UINT32 SignatureSize = ReadUint32(Signature + 24);
  // The size is checked before the name is compared, and again before the signature. The 36 is the
  // 8-byte entry header plus the 28-byte signature list header, so the comparisons stay inside the
  // recorded entry.
  if (InfoSize <= NameSize + EXECUTION_INFO_ENTRY_HEADER_SIZE ||
      !BytesEqual(Entry + EXECUTION_INFO_ENTRY_HEADER_SIZE, Name, NameSize) ||
      InfoSize < 36 + NameSize + PathSize + SignatureSize) {
    return FALSE;
  }
  const UINT8 *Recorded = Entry + EXECUTION_INFO_ENTRY_HEADER_SIZE + NameSize + PathSize;
  // Action and the path's bytes are not compared: the same name and signature with a different
  // Action still count as a repeat.
  return BytesEqual(Recorded, Signature, sizeof(EFI_GUID)) &&
         ReadUint32(Recorded + 24) == SignatureSize &&
         BytesEqual(Recorded + 28, Signature + 28, SignatureSize);
}

VOID AddImageExecutionInfo(IN UINT32 Action, IN const CHAR16 *Name OPTIONAL,
                           IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                           IN const VOID *Signature OPTIONAL, IN UINTN SignatureSize) {
  if (DevicePath == NULL) {
    return;
  }
  UINTN NameSize = NameSizeOf(Name);
  UINTN PathSize = DevicePathSizeOf(DevicePath);
  UINT8 *Old = (UINT8 *)GetConfigurationTable(&gImageSecurityDatabaseGuid);
  // Serves as the offset of the entry in hand during the loop and as the size of the whole table
  // after it.
  UINTN OldSize = EXECUTION_INFO_TABLE_HEADER_SIZE;
  if (Old != NULL) {
    UINT64 Count = ReadUint64(Old);
    for (UINT64 Index = 0; Index < Count; Index++) {
      const UINT8 *Entry = Old + OldSize;
      // A record without a name or a signature is not compared and is added again each time.
      if (Name != NULL && Signature != NULL &&
          IsDuplicate(Entry, Name, NameSize, PathSize, (const UINT8 *)Signature)) {
        return;
      }
      OldSize += InfoSizeAt(Entry);
    }
  }

  UINTN EntrySize = EXECUTION_INFO_ENTRY_HEADER_SIZE + NameSize + PathSize + SignatureSize;
  UINT8 *Table = NULL;
  // Runtime memory keeps the table available after boot services end. If the allocation fails, the
  // old table stays installed.
  if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, OldSize + EntrySize, (VOID **)&Table))) {
    return;
  }
  if (Old != NULL) {
    gBS->CopyMem(Table, Old, OldSize);
  } else {
    // Zeroes the count of a new table, so that the increment below gives 1.
    gBS->SetMem(Table, EXECUTION_INFO_TABLE_HEADER_SIZE, 0);
  }
  UINT64 Count = ReadUint64(Table) + 1;
  gBS->CopyMem(Table, &Count, sizeof(Count));

  UINT8 *Entry = Table + OldSize;
  // The size covers the header too, as the walk above adds it to the entry's own offset.
  UINT32 EntrySize32 = (UINT32)EntrySize;
  gBS->CopyMem(Entry, &Action, sizeof(Action));
  gBS->CopyMem(Entry + 4, &EntrySize32, sizeof(EntrySize32));
  UINT8 *Cursor = Entry + EXECUTION_INFO_ENTRY_HEADER_SIZE;
  if (Name != NULL) {
    gBS->CopyMem(Cursor, (VOID *)Name, NameSize);
  } else {
    gBS->SetMem(Cursor, NameSize, 0);
  }
  Cursor += NameSize;
  gBS->CopyMem(Cursor, (VOID *)DevicePath, PathSize);
  Cursor += PathSize;
  if (Signature != NULL && SignatureSize != 0) {
    gBS->CopyMem(Cursor, (VOID *)Signature, SignatureSize);
  }
  // The new table is installed before the old one is freed, so the system table is not left
  // pointing at freed memory in between.
  gBS->InstallConfigurationTable(&gImageSecurityDatabaseGuid, Table);
  PoolFree(Old);
}

// On success the caller owns the list and frees it with PoolFree.
EFI_STATUS BuildSignatureList(IN const VOID *Data, IN UINTN DataSize, IN const EFI_GUID *Type,
                              OUT VOID **List, OUT UINTN *ListSize) {
  // Zeroed memory matters: the list's header size at offset 20 and the owner GUID at offset 28 are
  // not written below.
  UINT8 *Buffer = (UINT8 *)PoolAllocZeroed(DataSize + SINGLE_SIGNATURE_LIST_OVERHEAD);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A 32-byte SHA-256 digest gives a list of 32 + 44 = 76 bytes, whose one signature takes 32 + 16
  // = 48 with its owner GUID.
  UINT32 SignatureListSize = (UINT32)(DataSize + SINGLE_SIGNATURE_LIST_OVERHEAD);
  UINT32 SignatureSize = (UINT32)(DataSize + sizeof(EFI_GUID));
  gBS->CopyMem(Buffer, (VOID *)Type, sizeof(EFI_GUID));
  gBS->CopyMem(Buffer + 16, &SignatureListSize, sizeof(SignatureListSize));
  gBS->CopyMem(Buffer + 24, &SignatureSize, sizeof(SignatureSize));
  gBS->CopyMem(Buffer + SINGLE_SIGNATURE_LIST_OVERHEAD, (VOID *)Data, DataSize);
  *List = Buffer;
  *ListSize = DataSize + SINGLE_SIGNATURE_LIST_OVERHEAD;
  return EFI_SUCCESS;
}

VOID RecordCertificateList(IN const VOID *CertList, IN UINTN CertListSize, IN UINT32 Action,
                           IN const CHAR16 *Name OPTIONAL,
                           IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL) {
  const UINT8 *Bytes = (const UINT8 *)CertList;
  if (Bytes == NULL || CertListSize == 0) {
    return;
  }
  // The first byte is the count and the entries follow from offset 1, so their fields are
  // unaligned and read bytewise.
  UINTN Count = Bytes[0];
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN EntryOffset = 1 + Index * sizeof(CRYPTO_CERTIFICATE_LIST_ENTRY);
    if (!RangeInside(EntryOffset, sizeof(CRYPTO_CERTIFICATE_LIST_ENTRY), CertListSize)) {
      // A count larger than the list can hold ends the loop; the certificates before that point
      // stay recorded.
      break;
    }
    UINT32 Size = ReadUint32(Bytes + EntryOffset);
    // The entry holds an address, not the certificate itself; BuildSignatureList copies the bytes
    // from there.
    const VOID *Certificate = (const VOID *)(UINTN)ReadUint64(Bytes + EntryOffset + 4);
    VOID *List = NULL;
    UINTN ListSize = 0;
    if (!EFI_ERROR(BuildSignatureList(Certificate, Size, &gCertX509Guid, &List, &ListSize))) {
      AddImageExecutionInfo(Action, Name, DevicePath, List, ListSize);
      PoolFree(List);
    }
  }
}
