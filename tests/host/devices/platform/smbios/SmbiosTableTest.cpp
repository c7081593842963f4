// SPDX-License-Identifier: MIT
//
// The type 0 record and its strings, string updates, added records and the
// walk by type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/core/Platform.h"
#include "host/devices/platform/smbios/SmbiosTable.h"

namespace {

using hostdxe::platform::SmbiosTable;

// The Number-th string (from 1) of a record's string set.
std::string StringOf(const EFI_SMBIOS_TABLE_HEADER *Record, unsigned Number) {
  // The strings start right after the formatted area, whose size is the header's Length. In the
  // type 1 record below, Length 8 puts Text on the 'P'. Number must be a string the record has,
  // since the loop does not look for the end of the set.
  const char *Text = reinterpret_cast<const char *>(Record) + Record->Length;
  for (unsigned Index = 1; Index < Number; Index++) {
    Text += std::strlen(Text) + 1;
  }
  return Text;
}

// Gives each test a fresh platform and table. The members depend on each other in declaration
// order: the table needs Host's boot services, and Smbios comes from the table.
class SmbiosTableTest : public ::testing::Test {
protected:
  hostdxe::Platform Host;
  SmbiosTable Table{Host.BootServices(), {"Vendor Inc.", "2.07", "01/02/2026"}};
  EFI_SMBIOS_PROTOCOL *Smbios = Table.Protocol();
};

TEST_F(SmbiosTableTest, TypeZeroCarriesTheBiosStringsAndUpdatesInPlace) {
  // The reserved handle asks GetNext to start at the beginning. On success the call replaces it
  // with the handle of the record found.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE Type = SMBIOS_TYPE_BIOS_INFORMATION;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  ASSERT_EQ(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr), EFI_SUCCESS);
  const auto *Bios = reinterpret_cast<const SMBIOS_TABLE_TYPE0 *>(Record);
  // The number is copied out, so it can still be used once the update has changed the record.
  const UINT8 VersionString = Bios->BiosVersion;
  EXPECT_EQ(StringOf(Record, VersionString), "2.07");
  EXPECT_EQ(StringOf(Record, 1), "Vendor Inc.");

  UINTN Number = VersionString;
  ASSERT_EQ(Smbios->UpdateString(Smbios, &Handle, &Number, const_cast<CHAR8 *>("2.08 beta")),
            EFI_SUCCESS);
  // Handle holds the type 0 record after the first search, so it is set back to restart the walk
  // instead of continuing past that record.
  ASSERT_EQ(Smbios->GetNext(Smbios, &(Handle = SMBIOS_HANDLE_PI_RESERVED), &Type, &Record, nullptr),
            EFI_SUCCESS);
  // The new text has 9 characters where the old had 4, so the date behind it has to move and still
  // be string 3.
  EXPECT_EQ(StringOf(Record, 2), "2.08 beta");
  EXPECT_EQ(StringOf(Record, 3), "01/02/2026");

  // The record has three strings, so number 4 names none of them.
  Number = 4;
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handle, &Number, const_cast<CHAR8 *>("x")),
            EFI_NOT_FOUND);
  Number = 1;
  // One character more than the 64 that the SMBIOS protocol allows in a string.
  const std::string TooLong(65, 'v');
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handle, &Number, const_cast<CHAR8 *>(TooLong.c_str())),
            EFI_UNSUPPORTED);
}

TEST_F(SmbiosTableTest, AddedRecordsGetHandlesAndTheWalkFiltersByType) {
  // A type 1 record with one string.
  std::uint8_t System[] = {SMBIOS_TYPE_SYSTEM_INFORMATION, 8, 0, 0, 1, 0, 0, 0, 'P', 'C', 0, 0};
  // Passing the reserved handle to Add asks the table to choose one and write it back.
  EFI_SMBIOS_HANDLE Added = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(
      Smbios->Add(Smbios, nullptr, &Added, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(System)),
      EFI_SUCCESS);
  EXPECT_NE(Added, 0);
  // Asking for the handle just assigned must fail, because it is in use.
  EFI_SMBIOS_HANDLE Same = Added;
  EXPECT_EQ(
      Smbios->Add(Smbios, nullptr, &Same, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(System)),
      EFI_ALREADY_STARTED);
  // Length 2 is less than the 4-byte header itself.
  std::uint8_t Short[] = {7, 2, 0, 0, 0, 0};
  EFI_SMBIOS_HANDLE Any = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &Any, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Short)),
            EFI_INVALID_PARAMETER);

  std::vector<UINT8> Types;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  // Handle carries the position from one call to the next, and a null type lets every record
  // through. The two refused records must not appear.
  while (Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr) == EFI_SUCCESS) {
    Types.push_back(Record->Type);
  }
  EXPECT_EQ(Types, (std::vector<UINT8>{0, 1}));
  EFI_SMBIOS_TYPE Type = SMBIOS_TYPE_SYSTEM_INFORMATION;
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Handle, Added);
  EXPECT_EQ(StringOf(Record, 1), "PC");
  EXPECT_EQ(Smbios->Remove(Smbios, Added), EFI_SUCCESS);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr), EFI_NOT_FOUND);
}

} // namespace
