// SPDX-License-Identifier: MIT
#include "imageverify/ImageAuthentication.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "imageverify/ImageBytes.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageExecutionInfo.h"
#include "imageverify/ImageInfo.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "imageverify/PeLayout.h"
#include "imageverify/SignatureDatabase.h"
#include "imageverify/VerificationState.h"
#include "imageverify/VerifyingAuthority.h"

// Decides whether an image may run and records why it was refused. ImageVerificationHandler
// carries one VERIFY_RUN through the steps, and the VERIFY_STEP a helper returns picks the next:
// find the certificate table, walk its signatures, check the image digests, then accept or refuse
// in Finish. Status starts as a denial and turns to success when db allows a signature or digest;
// a later dbx match turns it back. The helpers also share gVerification, which holds the image and
// its current digest, so BeginImageVerification has to run before them.
#define IMAGE_ACTION_POLICY_REFUSED                                                                \
  (EFI_IMAGE_EXECUTION_POLICY_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED)

// Where the verification of one image stands.
struct VERIFY_RUN {
  // May be NULL, in which case AddImageExecutionInfo records nothing.
  const EFI_DEVICE_PATH_PROTOCOL *File;
  // Owned by the run and freed in Finish; NULL when there is no path to convert.
  CHAR16 *Name;
  UINT8 Policy;
  UINT8 AuditMode;
  // The finding a refusal record reports. Decide goes by Status, so an accepted image can end with
  // a failed Action here.
  UINT32 Action;
  EFI_STATUS Status;
  // Built by Decide for the refusal record and freed in Finish; NULL on refusals that do not pass
  // through Decide.
  VOID *SignatureList;
  UINTN SignatureListSize;
};

// The steps after the signature walk, in the order the decision flows.
enum VERIFY_STEP {
  StepWalkCertificates,
  StepHashChecks,
  // Comes from the walk after a dbx match; in audit mode the handler turns it into StepHashChecks
  // so that the digests are recorded too.
  StepForbidden,
  StepDecide,
  // A digest could not be prepared, so the handler settles the outcome from the Status reached so
  // far.
  StepDone,
  StepRefuse,
  StepAccept,
};

// Just the value 1 counts as audit. Another nonzero value, such as 2, still keeps the handler from
// returning early with Secure Boot off, but its refusals are enforced.
static BOOLEAN InAudit(IN const VERIFY_RUN *Run) {
  return Run->AuditMode == 1;
}

// Yields 0 when the variable cannot be read or is empty.
static UINT8 ReadAuditMode(VOID) {
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  VOID *Buffer = NULL;
  UINTN Size = 0;
  UINT8 Mode = 0;
  if (!EFI_ERROR(ReadVariableToPool(u"AuditMode", &Global, &Size, &Buffer)) && Size >= 1) {
    Mode = *(UINT8 *)Buffer;
  }
  PoolFree(Buffer);
  return Mode;
}

// The algorithm number comes from the crypto service and doubles as the index into the digest
// table. On success the digest stays in gVerification, where CheckImageDigests can use it again.
EFI_STATUS SelectDigestAndHash(IN const VOID *AuthData, IN UINTN AuthDataSize) {
  CRYPTO_SERVICE_PROTOCOL *Crypto = gImageVerifyState.CryptoService;
  // Starts above the SHA-512 index, so a call that succeeds without writing it ends in
  // EFI_UNSUPPORTED.
  UINT8 Algorithm = 0xFF;
  VOID *Data = &Algorithm;
  UINTN DataSize = 0;
  EFI_STATUS Status =
      Crypto->Pkcs7Operation(Crypto, AuthData, AuthDataSize, NULL, 0, &Data, &DataSize,
                             CRYPTO_PKCS7_GET_DIGEST_ALG, CRYPTO_PKCS7_FLAGS_ALGORITHM);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Algorithm > HASH_ALGORITHM_SHA512) {
    return EFI_UNSUPPORTED;
  }
  return HashImage(Algorithm) ? Status : EFI_SECURITY_VIOLATION;
}

// In audit mode every certificate of the signature is recorded: the other
// certificates as failed, the signer's chain as failed or passed by the
// verdict so far.
static VOID RecordSignatureCertificates(IN const VERIFY_RUN *Run, IN const VOID *Blob,
                                        IN UINTN BlobSize) {
  CRYPTO_SERVICE_PROTOCOL *Crypto = gImageVerifyState.CryptoService;
  const UINT8 Operations[2] = {CRYPTO_PKCS7_OTHER_CERTS, CRYPTO_PKCS7_SIGNER_CERTS};
  for (UINTN Index = 0; Index < 2; Index++) {
    VOID *List = NULL;
    UINTN ListSize = 0;
    Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, NULL, 0, &List, &ListSize, Operations[Index],
                           CRYPTO_PKCS7_FLAGS_DATABASE);
    // The call's status is not kept; a List that is still NULL is the sign that there is nothing
    // to record.
    if (List == NULL) {
      continue;
    }
    UINT32 Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED;
    if (Operations[Index] == CRYPTO_PKCS7_SIGNER_CERTS && !EFI_ERROR(Run->Status)) {
      Action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED | EFI_IMAGE_EXECUTION_INITIALIZED;
    }
    RecordCertificateList(List, ListSize, Action, Run->Name, Run->File);
    PoolFree(List);
  }
}

BOOLEAN ReadCertificateEntry(IN UINT32 Offset, IN UINT32 End, OUT const UINT8 **Blob,
                             OUT UINT32 *BlobSize, OUT UINT32 *Length) {
  const UINT8 *Entry = gVerification.ImageBuffer + Offset;
  *Blob = NULL;
  *BlobSize = 0;
  // The walk keeps Offset below End, so the subtraction cannot wrap.
  if (End - Offset <= WIN_CERT_HEADER_SIZE) {
    return FALSE;
  }
  *Length = ReadUint32(Entry + WIN_CERT_LENGTH_OFFSET);
  if (End - Offset < *Length) {
    return FALSE;
  }
  UINT16 Type = ReadUint16(Entry + WIN_CERT_TYPE_OFFSET);
  if (Type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
    if (*Length <= WIN_CERT_HEADER_SIZE) {
      return FALSE;
    }
    *Blob = Entry + WIN_CERT_HEADER_SIZE;
    *BlobSize = *Length - WIN_CERT_HEADER_SIZE;
  } else if (Type == WIN_CERT_TYPE_EFI_GUID) {
    if (*Length <= WIN_CERT_GUID_HEADER_SIZE) {
      return FALSE;
    }
    // Another GUID leaves Blob NULL but still returns TRUE, so the walk passes over the entry.
    if (BytesEqual(Entry + WIN_CERT_HEADER_SIZE, &gCertTypePkcs7Guid, sizeof(EFI_GUID))) {
      *Blob = Entry + WIN_CERT_GUID_HEADER_SIZE;
      *BlobSize = *Length - WIN_CERT_GUID_HEADER_SIZE;
    }
  } else if (*Length < WIN_CERT_HEADER_SIZE) {
    // With this check an accepted entry is at least as long as its header, so the walk always
    // moves forward.
    return FALSE;
  }
  return TRUE;
}

// Walks the certificate table [CertStart, CertEnd): each PKCS#7 signature is
// hashed with its own algorithm and checked against dbx, then db. A
// signature in dbx ends the walk unless in audit mode. A walk that does not
// end exactly at the end of the table leaves the image unverified.
static VERIFY_STEP WalkCertificateTable(IN OUT VERIFY_RUN *Run, IN UINT32 CertStart,
                                        IN UINT32 CertEnd) {
  CRYPTO_SERVICE_PROTOCOL *Crypto = gImageVerifyState.CryptoService;
  UINT32 Offset = CertStart;
  while (Offset >= CertStart && Offset < CertEnd) {
    const UINT8 *Blob;
    UINT32 BlobSize, Length;
    if (!ReadCertificateEntry(Offset, CertEnd, &Blob, &BlobSize, &Length)) {
      break;
    }
    if (Blob != NULL && !EFI_ERROR(SelectDigestAndHash(Blob, BlobSize))) {
      // dbx is asked first, even once db has allowed the image, so a forbidden second signature
      // undoes an earlier acceptance.
      if (IsSignatureInDatabase(Blob, BlobSize, u"dbx", DATABASE_CHECK_FORBIDDEN)) {
        Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
        Run->Status = EFI_ACCESS_DENIED;
        if (!InAudit(Run)) {
          return StepForbidden;
        }
      } else if (EFI_ERROR(Run->Status) &&
                 IsSignatureInDatabase(Blob, BlobSize, u"db", DATABASE_CHECK_ALLOWED)) {
        Run->Status = EFI_SUCCESS;
      }
      if (InAudit(Run)) {
        // Comes after both checks because the signer's chain is marked by Run->Status.
        RecordSignatureCertificates(Run, Blob, BlobSize);
      }
      Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, NULL, 0, NULL, NULL, CRYPTO_PKCS7_RELEASE, 0);
    }
    // Entries are padded to 8 bytes: a length of 0x5F3 at offset 0x1000 moves on to 0x15F8. The
    // sum is formed in 64 bits so that one past 4 GiB is caught instead of wrapping to a low
    // offset.
    UINT64 Next = (UINT64)Offset + (((UINT64)Length + 7) & ~7ULL);
    if (Next > 0xFFFFFFFFULL) {
      break;
    }
    Offset = (UINT32)Next;
  }
  // Reached with a match in audit mode alone, since otherwise the walk has already returned.
  if (Run->Action == EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) {
    return StepForbidden;
  }
  // A break leaves Offset short of the end, and padding can carry it past. Either takes back what
  // db allowed during the walk, though a digest in db can still allow the image.
  if (Offset != CertEnd) {
    Run->Status = EFI_ACCESS_DENIED;
  } else {
    Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND;
  }
  return StepHashChecks;
}

// A digest whose value no check or record can use need not be computed: no
// list of its type in db (while the image is not yet allowed) or dbx, not in
// audit mode, and not the last digest, which a refusal record carries.
static BOOLEAN DigestValueMatters(IN const VERIFY_RUN *Run, IN UINT8 Index) {
  // For example, an unsigned image outside audit mode, with db holding SHA-256 lists alone and dbx
  // no digests, has SHA-256 computed, SHA-384 just prepared, and SHA-512 computed if it is still
  // refused.
  const EFI_GUID *CertType = HashAlgorithmInfo(Index)->CertType;
  return InAudit(Run) || (Index == HASH_ALGORITHM_SHA512 && EFI_ERROR(Run->Status)) ||
         DatabaseMayHoldDigestType(u"dbx", CertType) ||
         (EFI_ERROR(Run->Status) && DatabaseMayHoldDigestType(u"db", CertType));
}

// If the list cannot be built the record is lost, but the verdict stays as it is.
static VOID RecordDigest(IN const VERIFY_RUN *Run, IN UINT32 Action) {
  VOID *List = NULL;
  UINTN ListSize = 0;
  if (!EFI_ERROR(BuildSignatureList(gVerification.Digest, gVerification.DigestSize,
                                    &gVerification.DigestCertType, &List, &ListSize))) {
    AddImageExecutionInfo(Action, Run->Name, Run->File, List, ListSize);
    PoolFree(List);
  }
}

// The SHA-256, SHA-384 and SHA-512 digests checked against dbx and db.
static VERIFY_STEP CheckImageDigests(IN OUT VERIFY_RUN *Run) {
  for (UINT8 Index = HASH_ALGORITHM_SHA256; Index <= HASH_ALGORITHM_SHA512; Index++) {
    // The walk may have left this algorithm selected; its digest is then checked as it stands.
    if (gVerification.DigestAlgorithm != Index) {
      BOOLEAN Ready = DigestValueMatters(Run, Index) ? HashImage(Index) : PrepareImageDigest(Index);
      if (!Ready) {
        return StepDone;
      }
    }
    if (IsDigestInDatabase(u"dbx")) {
      Run->Status = EFI_ACCESS_DENIED;
      Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
      if (!InAudit(Run)) {
        return StepDecide;
      }
    } else if (EFI_ERROR(Run->Status) && IsDigestInDatabase(u"db")) {
      Run->Status = EFI_SUCCESS;
      Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
    } else {
      // Also reached when the image is already allowed. Status then stays a success, and this
      // Action matters just for the audit record.
      Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
    }
    if (InAudit(Run)) {
      Run->Action |= EFI_IMAGE_EXECUTION_INITIALIZED;
      RecordDigest(Run, Run->Action);
    }
  }
  return StepDecide;
}

// Turns the verdict into a final step. For a refusal it wraps the digest selected last as the
// signature list that Finish records.
static VERIFY_STEP Decide(IN OUT VERIFY_RUN *Run) {
  if (!EFI_ERROR(Run->Status)) {
    return StepAccept;
  }
  // Tested by mask because audit mode adds the initialized bit: 4 | 8 is 12, and 12 & 4 is still
  // nonzero. The refusal record then reports a failed signature.
  if ((Run->Action & EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) != 0) {
    Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  }
  if (gVerification.DigestSize != 0) {
    // A digest only checked for its regions is computed now that a record
    // carries it.
    if (gVerification.DigestComputed || HashImage(gVerification.DigestAlgorithm)) {
      BuildSignatureList(gVerification.Digest, gVerification.DigestSize,
                         &gVerification.DigestCertType, &Run->SignatureList,
                         &Run->SignatureListSize);
    }
  }
  return StepRefuse;
}

// Steps 8 to 11: parse the headers and find the certificate table. Returns
// StepRefuse for an image that cannot be parsed or whose table leaves the
// file, StepHashChecks for an unsigned image, else StepWalkCertificates with
// the table's extent.
static VERIFY_STEP LocateCertificateTable(IN OUT VERIFY_RUN *Run, IN VOID *FileBuffer,
                                          IN UINTN FileSize, OUT UINT32 *CertStart,
                                          OUT UINT32 *CertEnd) {
  IMAGE_INFO_RECORD Record = {};
  Record.Handle = FileBuffer;
  Record.Read = BoundedImageRead;
  // Record is filled just to learn whether the headers parse; its fields are not used afterwards.
  if (EFI_ERROR(ReadImageInfo(&Record)) || FileSize < DOS_HEADER_SIZE) {
    return StepRefuse;
  }
  const UINT8 *Image = (const UINT8 *)FileBuffer;
  // Without the DOS signature the PE header is taken to start at byte 0.
  UINT64 PeOffset =
      ReadUint16(Image) == DOS_SIGNATURE ? ReadUint32(Image + DOS_E_LFANEW_OFFSET) : 0;
  if (PeOffset + MIN_NT_HEADERS_SIZE > FileSize || ReadUint32(Image + PeOffset) != PE_SIGNATURE) {
    return StepRefuse;
  }
  // BuildImageHashRegions starts from this offset, so it must be stored before a digest is asked
  // for.
  gVerification.PeHeaderOffset = (UINT32)PeOffset;
  const UINT8 *Optional = Image + PeOffset + NT_OPTIONAL_HEADER_OFFSET;
  // A magic other than PE32 is read with the PE32+ layout here; BuildImageHashRegions refuses one
  // that is neither.
  BOOLEAN Pe32 = ReadUint16(Optional + OPT_MAGIC_OFFSET) == PE32_MAGIC;
  UINT32 RvaCount =
      ReadUint32(Optional + (Pe32 ? OPT_PE32_RVA_COUNT_OFFSET : OPT_PE64_RVA_COUNT_OFFSET));
  const UINT8 *Security = Optional +
                          (Pe32 ? OPT_PE32_DIRECTORY_OFFSET : OPT_PE64_DIRECTORY_OFFSET) +
                          DIRECTORY_ENTRY_SECURITY * DATA_DIRECTORY_ENTRY_SIZE;
  // The security entry has index 4, so a count of 4 or less does not include it.
  if (RvaCount <= DIRECTORY_ENTRY_SECURITY || ReadUint32(Security + 4) == 0) {
    return StepHashChecks;
  }
  Run->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  // The security directory holds a file offset, not an RVA. Summing in 64 bits keeps 0xFFFFFFF0 +
  // 0x20 at 0x100000010 instead of letting it wrap to 0x10 and pass the size check.
  UINT64 Start = ReadUint32(Security);
  UINT64 End = Start + ReadUint32(Security + 4);
  if (End > FileSize) {
    return StepRefuse;
  }
  *CertStart = (UINT32)Start;
  *CertEnd = (UINT32)End;
  return StepWalkCertificates;
}

// Records a refusal before freeing the name and list that the record is copied from, and publishes
// the authority before clearing it.
static EFI_STATUS Finish(IN OUT VERIFY_RUN *Run, IN VERIFY_STEP Step) {
  if (Step == StepRefuse) {
    AddImageExecutionInfo(Run->Action, Run->Name, Run->File, Run->SignatureList,
                          Run->SignatureListSize);
    Run->Status =
        Run->Policy == IMAGE_POLICY_DEFER_ON_FAILURE ? EFI_SECURITY_VIOLATION : EFI_ACCESS_DENIED;
  } else {
    PublishVerifyingAuthority();
  }
  ClearVerifyingAuthority();
  PoolFree(Run->SignatureList);
  PoolFree(Run->Name);
  return InAudit(Run) ? EFI_SUCCESS : Run->Status;
}

EFI_STATUS ImageVerificationHandler(IN UINT32 AuthenticationStatus,
                                    IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                    IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                    IN BOOLEAN BootPolicy) {
  BeginImageVerification(FileBuffer, FileSize);
  VERIFY_RUN Run = {};
  Run.File = File;
  Run.Action = EFI_IMAGE_EXECUTION_AUTH_UNTESTED;
  Run.Status = EFI_ACCESS_DENIED;
  Run.Policy = ImagePolicyForOrigin(ImageOriginOf(File));
  // This return and the next come before Name is allocated, so they have nothing to free.
  if (Run.Policy == IMAGE_POLICY_ALWAYS_RUN) {
    return EFI_SUCCESS;
  }
  Run.AuditMode = ReadAuditMode();
  if (gImageVerifyState.SecureBoot == 0 && Run.AuditMode == 0) {
    return EFI_SUCCESS;
  }
  Run.Name = File != NULL ? ConvertDevicePathToText(File, FALSE, TRUE) : NULL;
  // Settled before the headers are looked at, but still sent through Finish so that the refusal is
  // recorded.
  if (Run.Policy == IMAGE_POLICY_NEVER_RUN || gImageVerifyState.CryptoService == NULL ||
      FileBuffer == NULL) {
    Run.Action = IMAGE_ACTION_POLICY_REFUSED;
    return Finish(&Run, StepRefuse);
  }

  UINT32 CertStart = 0, CertEnd = 0;
  VERIFY_STEP Step = LocateCertificateTable(&Run, FileBuffer, FileSize, &CertStart, &CertEnd);
  if (Step == StepWalkCertificates) {
    Step = WalkCertificateTable(&Run, CertStart, CertEnd);
  }
  // The checks from here on run once, top to bottom, so a step can hand on just to one that is
  // handled further down.
  if (Step == StepForbidden) {
    Step = InAudit(&Run) ? StepHashChecks : StepDecide;
  }
  if (Step == StepHashChecks) {
    Step = CheckImageDigests(&Run);
  }
  if (Step == StepDecide) {
    Step = Decide(&Run);
  } else if (Step == StepDone) {
    Step = EFI_ERROR(Run.Status) ? StepRefuse : StepAccept;
  }
  return Finish(&Run, Step);
}
