// SPDX-License-Identifier: MIT
#include "host/core/variables/AuthenticationDescriptor.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "uefi/AuthenticatedVariable.h"

namespace hostdxe {

namespace {

// Splits the data of an authenticated write into timestamp, signature and payload, and builds the
// byte string its signature covers. The timestamp and payload that ReadAuthenticationDescriptor
// yields have the types SignedBytesOf takes. The remaining functions check, order and print
// timestamps. No state is kept between calls, and a refused descriptor is reported through Problem
// with Descriptor left empty.
constexpr EFI_GUID Pkcs7CertType = EFI_CERT_TYPE_PKCS7_GUID;
constexpr std::size_t CertificateHeaderSize = sizeof(WIN_CERTIFICATE_UEFI_GUID);

void AppendBytes(std::vector<std::uint8_t> &Out, const void *Bytes, std::size_t Size) {
  const auto *Start = static_cast<const std::uint8_t *>(Bytes);
  Out.insert(Out.end(), Start, Start + Size);
}

} // namespace

// Signature and Payload in the result are views into Data, not copies, so the caller must keep
// those bytes alive while using them.
DescriptorReading ReadAuthenticationDescriptor(std::span<const std::uint8_t> Data) {
  DescriptorReading Reading;
  if (Data.size() < sizeof(EFI_VARIABLE_AUTHENTICATION_2)) {
    Reading.Problem = "no authentication descriptor: " + std::to_string(Data.size()) +
                      " bytes, fewer than its " +
                      std::to_string(sizeof(EFI_VARIABLE_AUTHENTICATION_2));
    return Reading;
  }
  // Copied out because Data is a plain byte span with no promise of the alignment the structure
  // needs.
  EFI_VARIABLE_AUTHENTICATION_2 Header;
  std::memcpy(&Header, Data.data(), sizeof(Header));
  const WIN_CERTIFICATE &Certificate = Header.AuthInfo.Hdr;
  if (Certificate.wRevision != WIN_CERT_REVISION_2_0 ||
      Certificate.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
      Header.AuthInfo.CertType != Pkcs7CertType) {
    Reading.Problem = "the authentication descriptor does not hold a PKCS#7 certificate "
                      "(WIN_CERTIFICATE_UEFI_GUID revision 0x0200 of type EFI_CERT_TYPE_PKCS7)";
    return Reading;
  }
  // Cannot wrap below zero, since the size check above already guarantees a whole header. dwLength
  // counts from the end of the timestamp, so it is compared with this figure.
  std::size_t Room = Data.size() - sizeof(EFI_TIME);
  if (Certificate.dwLength <= CertificateHeaderSize || Certificate.dwLength > Room) {
    Reading.Problem = "the authentication descriptor's certificate length " +
                      std::to_string(Certificate.dwLength) + " does not fit the " +
                      std::to_string(Room) + " bytes after its timestamp";
    return Reading;
  }
  AuthenticationDescriptor Descriptor;
  Descriptor.TimeStamp = Header.TimeStamp;
  std::size_t SignatureOffset = sizeof(EFI_TIME) + CertificateHeaderSize;
  // With dwLength = CertificateHeaderSize + 100, the signature is 100 bytes long and the payload
  // starts right behind it. With dwLength equal to Room the payload is empty, which is still a
  // valid reading.
  std::size_t PayloadOffset = sizeof(EFI_TIME) + Certificate.dwLength;
  Descriptor.Signature = Data.subspan(SignatureOffset, PayloadOffset - SignatureOffset);
  Descriptor.Payload = Data.subspan(PayloadOffset);
  Reading.Descriptor = Descriptor;
  return Reading;
}

std::vector<std::uint8_t> SignedBytesOf(std::u16string_view Name, const EFI_GUID &Guid,
                                        std::uint32_t Attributes, const EFI_TIME &TimeStamp,
                                        std::span<const std::uint8_t> Payload) {
  std::vector<std::uint8_t> Bytes;
  Bytes.reserve(Name.size() * 2 + sizeof(EFI_GUID) + 4 + sizeof(EFI_TIME) + Payload.size());
  // Low byte first whatever the host's byte order: "PK" becomes 50 00 4B 00.
  for (char16_t Unit : Name) {
    Bytes.push_back(static_cast<std::uint8_t>(Unit & 0xFF));
    Bytes.push_back(static_cast<std::uint8_t>(Unit >> 8));
  }
  AppendBytes(Bytes, &Guid, sizeof(Guid));
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Bytes.push_back(static_cast<std::uint8_t>(Attributes >> Shift));
  }
  AppendBytes(Bytes, &TimeStamp, sizeof(TimeStamp));
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

bool IsPlainTimeStamp(const EFI_TIME &Time) {
  return Time.Pad1 == 0 && Time.Nanosecond == 0 && Time.TimeZone == 0 && Time.Daylight == 0 &&
         Time.Pad2 == 0;
}

int CompareTimeStamps(const EFI_TIME &Left, const EFI_TIME &Right) {
  // Tuples compare from the year down, so 2027-01-04 is later than 2026-12-31. Nanosecond,
  // TimeZone and Daylight play no part; IsPlainTimeStamp tests those.
  auto Fields = [](const EFI_TIME &Time) {
    return std::make_tuple(Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second);
  };
  if (Fields(Left) < Fields(Right)) {
    return -1;
  }
  return Fields(Right) < Fields(Left) ? 1 : 0;
}

std::string TimeStampText(const EFI_TIME &Time) {
  if (CompareTimeStamps(Time, EFI_TIME{}) == 0) {
    return "none";
  }
  char Text[32];
  // Fits even with out-of-range fields: a five-digit year, five three-digit fields and five
  // separators make 25 characters plus the terminator.
  std::snprintf(Text, sizeof(Text), "%04u-%02u-%02u %02u:%02u:%02u", Time.Year, Time.Month,
                Time.Day, Time.Hour, Time.Minute, Time.Second);
  return Text;
}

} // namespace hostdxe
