// SPDX-License-Identifier: MIT
#include "host/devices/platform/smbios/SmbiosTable.h"

#include <cstring>
#include <stdexcept>

namespace hostdxe::platform {

namespace {

// Holds SMBIOS records in memory and serves them through the SMBIOS protocol. The constructor
// builds the BIOS information record under handle 0 before it installs the protocol; the static
// entry points check their pointers, find the table through its shim and work on Records. Each
// entry keeps the record's bytes, formatted area and then strings, together with its producer.
// GetNext hands out pointers into those bytes, so such a pointer is good only until the record is
// updated or removed.
constexpr EFI_GUID SmbiosGuid = EFI_SMBIOS_PROTOCOL_GUID;
constexpr std::size_t MaximumRecordBytes = 0x10000;
constexpr std::size_t MaximumStringLength = 64;

// The size of a record: its formatted area, then strings up to the double
// zero (a record without strings ends with two zero bytes). Zero when no end
// is found within the limit.
std::size_t RecordSize(const std::uint8_t *Bytes) {
  // Byte 1 is the length of the formatted area, so zero pairs inside that area are not taken for
  // the end. A record of length 18 without strings has its two zeros at 18 and 19 and a size of
  // 20.
  std::size_t Offset = Bytes[1];
  while (Offset + 1 < MaximumRecordBytes) {
    if (Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) {
      return Offset + 2;
    }
    Offset++;
  }
  return 0;
}

// The strings of a record's string set, in order.
std::vector<std::string> StringsOf(const std::vector<std::uint8_t> &Bytes) {
  std::vector<std::string> Strings;
  std::size_t Offset = Bytes[1];
  // A zero where a string would start ends the set. The bytes "A", 0, "BC", 0, 0 give two strings,
  // and a record without strings gives none.
  while (Offset < Bytes.size() && Bytes[Offset] != 0) {
    std::size_t End = Offset;
    while (End < Bytes.size() && Bytes[End] != 0) {
      End++;
    }
    Strings.emplace_back(reinterpret_cast<const char *>(Bytes.data()) + Offset, End - Offset);
    Offset = End + 1;
  }
  return Strings;
}

} // namespace

SmbiosTable::SmbiosTable(EFI_BOOT_SERVICES *BootServices, const SmbiosBiosInformation &Bios)
    : Bs(BootServices) {
  // The 3 and 0 are the major and minor SMBIOS version that the protocol reports.
  Shim.Protocol = {Add, UpdateString, Remove, GetNext, 3, 0};
  Shim.Owner = this;
  SMBIOS_TABLE_TYPE0 Type0{};
  Type0.Hdr = {SMBIOS_TYPE_BIOS_INFORMATION, sizeof(SMBIOS_TABLE_TYPE0), 0};
  // String fields hold 1-based positions in the string set, so 1, 2 and 3 must match the order in
  // which the loop below appends the texts.
  Type0.Vendor = 1;
  Type0.BiosVersion = 2;
  Type0.BiosSegment = 0xE800;
  Type0.BiosReleaseDate = 3;
  std::vector<std::uint8_t> Record(sizeof(Type0));
  std::memcpy(Record.data(), &Type0, sizeof(Type0));
  for (const std::string *Text : {&Bios.Vendor, &Bios.Version, &Bios.ReleaseDate}) {
    Record.insert(Record.end(), Text->begin(), Text->end());
    Record.push_back(0);
  }
  // Together with the zero after the last string, this makes the double zero that ends the record.
  Record.push_back(0);
  Records[0] = {std::move(Record), nullptr};
  if (EFI_ERROR(Bs->InstallProtocolInterface(&ProtocolHandle, const_cast<EFI_GUID *>(&SmbiosGuid),
                                             EFI_NATIVE_INTERFACE, &Shim.Protocol))) {
    throw std::runtime_error("SMBIOS: the protocol could not be installed");
  }
}

SmbiosTable::~SmbiosTable() {
  Bs->UninstallProtocolInterface(ProtocolHandle, const_cast<EFI_GUID *>(&SmbiosGuid),
                                 &Shim.Protocol);
}

SmbiosTable *SmbiosTable::Self(const EFI_SMBIOS_PROTOCOL *This) {
  // The cast needs Protocol at the very start of ProtocolShim and This to be the installed table
  // itself.
  return This == nullptr ? nullptr : reinterpret_cast<const ProtocolShim *>(This)->Owner;
}

EFI_STATUS SmbiosTable::AddRecord(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE *Handle,
                                  const EFI_SMBIOS_TABLE_HEADER *Record) {
  // A shorter length would start the search for strings inside the header.
  if (Record->Length < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Record);
  const std::size_t Size = RecordSize(Bytes);
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SMBIOS_HANDLE Chosen = *Handle;
  // The reserved value asks for a handle to be chosen: the lowest unused one is taken, so with 0
  // and 1 in use the record gets 2. A handle freed by Remove can be given out again.
  if (Chosen == SMBIOS_HANDLE_PI_RESERVED) {
    Chosen = 0;
    while (Records.contains(Chosen) && Chosen < SMBIOS_HANDLE_PI_RESERVED) {
      Chosen++;
    }
    if (Chosen >= SMBIOS_HANDLE_PI_RESERVED) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (Records.contains(Chosen) || Chosen > SMBIOS_HANDLE_PI_RESERVED) {
    // A handle named by the caller is not swapped for another one; on this failure the caller's
    // value stays as it was.
    return EFI_ALREADY_STARTED;
  }
  std::vector<std::uint8_t> Copy(Bytes, Bytes + Size);
  // The chosen handle goes into the stored copy, and the caller's record is left unchanged.
  reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Copy.data())->Handle = Chosen;
  Records[Chosen] = {std::move(Copy), Producer};
  *Handle = Chosen;
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosTable::Update(EFI_SMBIOS_HANDLE RecordHandle, UINTN Number, const CHAR8 *String) {
  auto Found = Records.find(RecordHandle);
  if (Found == Records.end()) {
    return EFI_INVALID_PARAMETER;
  }
  std::size_t Length = 0;
  // Reads at most 65 characters: 64 followed by a zero pass, while a 65th non-zero character makes
  // Length 65 and the string is refused.
  while (Length <= MaximumStringLength && String[Length] != 0) {
    Length++;
  }
  if (Length > MaximumStringLength) {
    return EFI_UNSUPPORTED;
  }
  std::vector<std::uint8_t> &Bytes = Found->second.Bytes;
  std::vector<std::string> Strings = StringsOf(Bytes);
  // Numbers start at 1, and an update can replace an existing string but not add one.
  if (Number == 0 || Number > Strings.size()) {
    return EFI_NOT_FOUND;
  }
  Strings[Number - 1].assign(reinterpret_cast<const char *>(String), Length);
  // The new text may differ in length, so the record is built afresh. The formatted area is copied
  // as it is; its string numbers still fit because the order of the strings does not change.
  std::vector<std::uint8_t> Rebuilt(Bytes.begin(), Bytes.begin() + Bytes[1]);
  for (const std::string &Text : Strings) {
    Rebuilt.insert(Rebuilt.end(), Text.begin(), Text.end());
    Rebuilt.push_back(0);
  }
  Rebuilt.push_back(0);
  if (Strings.empty()) {
    Rebuilt.push_back(0);
  }
  Bytes = std::move(Rebuilt);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmbiosTable::Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                   EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   EFI_SMBIOS_TABLE_HEADER *Record) {
  SmbiosTable *Table = Self(This);
  if (Table == nullptr || SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    return Table->AddRecord(ProducerHandle, SmbiosHandle, Record);
  } catch (...) {
    return EFI_OUT_OF_RESOURCES;
  }
}

EFI_STATUS EFIAPI SmbiosTable::UpdateString(const EFI_SMBIOS_PROTOCOL *This,
                                            EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                            CHAR8 *String) {
  SmbiosTable *Table = Self(This);
  if (Table == nullptr || SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    return Table->Update(*SmbiosHandle, *StringNumber, String);
  } catch (...) {
    return EFI_OUT_OF_RESOURCES;
  }
}

EFI_STATUS EFIAPI SmbiosTable::Remove(const EFI_SMBIOS_PROTOCOL *This,
                                      EFI_SMBIOS_HANDLE SmbiosHandle) {
  SmbiosTable *Table = Self(This);
  if (Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Any stored record can be removed, the BIOS information under handle 0 included; an unknown
  // handle gives EFI_INVALID_PARAMETER.
  return Table->Records.erase(SmbiosHandle) == 1 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SmbiosTable::GetNext(const EFI_SMBIOS_PROTOCOL *This,
                                       EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                                       EFI_SMBIOS_TABLE_HEADER **Record,
                                       EFI_HANDLE *ProducerHandle) {
  SmbiosTable *Table = Self(This);
  if (Table == nullptr || SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The reserved value starts at the first record, any other handle just after itself: with
  // handles 0, 1 and 5 stored, 1 leads to 5.
  auto It = *SmbiosHandle == SMBIOS_HANDLE_PI_RESERVED ? Table->Records.begin()
                                                       : Table->Records.upper_bound(*SmbiosHandle);
  // The handle passed in must still be stored, so a caller that removes records while walking has
  // to fetch the next one before removing the current one.
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED && !Table->Records.contains(*SmbiosHandle)) {
    return EFI_NOT_FOUND;
  }
  for (; It != Table->Records.end(); ++It) {
    auto *Header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(It->second.Bytes.data());
    // A null Type accepts every record; otherwise the walk passes over records of other types.
    if (Type != nullptr && Header->Type != *Type) {
      continue;
    }
    *SmbiosHandle = It->first;
    *Record = Header;
    if (ProducerHandle != nullptr) {
      *ProducerHandle = It->second.Producer;
    }
    return EFI_SUCCESS;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  // With the reserved value handed back, another call with the same variable starts again from the
  // first record.
  return EFI_NOT_FOUND;
}

} // namespace hostdxe::platform
