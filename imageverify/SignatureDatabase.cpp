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

// One signature of a database, with what its list's type makes of it.
struct SIGNATURE_ENTRY {
  const UINT8 *Data;    // the signature data, after the owner GUID
  UINTN DataSize;       // SignatureSize - 16
  UINT32 SignatureSize; // the whole EFI_SIGNATURE_DATA
  SIGNATURE_ENTRY_KIND Kind;
  UINTN HashSize;     // for a certificate hash, the hash the data starts with
  UINT32 TrustedKind; // CRYPTO_TRUSTED_*
};

// Where a walk over the signatures of a database stands.
struct SIGNATURE_CURSOR {
  UINTN ListOffset;
  BOOLEAN InList;
  UINTN Next; // the next signature of the list
  SIGNATURE_LIST_VIEW View;
  SIGNATURE_ENTRY_KIND Kind;
  UINTN HashSize;
  UINT32 TrustedKind;
};

// The next signature of a kind the signature checks can use, in database
// order. A list of a type they cannot use (another digest's hashes, an
// unknown type) is passed over, so that the certificates after it are still
// consulted; the walk ends where ReadSignatureList ends it.
static BOOLEAN NextSignature(IN const DATABASE_COPY *Database, IN OUT SIGNATURE_CURSOR *Cursor,
                             OUT SIGNATURE_ENTRY *Entry) {
  for (;;) {
    if (Cursor->InList && Cursor->Next < Cursor->View.Count) {
      Entry->Data = SignatureData(&Cursor->View, Cursor->Next);
      Entry->SignatureSize = Cursor->View.SignatureSize;
      Entry->DataSize = Cursor->View.SignatureSize - EFI_SIGNATURE_OWNER_SIZE;
      Entry->Kind = Cursor->Kind;
      Entry->HashSize = Cursor->HashSize;
      Entry->TrustedKind = Cursor->TrustedKind;
      Cursor->Next++;
      return TRUE;
    }
    if (Cursor->InList) {
      Cursor->ListOffset += Cursor->View.ListSize;
    }
    Cursor->InList = FALSE;
    if (Cursor->ListOffset >= Database->Size ||
        !ReadSignatureList(Database, Cursor->ListOffset, &Cursor->View)) {
      return FALSE;
    }
    Cursor->InList = TRUE;
    Cursor->Next = 0;
    Cursor->Kind = EntryKindOf(&Cursor->View.Type, &Cursor->HashSize, &Cursor->TrustedKind);
    if (Cursor->Kind == EntryUnknown) {
      Cursor->Next = Cursor->View.Count;
    }
  }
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

// One signature check in progress: the blob, the mode, the db entry whose
// validated chain the dbx entries are checked against (NULL while they are
// checked against what the signature carries), and what dbt said of the
// signature's timestamp, asked at most once per check.
struct SIGNATURE_CHECK {
  const VOID *AuthData;
  UINTN AuthDataSize;
  UINT8 Mode;
  const SIGNATURE_ENTRY *Anchor;
  BOOLEAN DbtConsulted;
  BOOLEAN DbtTrusted;
};

// Asks the crypto service about one certificate or certificate-hash entry.
// For an allowed or forbidden check the service answers for the signature,
// the current digest and that entry, and *CheckedSize comes back as the
// timestamp check leaves it; against an anchor, for the entry and the chain
// from the signer up to that anchor.
static EFI_STATUS AskCryptoService(IN const SIGNATURE_CHECK *Check, IN const SIGNATURE_ENTRY *Entry,
                                   OUT UINTN *CheckedSize) {
  CRYPTO_SERVICE_PROTOCOL *Crypto = gImageVerifyState.CryptoService;
  UINT32 Flags = CRYPTO_PKCS7_FLAGS_DATABASE | Entry->TrustedKind;
  if (Check->Anchor != NULL) {
    VOID *Anchor = (VOID *)Check->Anchor->Data;
    *CheckedSize = Check->Anchor->DataSize;
    return Crypto->Pkcs7Operation(Crypto, Check->AuthData, Check->AuthDataSize, Entry->Data,
                                  Entry->DataSize, &Anchor, CheckedSize,
                                  CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN,
                                  Flags | CRYPTO_ANCHOR_KIND(Check->Anchor->TrustedKind));
  }
  VOID *Digest = gVerification.Digest;
  *CheckedSize = gVerification.DigestSize;
  return Crypto->Pkcs7Operation(Crypto, Check->AuthData, Check->AuthDataSize, Entry->Data,
                                Entry->DataSize, &Digest, CheckedSize, Check->Mode, Flags);
}

// The signature walk of one database. An image hash entry allows or forbids
// on the spot; certificate and certificate-hash entries go to the crypto
// service. A revoked certificate hash may be outweighed by a timestamp older
// than the revocation, trusted through dbt. In dbt only certificates and
// certificate hashes vouch for a time: an image hash says nothing about when
// the image was signed. An entry that cannot be matched (a certificate hash
// too short for its hash, a certificate entry that is not one whole
// certificate) forbids in dbx, so that a malformed revocation never lets a
// signature through.
static BOOLEAN WalkDatabase(IN OUT SIGNATURE_CHECK *Check, IN const DATABASE_COPY *Database) {
  BOOLEAN Forbidding = Check->Mode == DATABASE_CHECK_FORBIDDEN;
  SIGNATURE_CURSOR Cursor = {};
  SIGNATURE_ENTRY Entry;
  while (NextSignature(Database, &Cursor, &Entry)) {
    if (Entry.Kind == EntryImageHash) {
      if (Check->Anchor == NULL && Check->Mode != DATABASE_CHECK_TIMESTAMP &&
          Entry.DataSize == gVerification.DigestSize &&
          BytesEqual(Entry.Data, gVerification.Digest, gVerification.DigestSize)) {
        return TRUE;
      }
      continue;
    }
    if (Entry.Kind == EntryCertificateHash && Entry.DataSize < Entry.HashSize) {
      if (Forbidding) {
        return TRUE;
      }
      continue;
    }
    if (gImageVerifyState.CryptoService == NULL) {
      continue;
    }
    UINTN CheckedSize = 0;
    EFI_STATUS Status = AskCryptoService(Check, &Entry, &CheckedSize);
    if (Status == EFI_COMPROMISED_DATA && Forbidding) {
      return TRUE;
    }
    if (EFI_ERROR(Status)) {
      continue;
    }
    if (Check->Mode == DATABASE_CHECK_ALLOWED) {
      gVerification.AuthorityOffset =
          (UINT32)(Entry.Data - EFI_SIGNATURE_OWNER_SIZE - Database->Data);
      gVerification.AuthoritySize = Entry.SignatureSize;
      return TRUE;
    }
    if (Check->Mode == DATABASE_CHECK_TIMESTAMP) {
      gVerification.TimestampSigningTime = (UINT64)CheckedSize;
      return TRUE;
    }
    if (Entry.Kind != EntryCertificateHash) {
      return TRUE;
    }
    UINT64 Revoked = RevocationSeconds(Entry.Data, Entry.DataSize, Entry.HashSize);
    if (Revoked == 0) {
      return TRUE;
    }
    if (!Check->DbtConsulted) {
      Check->DbtConsulted = TRUE;
      Check->DbtTrusted = IsSignatureInDatabase(Check->AuthData, Check->AuthDataSize, u"dbt",
                                                DATABASE_CHECK_TIMESTAMP);
    }
    if (!Check->DbtTrusted || gVerification.TimestampSigningTime >= Revoked) {
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE when the database holds an entry that a certificate can match.
static BOOLEAN HoldsCertificateEntries(IN const DATABASE_COPY *Database) {
  SIGNATURE_CURSOR Cursor = {};
  SIGNATURE_ENTRY Entry;
  while (NextSignature(Database, &Cursor, &Entry)) {
    if (Entry.Kind == EntryCertificate || Entry.Kind == EntryCertificateHash) {
      return TRUE;
    }
  }
  return FALSE;
}

// The certificates a signature carries are not signed: anyone can take out
// the one that dbx revokes and leave the signer to validate up to a db entry
// all the same. So each db entry the signature validates up to (each trust
// anchor) has the chain from the signer up to it, the anchor included,
// checked against the dbx entries too.
static BOOLEAN IsAnyAnchorRevoked(IN OUT SIGNATURE_CHECK *Check, IN const DATABASE_COPY *Dbx) {
  if (gImageVerifyState.CryptoService == NULL || !HoldsCertificateEntries(Dbx)) {
    return FALSE;
  }
  DATABASE_COPY Db;
  ReadDatabase(u"db", &Db);
  SIGNATURE_CHECK Probe = {
      Check->AuthData, Check->AuthDataSize, DATABASE_CHECK_ALLOWED, NULL, FALSE, FALSE};
  BOOLEAN Revoked = FALSE;
  SIGNATURE_CURSOR Cursor = {};
  SIGNATURE_ENTRY Anchor;
  while (!Revoked && NextSignature(&Db, &Cursor, &Anchor)) {
    UINTN CheckedSize = 0;
    if (Anchor.Kind == EntryImageHash ||
        (Anchor.Kind == EntryCertificateHash && Anchor.DataSize < Anchor.HashSize) ||
        EFI_ERROR(AskCryptoService(&Probe, &Anchor, &CheckedSize))) {
      continue;
    }
    Check->Anchor = &Anchor;
    Revoked = WalkDatabase(Check, Dbx);
    Check->Anchor = NULL;
  }
  PoolFree(Db.Data);
  return Revoked;
}

// In dbx a signature is checked twice: against what it carries, then
// through the chain up to each db entry it validates up to.
BOOLEAN IsSignatureInDatabase(IN const VOID *AuthData, IN UINTN AuthDataSize,
                              IN const CHAR16 *VariableName, IN UINT8 Mode) {
  gVerification.TimestampSigningTime = 0;
  DATABASE_COPY Database;
  ReadDatabase(VariableName, &Database);
  if (Database.Forbids) {
    return TRUE;
  }
  SIGNATURE_CHECK Check = {AuthData, AuthDataSize, Mode, NULL, FALSE, FALSE};
  BOOLEAN Result = WalkDatabase(&Check, &Database);
  if (!Result && Mode == DATABASE_CHECK_FORBIDDEN) {
    Result = IsAnyAnchorRevoked(&Check, &Database);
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
