// SPDX-License-Identifier: MIT
//
// The HII database and string protocols: package lists registered by
// drivers (NewPackageList, RemovePackageList and the list services) and the
// strings of their string packages by language (GetString, GetLanguages,
// NewString, SetString). Forms, fonts, images and keyboard layouts are kept
// as bytes for export but not interpreted.
//
// Language tags are compared whole and without regard to case; choosing a
// fallback language is the caller's business.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/core/HiiPackageParser.h"
#include "host/core/OpaqueKey.h"
#include "uefi/Protocol/Hii.h"
#include "uefi/Uefi.h"

namespace hostdxe {

class HiiDatabase {
public:
  HiiDatabase();

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for NULL arguments, a malformed list
  // (LastError() says why) or a package list GUID already registered;
  // EFI_OUT_OF_RESOURCES.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE *Handle);
  // EFI_SUCCESS; EFI_NOT_FOUND for a handle that is not registered.
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  // Replaces the packages of a registered list. EFI_SUCCESS; EFI_NOT_FOUND;
  // EFI_INVALID_PARAMETER as for NewPackageList.
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle,
                               const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // Handles of the lists holding packages of Type (all lists for type 0).
  // EFI_SUCCESS; EFI_BUFFER_TOO_SMALL with the length needed; EFI_NOT_FOUND;
  // EFI_INVALID_PARAMETER.
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                              UINTN *HandleBufferLength, EFI_HII_HANDLE *Handles);
  // The registered bytes of one list (Handle) or all of them (NULL), one
  // after the other. EFI_SUCCESS; EFI_BUFFER_TOO_SMALL; EFI_NOT_FOUND;
  // EFI_INVALID_PARAMETER.
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle);

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for NULL arguments, StringId 0, or a
  // NULL String with a non-zero size; EFI_NOT_FOUND for an unknown list or
  // string id; EFI_INVALID_LANGUAGE when the list has no string package in
  // Language; EFI_BUFFER_TOO_SMALL with the size (bytes, terminator
  // included) in *StringSize.
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                       EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  // The ';'-separated tags of the list's string packages, zero-terminated.
  // EFI_SUCCESS; EFI_BUFFER_TOO_SMALL with the size; EFI_INVALID_PARAMETER;
  // EFI_NOT_FOUND for an unknown list or one without string packages.
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  // Adds String in Language (creating that language's package) under the
  // next free id. EFI_SUCCESS; EFI_INVALID_PARAMETER; EFI_NOT_FOUND.
  EFI_STATUS NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                       const CHAR16 *String);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER; EFI_NOT_FOUND for an unknown list,
  // language or id.
  EFI_STATUS SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                       const CHAR16 *String);

  // Host API.
  std::size_t PackageListCount() const { return Lists.size(); }
  const std::string &LastError() const { return Error; }
  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &Database; }
  EFI_HII_STRING_PROTOCOL *StringProtocol() { return &Strings; }

private:
  struct Registered {
    HiiPackageListContent Content;
    EFI_HANDLE DriverHandle;
  };

  Registered *Find(EFI_HII_HANDLE Handle);
  HiiStringPackage *FindLanguage(Registered &List, const CHAR8 *Language);
  EFI_STATUS Parse(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, HiiPackageListContent &Out);

  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HII_STRING_PROTOCOL Strings{};
  KeySource Keys{KeyKind::HiiHandle};
  std::map<std::uint64_t, Registered> Lists;
  std::string Error;
};

} // namespace hostdxe
