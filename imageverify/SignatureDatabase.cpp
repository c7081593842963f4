// SPDX-License-Identifier: MIT
#include "imageverify/SignatureDatabase.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "imageverify/ImageBytes.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/VerificationState.h"

#define REVOCATION_TIME_SIZE sizeof(EFI_TIME)

EFI_STATUS ReadVariableToPool(IN const CHAR16 *Name, IN const EFI_GUID *VendorGuid,
                              IN OUT UINTN *DataSize, IN OUT VOID **Buffer) {
  if (*Buffer == NULL) {
    *DataSize = 0;
  }
  EFI_STATUS Status = gRT->GetVariable(Name, VendorGuid, NULL, DataSize, *Buffer);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolFree(*Buffer);
    *Buffer = PoolAlloc(*DataSize);
    if (*Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(Name, VendorGuid, NULL, DataSize, *Buffer);
  }
  return Status;
}

static BOOLEAN IsForbiddenDatabase(IN const CHAR16 *Name) {
  static const CHAR16 Dbx[] = u"dbx";
  for (UINTN Index = 0; Index < ARRAY_COUNT(Dbx); Index++) {
    if (Name[Index] != Dbx[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// A database read into pool. Status EFI_SUCCESS with Data NULL means empty.
struct DATABASE_COPY {
  UINT8 *Data;
  UINTN Size;
  BOOLEAN Forbids; // dbx could not be read: everything is forbidden
};

static VOID ReadDatabase(IN const CHAR16 *Name, OUT DATABASE_COPY *Copy) {
  VOID *Buffer = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableToPool(Name, &gImageSecurityDatabaseGuid, &Size, &Buffer);
  Copy->Forbids = EFI_ERROR(Status) && Status != EFI_NOT_FOUND && IsForbiddenDatabase(Name);
  if (EFI_ERROR(Status) || Buffer == NULL || Size == 0) {
    PoolFree(Buffer);
    Copy->Data = NULL;
    Copy->Size = 0;
    return;
  }
  Copy->Data = (UINT8 *)Buffer;
  Copy->Size = Size;
}

// One EFI_SIGNATURE_LIST of a database, with its signatures' extent.
struct SIGNATURE_LIST_VIEW {
  const UINT8 *List;
  UINT32 ListSize;
  EFI_GUID Type;
  UINT32 SignatureSize;
  UINTN FirstSignature; // offset of the first EFI_SIGNATURE_DATA in the list
  UINTN Count;          // 0 for a list that is passed over
};

// Reads the list at Offset. FALSE when the walk of the variable ends here:
// too few bytes for a header, a list size of 0, or a list larger than the
// rest of the variable. A list too small for its header or with signatures
// too small for their owner GUID has Count 0 and is passed over.
static BOOLEAN ReadSignatureList(IN const DATABASE_COPY *Database, IN UINTN Offset,
                                 OUT SIGNATURE_LIST_VIEW *View) {
  UINTN Remaining = Database->Size - Offset;
  if (Remaining < EFI_SIGNATURE_LIST_HEADER_SIZE) {
    return FALSE;
  }
  View->List = Database->Data + Offset;
  View->ListSize = ReadUint32(View->List + 16);
  if (View->ListSize == 0 || View->ListSize > Remaining) {
    return FALSE;
  }
  gBS->CopyMem(&View->Type, (VOID *)View->List, sizeof(EFI_GUID));
  UINT64 HeaderSize = ReadUint32(View->List + 20);
  View->SignatureSize = ReadUint32(View->List + 24);
  View->FirstSignature = (UINTN)(EFI_SIGNATURE_LIST_HEADER_SIZE + HeaderSize);
  View->Count = 0;
  if (View->SignatureSize >= EFI_SIGNATURE_OWNER_SIZE &&
      View->ListSize >= EFI_SIGNATURE_LIST_HEADER_SIZE + HeaderSize) {
    View->Count = (UINTN)((View->ListSize - EFI_SIGNATURE_LIST_HEADER_SIZE - HeaderSize) /
                          View->SignatureSize);
  }
  return TRUE;
}

static const UINT8 *SignatureData(IN const SIGNATURE_LIST_VIEW *View, IN UINTN Index) {
  return View->List + View->FirstSignature + Index * View->SignatureSize + EFI_SIGNATURE_OWNER_SIZE;
}

BOOLEAN IsDigestInDatabase(IN const CHAR16 *VariableName) {
  DATABASE_COPY Database;
  ReadDatabase(VariableName, &Database);
  if (Database.Forbids) {
    return TRUE;
  }
  BOOLEAN Found = FALSE;
  SIGNATURE_LIST_VIEW View;
  for (UINTN Offset = 0;
       !Found && Offset < Database.Size && ReadSignatureList(&Database, Offset, &View);
       Offset += View.ListSize) {
    if (!CompareGuid(&View.Type, &gVerification.DigestCertType) ||
        View.SignatureSize != gVerification.DigestSize + EFI_SIGNATURE_OWNER_SIZE) {
      continue;
    }
    for (UINTN Index = 0; Index < View.Count; Index++) {
      if (BytesEqual(SignatureData(&View, Index), gVerification.Digest, gVerification.DigestSize)) {
        Found = TRUE;
        break;
      }
    }
  }
  PoolFree(Database.Data);
  return Found;
}

enum SIGNATURE_ENTRY_KIND {
  EntryUnknown,
  EntryCertificate,
  EntryImageHash,
  EntryCertificateHash,
};

// The kind of a list's entries, from its type alone. For a certificate-hash
// list, *HashSize is the size of the hash each entry starts with and
// *TrustedKind tells the crypto service what the entry holds.
static SIGNATURE_ENTRY_KIND EntryKindOf(IN const EFI_GUID *Type, OUT UINTN *HashSize,
                                        OUT UINT32 *TrustedKind) {
  *HashSize = 0;
  *TrustedKind = CRYPTO_TRUSTED_CERTIFICATE;
  if (CompareGuid(Type, &gCertX509Guid)) {
    return EntryCertificate;
  }
  if (CompareGuid(Type, &gVerification.DigestCertType) && gVerification.DigestSize >= 32) {
    return EntryImageHash;
  }
  if (CompareGuid(Type, &gCertX509Sha256Guid)) {
    *HashSize = 32;
    *TrustedKind = CRYPTO_TRUSTED_TBS_SHA256;
  } else if (CompareGuid(Type, &gCertX509Sha384Guid)) {
    *HashSize = 48;
    *TrustedKind = CRYPTO_TRUSTED_TBS_SHA384;
  } else if (CompareGuid(Type, &gCertX509Sha512Guid)) {
    *HashSize = 64;
    *TrustedKind = CRYPTO_TRUSTED_TBS_SHA512;
  }
  return *HashSize != 0 ? EntryCertificateHash : EntryUnknown;
}

// The revocation time after a certificate hash, in seconds; 0 when the entry
// is too short to hold one or the time is not valid.
static UINT64 RevocationSeconds(IN const UINT8 *Data, IN UINTN DataSize, IN UINTN HashSize) {
  if (DataSize < HashSize + REVOCATION_TIME_SIZE) {
    return 0;
  }
  EFI_TIME Time;
  gBS->CopyMem(&Time, (VOID *)(Data + HashSize), sizeof(Time));
  UINT64 Seconds = 0;
  return EFI_ERROR(TimeToSeconds(&Time, &Seconds)) ? 0 : Seconds;
}

// The signature walk: lists in order; a list of a type that this check
// cannot use (another digest's hashes, an unknown type) is passed over, so
// that the certificates after it are still consulted. An image hash entry
// allows or forbids on the spot; certificate and certificate-hash entries
// go to the crypto service, which answers for the signature, the current
// digest and that one entry. A revoked certificate hash may be outweighed
// by a timestamp older than the revocation, trusted through dbt, which is
// consulted at most once per call. In dbt only certificates and certificate
// hashes vouch for a time: an image hash says nothing about when the image
// was signed. A certificate-hash entry too short to hold its hash cannot be
// matched; in dbx it forbids, so that a malformed revocation never lets a
// signature through.
BOOLEAN IsSignatureInDatabase(IN const VOID *AuthData, IN UINTN AuthDataSize,
                              IN const CHAR16 *VariableName, IN UINT8 Mode) {
  gVerification.TimestampSigningTime = 0;
  DATABASE_COPY Database;
  ReadDatabase(VariableName, &Database);
  if (Database.Forbids) {
    return TRUE;
  }
  CRYPTO_SERVICE_PROTOCOL *Crypto = gImageVerifyState.CryptoService;
  BOOLEAN Result = FALSE;
  BOOLEAN DbtConsulted = FALSE;
  BOOLEAN DbtTrusted = FALSE;
  BOOLEAN Done = FALSE;
  SIGNATURE_LIST_VIEW View;
  for (UINTN Offset = 0;
       !Done && Offset < Database.Size && ReadSignatureList(&Database, Offset, &View);
       Offset += View.ListSize) {
    UINTN HashSize;
    UINT32 TrustedKind;
    SIGNATURE_ENTRY_KIND Kind = EntryKindOf(&View.Type, &HashSize, &TrustedKind);
    if (Kind == EntryUnknown || (Kind == EntryImageHash && Mode == DATABASE_CHECK_TIMESTAMP)) {
      continue;
    }
    UINTN DataSize = View.SignatureSize - EFI_SIGNATURE_OWNER_SIZE;
    if (Kind == EntryCertificateHash && DataSize < HashSize && View.Count != 0) {
      if (Mode == DATABASE_CHECK_FORBIDDEN) {
        Result = TRUE;
        Done = TRUE;
      }
      continue;
    }
    for (UINTN Index = 0; !Done && Index < View.Count; Index++) {
      const UINT8 *Data = SignatureData(&View, Index);
      if (Kind == EntryImageHash) {
        if (DataSize == gVerification.DigestSize &&
            BytesEqual(Data, gVerification.Digest, gVerification.DigestSize)) {
          Result = TRUE;
          Done = TRUE;
        }
        continue;
      }
      if (Crypto == NULL) {
        continue;
      }
      VOID *Digest = gVerification.Digest;
      UINTN CheckedSize = gVerification.DigestSize;
      if (EFI_ERROR(Crypto->Pkcs7Operation(Crypto, AuthData, AuthDataSize, Data, DataSize, &Digest,
                                           &CheckedSize, Mode,
                                           CRYPTO_PKCS7_FLAGS_DATABASE | TrustedKind))) {
        continue;
      }
      Result = TRUE;
      Done = TRUE;
      if (Mode == DATABASE_CHECK_ALLOWED) {
        gVerification.AuthorityOffset = (UINT32)(Data - EFI_SIGNATURE_OWNER_SIZE - Database.Data);
        gVerification.AuthoritySize = View.SignatureSize;
      } else if (Mode == DATABASE_CHECK_TIMESTAMP) {
        gVerification.TimestampSigningTime = (UINT64)CheckedSize;
      } else if (Kind == EntryCertificateHash) {
        UINT64 Revoked = RevocationSeconds(Data, DataSize, HashSize);
        if (Revoked == 0) {
          break;
        }
        if (!DbtConsulted) {
          DbtConsulted = TRUE;
          DbtTrusted =
              IsSignatureInDatabase(AuthData, AuthDataSize, u"dbt", DATABASE_CHECK_TIMESTAMP);
        }
        if (!DbtTrusted || gVerification.TimestampSigningTime >= Revoked) {
          break;
        }
        Result = FALSE;
        Done = FALSE;
      }
    }
  }
  PoolFree(Database.Data);
  return Result;
}

BOOLEAN DatabaseMayHoldDigestType(IN const CHAR16 *VariableName, IN const EFI_GUID *CertType) {
  DATABASE_COPY Database;
  ReadDatabase(VariableName, &Database);
  if (Database.Forbids) {
    return TRUE;
  }
  BOOLEAN Found = FALSE;
  SIGNATURE_LIST_VIEW View;
  for (UINTN Offset = 0;
       !Found && Offset < Database.Size && ReadSignatureList(&Database, Offset, &View);
       Offset += View.ListSize) {
    Found = CompareGuid(&View.Type, CertType);
  }
  PoolFree(Database.Data);
  return Found;
}
