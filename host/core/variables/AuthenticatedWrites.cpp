// SPDX-License-Identifier: MIT
#include "host/core/variables/AuthenticatedWrites.h"

#include "host/core/variables/AuthenticationDescriptor.h"
#include "host/core/variables/SignatureLists.h"
#include "host/core/variables/VariableSignature.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe {

namespace {

// Decides whether a signed variable write is accepted and works out the data and state that
// result, without storing anything itself. DecideAuthenticatedWrite classifies the variable, reads
// the descriptor and signature, compares timestamps, verifies the signature over the write and
// then lets CheckSigner judge who signed. For Secure Boot key variables the permitted signers come
// from the PK and KEK; for other variables the identity kept with the stored variable decides. A
// failed step returns at once with a status and a reason, so later steps can rely on what earlier
// ones established.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID ImageSecurityGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;

AuthenticatedWriteDecision Refuse(EFI_STATUS Status, std::string Reason) {
  AuthenticatedWriteDecision Decision;
  Decision.Status = Status;
  Decision.Reason = std::move(Reason);
  return Decision;
}

std::vector<SigningAnchor> AnchorsOf(std::span<const std::uint8_t> Lists, const std::string &Name,
                                     bool Numbered) {
  std::vector<SigningAnchor> Anchors;
  // Malformed lists yield no anchors rather than an error; CheckSigner then refuses with the
  // Missing text, unless the write is unchecked.
  if (!IsSignatureListSequence(Lists)) {
    return Anchors;
  }
  for (std::span<const std::uint8_t> Certificate : X509CertificatesOf(Lists)) {
    // Numbers count the certificates collected so far, from 1: with none collected yet, the first
    // KEK certificate is named "KEK entry 1".
    Anchors.push_back(
        {Certificate, Numbered ? Name + " entry " + std::to_string(Anchors.size() + 1) : Name});
  }
  return Anchors;
}

// The keys that may sign a write of a Secure Boot key variable; empty with
// Unchecked set when set-up mode takes any signed write.
struct Authorities {
  std::vector<SigningAnchor> Anchors;
  bool Unchecked = false;
  std::string Missing; // why no key can sign
};

Authorities AuthoritiesFor(AuthenticatedVariableKind Kind, std::span<const std::uint8_t> Payload,
                           const EnrolledKeys &Keys) {
  Authorities Result;
  bool SetupMode = Keys.Pk.empty();
  switch (Kind) {
  case AuthenticatedVariableKind::PlatformKey:
    // Without an enrolled PK, the new one must be signed by a certificate it contains itself; with
    // one, only the enrolled PK can approve its replacement.
    Result.Anchors = SetupMode ? AnchorsOf(Payload, "the new PK itself", false)
                               : AnchorsOf(Keys.Pk, "PK", false);
    Result.Missing = SetupMode ? "the new PK holds no X.509 certificate to sign itself"
                               : "the enrolled PK holds no X.509 certificate";
    break;
  case AuthenticatedVariableKind::KeyExchangeKey:
    // CheckSigner tests Unchecked first, so the anchors and the Missing text filled in below have
    // no effect in set-up mode.
    Result.Unchecked = SetupMode;
    Result.Anchors = AnchorsOf(Keys.Pk, "PK", false);
    Result.Missing = "the enrolled PK holds no X.509 certificate";
    break;
  case AuthenticatedVariableKind::ImageSecurityDatabase: {
    Result.Unchecked = SetupMode;
    Result.Anchors = AnchorsOf(Keys.Kek, "KEK", true);
    std::vector<SigningAnchor> Platform = AnchorsOf(Keys.Pk, "PK", false);
    Result.Anchors.insert(Result.Anchors.end(), Platform.begin(), Platform.end());
    Result.Missing = "neither KEK nor PK holds an X.509 certificate";
    break;
  }
  // CheckSigner settles private variables before asking for authorities, so this case only
  // completes the switch.
  case AuthenticatedVariableKind::Private:
    break;
  }
  return Result;
}

std::string KeysNamed(AuthenticatedVariableKind Kind) {
  switch (Kind) {
  case AuthenticatedVariableKind::PlatformKey:
    return "PK";
  case AuthenticatedVariableKind::KeyExchangeKey:
    return "PK";
  default:
    return "a KEK entry or PK";
  }
}

std::string SignerText(const SignerDescription &Signer) {
  return Signer.Subject + ", SHA-256 " + Signer.Sha256Fingerprint;
}

// Checks who signed; fills in the decision's Signer and Authority.
std::optional<AuthenticatedWriteDecision>
CheckSigner(AuthenticatedVariableKind Kind, const VariableSignature &Signature,
            std::span<const std::uint8_t> Payload,
            const std::optional<StoredAuthenticatedVariable> &Stored, const EnrolledKeys &Keys,
            AuthenticationState &State) {
  // Set before any verdict because the refusal texts below quote it.
  State.Signer = SignerText(Signature.Signer());
  if (Kind == AuthenticatedVariableKind::Private) {
    std::optional<std::array<std::uint8_t, 32>> Identity = Signature.SignerIdentity();
    if (!Identity) {
      return Refuse(EFI_SECURITY_VIOLATION, "the signer " + State.Signer + " has no common name");
    }
    const AuthenticationState *Kept = Stored ? Stored->State : nullptr;
    // The first accepted write ties the variable to its signer, and later writes must show the
    // same identity. Where no identity was kept, this signer's is adopted instead.
    if (Kept != nullptr && Kept->Identity && *Kept->Identity != *Identity) {
      return Refuse(EFI_SECURITY_VIOLATION, "signed by " + State.Signer +
                                                ", not by the key that created the variable (" +
                                                Kept->Signer + ")");
    }
    State.Identity = Identity;
    State.Authority =
        Kept != nullptr && Kept->Identity ? "the key that created it" : "its creator, this write";
    return std::nullopt;
  }
  Authorities Allowed = AuthoritiesFor(Kind, Payload, Keys);
  if (Allowed.Unchecked) {
    // Only the match against an enrolled key is skipped here; the caller has already verified the
    // signature over the written bytes.
    State.Authority = "set-up mode (not checked against a key)";
    return std::nullopt;
  }
  if (Allowed.Anchors.empty()) {
    return Refuse(EFI_SECURITY_VIOLATION, Allowed.Missing);
  }
  std::optional<std::size_t> Anchor = Signature.TrustedBy(Allowed.Anchors);
  if (!Anchor) {
    return Refuse(EFI_SECURITY_VIOLATION,
                  "signed by " + State.Signer + ", which is not " + KeysNamed(Kind));
  }
  State.Authority = Allowed.Anchors[*Anchor].Name;
  return std::nullopt;
}

} // namespace

// Name and GUID must both match exactly, including case: "PK" under any other GUID is an ordinary
// private variable.
AuthenticatedVariableKind KindOfAuthenticatedVariable(std::u16string_view Name,
                                                      const EFI_GUID &Guid) {
  if (Guid == GlobalGuid && Name == u"PK") {
    return AuthenticatedVariableKind::PlatformKey;
  }
  if (Guid == GlobalGuid && Name == u"KEK") {
    return AuthenticatedVariableKind::KeyExchangeKey;
  }
  if (Guid == ImageSecurityGuid &&
      (Name == u"db" || Name == u"dbx" || Name == u"dbt" || Name == u"dbr")) {
    return AuthenticatedVariableKind::ImageSecurityDatabase;
  }
  return AuthenticatedVariableKind::Private;
}

AuthenticatedWriteDecision
DecideAuthenticatedWrite(const AuthenticatedWrite &Write,
                         const std::optional<StoredAuthenticatedVariable> &Stored,
                         const EnrolledKeys &Keys) {
  AuthenticatedVariableKind Kind = KindOfAuthenticatedVariable(Write.Name, Write.Guid);
  bool Append = (Write.Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  bool IsKeyDatabase = Kind != AuthenticatedVariableKind::Private;
  // The append bit is masked out first, so both replacing and appending are allowed, but the
  // remaining attributes must equal the required set exactly.
  if (IsKeyDatabase && (Write.Attributes & ~EFI_VARIABLE_APPEND_WRITE) != SecureBootKeyAttributes) {
    return Refuse(EFI_INVALID_PARAMETER,
                  "a Secure Boot key variable is written with attributes NV+BS+RT+AT");
  }
  DescriptorReading Reading = ReadAuthenticationDescriptor(Write.Data);
  if (!Reading.Descriptor) {
    return Refuse(EFI_SECURITY_VIOLATION, Reading.Problem);
  }
  const AuthenticationDescriptor &Descriptor = *Reading.Descriptor;
  if (!IsPlainTimeStamp(Descriptor.TimeStamp)) {
    return Refuse(EFI_SECURITY_VIOLATION,
                  "the timestamp's Pad1, Nanosecond, TimeZone, Daylight and Pad2 must be 0");
  }
  VariableSignature::Reading Signature = VariableSignature::Read(Descriptor.Signature);
  if (!Signature.Signature) {
    return Refuse(EFI_SECURITY_VIOLATION, Signature.Problem);
  }
  // A stored variable may have no authentication state; its time then counts as all zeros.
  const AuthenticationState *Kept = Stored ? Stored->State : nullptr;
  EFI_TIME StoredTime = Kept != nullptr ? Kept->TimeStamp : EFI_TIME{};
  // An equal timestamp is refused too, so repeating a write that set the stored time fails.
  // Appends skip this test because they may arrive out of order, and a variable that is not stored
  // has nothing to compare with.
  if (!Append && Stored && CompareTimeStamps(Descriptor.TimeStamp, StoredTime) <= 0) {
    return Refuse(EFI_SECURITY_VIOLATION, "timestamp " + TimeStampText(Descriptor.TimeStamp) +
                                              " is not later than the stored " +
                                              TimeStampText(StoredTime));
  }
  // The signed bytes are rebuilt from this write's own fields, with the attributes unmasked, so a
  // signature made for another name, or for a replacement instead of an append, does not verify.
  std::vector<std::uint8_t> Signed = SignedBytesOf(Write.Name, Write.Guid, Write.Attributes,
                                                   Descriptor.TimeStamp, Descriptor.Payload);
  if (!Signature.Signature->Signs(Signed)) {
    return Refuse(EFI_SECURITY_VIOLATION,
                  "the signature does not verify over this write (its name, vendor GUID, "
                  "attributes, timestamp or data differ from what was signed)");
  }
  AuthenticatedWriteDecision Decision;
  if (auto Refused = CheckSigner(Kind, *Signature.Signature, Descriptor.Payload, Stored, Keys,
                                 Decision.State)) {
    // The refusal is a fresh decision, so the state CheckSigner had partly filled in is dropped.
    return *Refused;
  }
  // Checked after the signer, so a write by the wrong key is reported as a security violation
  // whatever its data look like. An empty payload passes, since it stands for a deletion or an
  // append of nothing.
  if (IsKeyDatabase && !Descriptor.Payload.empty() &&
      !IsSignatureListSequence(Descriptor.Payload)) {
    return Refuse(EFI_INVALID_PARAMETER, "the data are not EFI_SIGNATURE_LIST records");
  }
  Decision.Status = EFI_SUCCESS;
  Decision.Reason = "signed by " + Decision.State.Signer + " (" + Decision.State.Authority + ")";
  // CheckSigner sets an identity only for private variables; for the others, one already kept is
  // carried over.
  if (Kept != nullptr && !Decision.State.Identity) {
    Decision.State.Identity = Kept->Identity;
  }
  if (!Append) {
    if (Descriptor.Payload.empty()) {
      // Reached only after the signature and signer checks, so an unauthorised deletion gets a
      // security violation even when the variable does not exist.
      if (!Stored) {
        return Refuse(EFI_NOT_FOUND, "there is no variable to delete");
      }
      Decision.Deletes = true;
    }
    Decision.State.TimeStamp = Descriptor.TimeStamp;
    Decision.Data.assign(Descriptor.Payload.begin(), Descriptor.Payload.end());
    return Decision;
  }
  // The later time wins, so an older append cannot lower the limit for future replacements: with
  // 12:00 stored, an append stamped 11:00 leaves 12:00.
  Decision.State.TimeStamp =
      CompareTimeStamps(Descriptor.TimeStamp, StoredTime) > 0 ? Descriptor.TimeStamp : StoredTime;
  std::span<const std::uint8_t> Before = Stored ? Stored->Data : std::span<const std::uint8_t>{};
  // Key databases take only signatures they do not already hold; private data are appended byte
  // for byte, so 4 stored bytes plus 2 give 6, and a repeated append adds its bytes again.
  std::vector<std::uint8_t> Added =
      IsKeyDatabase && !Descriptor.Payload.empty()
          ? SignaturesNotIn(Before, Descriptor.Payload)
          : std::vector<std::uint8_t>(Descriptor.Payload.begin(), Descriptor.Payload.end());
  // An append that adds nothing still succeeds, with the data equal to what was stored.
  Decision.Changes = !Added.empty();
  Decision.Data.assign(Before.begin(), Before.end());
  Decision.Data.insert(Decision.Data.end(), Added.begin(), Added.end());
  return Decision;
}

} // namespace hostdxe
