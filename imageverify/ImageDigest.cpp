// SPDX-License-Identifier: MIT
#include "imageverify/ImageDigest.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "imageverify/ImageBytes.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/PeLayout.h"

// Computes the digest of the image in gVerification under a chosen algorithm.
// BuildImageHashRegions turns the headers and section table into a list of address ranges that
// leaves out the bytes signing changes, and HashImage hands that list to the crypto service.
// SelectAlgorithm first resets the shared digest state, so a new request replaces the previous
// digest. gVerification must already hold the buffer, its size and the PE header offset. The rows
// of this table stand in the order of the HASH_ALGORITHM_* numbers that index it.
static const HASH_ALGORITHM_INFO mHashAlgorithms[HASH_ALGORITHM_COUNT] = {
    {20, &gHashAlgorithmSha1Guid, &gCertSha1Guid},
    {32, &gHashAlgorithmSha256Guid, &gCertSha256Guid},
    {48, &gHashAlgorithmSha384Guid, &gCertSha384Guid},
    {64, &gHashAlgorithmSha512Guid, &gCertSha512Guid},
};

const HASH_ALGORITHM_INFO *HashAlgorithmInfo(IN UINT8 Index) {
  return Index < HASH_ALGORITHM_COUNT ? &mHashAlgorithms[Index] : NULL;
}

// Appends [Start, End) unless it is empty, reversed or outside the image, or
// the list would reach its last slot.
static BOOLEAN AppendRegion(IN OUT HASH_REGION_LIST *Regions, IN UINT64 Start, IN UINT64 End) {
  // Refusing a reversed range first keeps the unsigned length below from wrapping.
  if (End <= Start || End > gVerification.ImageSize) {
    return FALSE;
  }
  Regions->Addresses[Regions->Count] = (UINT64)(UINTN)gVerification.ImageBuffer + Start;
  Regions->Lengths[Regions->Count] = End - Start;
  Regions->Count++;
  // The region is stored even when this returns FALSE. The 28th call fills index 27, brings Count
  // to 28 and fails, so callers must stop there; a usable list has at most 27 regions.
  return Regions->Count < MAX_HASH_REGIONS;
}

// Sorts the section headers by PointerToRawData, ascending; equal keys keep
// their table order.
static VOID SortSectionsByFileOffset(IN OUT UINT8 *Sections, IN UINTN Count) {
  UINT8 Held[SECTION_HEADER_SIZE];
  for (UINTN Index = 1; Index < Count; Index++) {
    UINT8 *Current = Sections + Index * SECTION_HEADER_SIZE;
    UINT32 Key = ReadUint32(Current + SECTION_POINTER_TO_RAW_OFFSET);
    UINTN Slot = Index;
    // The strict comparison stops at an equal key, which keeps equal sections in table order.
    while (Slot > 0 && ReadUint32(Sections + (Slot - 1) * SECTION_HEADER_SIZE +
                                  SECTION_POINTER_TO_RAW_OFFSET) > Key) {
      Slot--;
    }
    if (Slot == Index) {
      continue;
    }
    gBS->CopyMem(Held, Current, SECTION_HEADER_SIZE);
    UINT8 *Target = Sections + Slot * SECTION_HEADER_SIZE;
    // Source and target overlap, which the boot service CopyMem allows. With keys 0x400, 0x800,
    // 0x600, Index 2 gets Slot 1: the 0x800 header moves up one place and the held one takes its
    // place.
    gBS->CopyMem(Target + SECTION_HEADER_SIZE, Target, (Index - Slot) * SECTION_HEADER_SIZE);
    gBS->CopyMem(Target, Held, SECTION_HEADER_SIZE);
  }
}

// Appends the raw data of every non-empty section in file order and the bytes
// between the last section and the certificate table. *Hashed holds the
// number of bytes covered so far.
static EFI_STATUS AppendSectionsAndTrailer(IN OUT HASH_REGION_LIST *Regions, IN UINT64 SectionTable,
                                           IN UINTN SectionCount, IN UINT64 CertSize,
                                           IN UINT64 Hashed) {
  const UINT64 ImageSize = gVerification.ImageSize;
  // The multiplication cannot overflow: SectionCount is at most 0xFFFF.
  if ((UINT64)SectionCount * SECTION_HEADER_SIZE > ImageSize ||
      !RangeInside(SectionTable, (UINT64)SectionCount * SECTION_HEADER_SIZE, ImageSize)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 *Sections = NULL;
  if (SectionCount > 0) {
    // A copy is sorted because reordering the headers in the image itself would change bytes that
    // are being hashed.
    Sections = (UINT8 *)PoolAllocCopy(SectionCount * SECTION_HEADER_SIZE,
                                      gVerification.ImageBuffer + SectionTable);
    if (Sections == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    SortSectionsByFileOffset(Sections, SectionCount);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < SectionCount; Index++) {
    const UINT8 *Section = Sections + Index * SECTION_HEADER_SIZE;
    UINT64 RawSize = ReadUint32(Section + SECTION_SIZE_OF_RAW_DATA_OFFSET);
    UINT64 RawStart = ReadUint32(Section + SECTION_POINTER_TO_RAW_OFFSET);
    // Skipped here because AppendRegion would refuse an empty range and fail the whole image.
    if (RawSize == 0) {
      continue;
    }
    if (RawStart + RawSize > ImageSize || !AppendRegion(Regions, RawStart, RawStart + RawSize)) {
      // Leaves by break, not return, so that the copied table is freed below.
      Status = EFI_UNSUPPORTED;
      break;
    }
    Hashed += RawSize;
    // Sections that overlap can each lie inside the image and still add up to more than its size;
    // such a layout is refused here.
    if (Hashed > ImageSize) {
      Status = EFI_UNSUPPORTED;
      break;
    }
  }

  if (!EFI_ERROR(Status) && ImageSize > Hashed) {
    // Hashed is a byte count used as the trailer's start. With headers of 0x400 and sections of
    // 0x600 and 0x200 it is 0xC00; in an image of 0x1500 with a 0x500 certificate table the
    // trailer is [0xC00, 0x1000). When the sum equals the image size there is no trailer.
    if (ImageSize > Hashed + CertSize) {
      if (!AppendRegion(Regions, Hashed, ImageSize - CertSize)) {
        Status = EFI_UNSUPPORTED;
      }
    } else if (ImageSize < Hashed + CertSize) {
      Status = EFI_UNSUPPORTED;
    }
  }
  PoolFree(Sections);
  return Status;
}

// Works on the list in a fixed order, headers, sections, trailer, because the digest depends on
// the order of the regions. On failure the list may be partly filled and must not be used.
EFI_STATUS BuildImageHashRegions(OUT HASH_REGION_LIST *Regions) {
  Regions->Count = 0;
  const UINT8 *Image = gVerification.ImageBuffer;
  const UINT64 ImageSize = gVerification.ImageSize;
  const UINT64 Nt = gVerification.PeHeaderOffset;
  if (Image == NULL || !RangeInside(Nt, NT_OPTIONAL_HEADER_OFFSET + 2, ImageSize)) {
    return EFI_UNSUPPORTED;
  }
  const UINT64 Optional = Nt + NT_OPTIONAL_HEADER_OFFSET;
  UINT16 Magic = ReadUint16(Image + Optional + OPT_MAGIC_OFFSET);
  UINT64 RvaCountOffset, DirectoryOffset;
  if (Magic == PE32_MAGIC) {
    RvaCountOffset = OPT_PE32_RVA_COUNT_OFFSET;
    DirectoryOffset = OPT_PE32_DIRECTORY_OFFSET;
  } else if (Magic == PE32PLUS_MAGIC) {
    RvaCountOffset = OPT_PE64_RVA_COUNT_OFFSET;
    DirectoryOffset = OPT_PE64_DIRECTORY_OFFSET;
  } else {
    return EFI_UNSUPPORTED;
  }
  // In PE32 the entry lies 96 + 4 * 8 = 128 bytes into the optional header, in PE32+ 112 + 32 =
  // 144.
  const UINT64 SecurityEntry =
      Optional + DirectoryOffset + DIRECTORY_ENTRY_SECURITY * DATA_DIRECTORY_ENTRY_SIZE;
  // Every field read below lies before the end of the security entry.
  if (!RangeInside(Optional, RvaCountOffset + 4, ImageSize)) {
    return EFI_UNSUPPORTED;
  }
  UINT32 RvaCount = ReadUint32(Image + Optional + RvaCountOffset);
  UINT64 SizeOfHeaders = ReadUint32(Image + Optional + OPT_SIZE_OF_HEADERS_OFFSET);
  const UINT64 CheckSum = Optional + OPT_CHECKSUM_OFFSET;
  UINT64 CertSize = 0;

  // Stops before the 4-byte checksum; the next region resumes at CheckSum + 4.
  if (!AppendRegion(Regions, 0, CheckSum)) {
    return EFI_UNSUPPORTED;
  }
  // With no security entry to leave out, the rest of the headers is one region and CertSize stays
  // 0, so a trailer runs to the end of the image.
  if (RvaCount <= DIRECTORY_ENTRY_SECURITY) {
    if (!AppendRegion(Regions, CheckSum + 4, SizeOfHeaders)) {
      return EFI_UNSUPPORTED;
    }
  } else {
    if (!RangeInside(SecurityEntry, DATA_DIRECTORY_ENTRY_SIZE, ImageSize)) {
      return EFI_UNSUPPORTED;
    }
    CertSize = ReadUint32(Image + SecurityEntry + 4);
    // AppendRegion refuses empty ranges, so SizeOfHeaders must reach past the security entry.
    if (!AppendRegion(Regions, CheckSum + 4, SecurityEntry) ||
        !AppendRegion(Regions, SecurityEntry + DATA_DIRECTORY_ENTRY_SIZE, SizeOfHeaders)) {
      return EFI_UNSUPPORTED;
    }
  }

  UINTN SectionCount = ReadUint16(Image + Nt + NT_NUMBER_OF_SECTIONS_OFFSET);
  // The table follows the optional header by its declared size, not by the size its magic implies.
  UINT64 SectionTable = Optional + ReadUint16(Image + Nt + NT_SIZE_OF_OPTIONAL_HDR_OFFSET);
  return AppendSectionsAndTrailer(Regions, SectionTable, SectionCount, CertSize, SizeOfHeaders);
}

// Clears the digest and names algorithm Index as the current one.
static const HASH_ALGORITHM_INFO *SelectAlgorithm(IN UINT8 Index) {
  for (UINTN Byte = 0; Byte < MAX_DIGEST_SIZE; Byte++) {
    gVerification.Digest[Byte] = 0;
  }
  gVerification.DigestComputed = FALSE;
  const HASH_ALGORITHM_INFO *Info = HashAlgorithmInfo(Index);
  // An unknown index returns with the digest cleared but the former size, type and algorithm still
  // in place.
  if (Info == NULL) {
    return NULL;
  }
  gVerification.DigestSize = Info->DigestSize;
  gVerification.DigestCertType = *Info->CertType;
  gVerification.DigestAlgorithm = Index;
  return Info;
}

// The regions are built for their status alone and then dropped; the crypto service is not called.
BOOLEAN PrepareImageDigest(IN UINT8 Index) {
  HASH_REGION_LIST Regions;
  return SelectAlgorithm(Index) != NULL && !EFI_ERROR(BuildImageHashRegions(&Regions));
}

BOOLEAN HashImage(IN UINT8 Index) {
  const HASH_ALGORITHM_INFO *Info = SelectAlgorithm(Index);
  if (Info == NULL) {
    return FALSE;
  }
  HASH_REGION_LIST Regions;
  if (EFI_ERROR(BuildImageHashRegions(&Regions))) {
    return FALSE;
  }
  CRYPTO_SERVICE_PROTOCOL *Crypto = gImageVerifyState.CryptoService;
  // After a failure here the state already names the new algorithm, with DigestComputed still
  // FALSE.
  if (Crypto == NULL ||
      EFI_ERROR(Crypto->HashRegions(Crypto, Info->HashAlgorithm, Regions.Count, Regions.Addresses,
                                    Regions.Lengths, gVerification.Digest))) {
    return FALSE;
  }
  gVerification.DigestComputed = TRUE;
  return TRUE;
}
