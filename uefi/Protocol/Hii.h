// SPDX-License-Identifier: MIT
//
// HII: the database of package lists, the string protocol that reads strings
// out of them by language, and the package and string-package layouts a
// driver carries in its image.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Defines both the in-memory interfaces for display strings and the byte layout of the packages
// that hold them. A driver's package list goes in through NewPackageList, which yields an
// EFI_HII_HANDLE; that handle and a string id are then what the string protocol needs to fetch
// text in a given language. The package structures are packed and mostly variable in length, so
// they are walked by their length fields and not by sizeof. Handles stay usable until
// RemovePackageList is called on them.
#define EFI_HII_DATABASE_PROTOCOL_GUID                                                             \
  EFI_GUID_VALUE(0xEF9FC172, 0xA1B2, 0x4693, 0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42)
#define EFI_HII_STRING_PROTOCOL_GUID                                                               \
  EFI_GUID_VALUE(0x0FD96974, 0x23AA, 0x4CDC, 0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A)
#define EFI_HII_PACKAGE_LIST_PROTOCOL_GUID                                                         \
  EFI_GUID_VALUE(0x6A1EE763, 0xD47A, 0x43B4, 0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC)
#define EFI_HII_FONT_PROTOCOL_GUID                                                                 \
  EFI_GUID_VALUE(0xE9CA4775, 0x8657, 0x47FC, 0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24)
#define EFI_HII_IMAGE_PROTOCOL_GUID                                                                \
  EFI_GUID_VALUE(0x31A6406A, 0x6BDF, 0x4E46, 0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20)
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0x587E72D7, 0xCC50, 0x4F79, 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F)

// Names a package list inside the database. It is a bare pointer type, so the compiler will not
// notice if it is swapped with another untyped pointer such as a driver's EFI_HANDLE.
typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
// Because numbering starts at 1, id 0 does not name a string. An id has meaning only together with
// its package list.
typedef UINT16 EFI_STRING_ID;
typedef UINT32 EFI_HII_FONT_STYLE;

//
// Packages
//
#define EFI_HII_PACKAGE_TYPE_ALL          0x00
// The package body after the header starts with a GUID that tells what the rest holds, which is
// why several database calls take a PackageGuid beside the type.
#define EFI_HII_PACKAGE_TYPE_GUID         0x01
#define EFI_HII_PACKAGE_FORMS             0x02
#define EFI_HII_PACKAGE_STRINGS           0x04
#define EFI_HII_PACKAGE_FONTS             0x05
#define EFI_HII_PACKAGE_IMAGES            0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS      0x07
#define EFI_HII_PACKAGE_DEVICE_PATH       0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT   0x09
#define EFI_HII_PACKAGE_ANIMATIONS        0x0A
// Closes a package list. The end package is a bare 4-byte header, and it still counts towards
// PackageLength.
#define EFI_HII_PACKAGE_END               0xDF
// Types from here to 0xFF are set aside for system firmware.
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END   0xFF

#pragma pack(push, 1)

// A package list: this header, then packages until one of type END.
// PackageLength covers the header and every package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // A list holding nothing but the end package has the value 20 + 4 = 24, so a smaller value
  // cannot describe a complete list.
  UINT32 PackageLength;
};

// Every package starts with a 24-bit length (covering the header) and an
// 8-bit type.
struct EFI_HII_PACKAGE_HEADER {
  // Shares one 32-bit word with Type, the length in the low bits: a string package of 0x34 bytes
  // reads as 0x04000034. The next package starts Length bytes after this header, so a walk must
  // reject a Length under 4 or it would stop advancing.
  UINT32 Length : 24;
  UINT32 Type : 8;
};

// String package: this header (HdrSize bytes, including the zero-terminated
// ASCII Language tag), then string blocks from StringInfoOffset, ended by an
// EFI_HII_SIBT_END block. String ids count from 1 in block order.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // With the tag "en-US" this is 46 fixed bytes plus 6 for the text and its terminator, 52 in all.
  UINT32 HdrSize;
  // Counted from the start of the package header, not from the end of this structure.
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  // The id of a string in this package that gives the language's readable name, as opposed to the
  // tag in Language.
  EFI_STRING_ID LanguageName;
  // Declared with one element but runs on to its terminator. The size of the structure therefore
  // covers only the first character and must not be used to find the string blocks.
  CHAR8 Language[1];
};

// The common first byte of string blocks. A reader looks at it first to learn which layout follows
// and how far to advance.
struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};

// An EFI_HII_SIBT_STRING_UCS2 block: the type byte, then one zero-terminated
// UCS-2 string.
struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // Packing puts the text at offset 1, so its 16-bit characters are misaligned. The text "OK"
  // makes a block of 1 + 3 * 2 = 7 bytes, and the next block begins right after it.
  CHAR16 StringText[1];
};

// Moves the id counter on without supplying text, leaving a gap in the numbering. If the next id
// would be 5 and SkipCount is 3, the following string gets id 8. The block is 2 bytes long.
struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};

// The same gap for counts above 255. The block takes 3 bytes, with SkipCount misaligned at offset
// 1.
struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};

#pragma pack(pop)

// String block types.
#define EFI_HII_SIBT_END               0x00
// SCSU text is a compressed byte encoding ended by a single zero byte, so it cannot be scanned as
// CHAR16.
#define EFI_HII_SIBT_STRING_SCSU       0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT  0x11
#define EFI_HII_SIBT_STRINGS_SCSU      0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
#define EFI_HII_SIBT_STRING_UCS2       0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT  0x15
// The STRINGS forms carry a count and then that many strings. One such block uses up several ids,
// and a walker must add the count, not 1.
#define EFI_HII_SIBT_STRINGS_UCS2      0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
// Holds the id of another string whose text it reuses. It takes an id of its own, so skipping it
// without counting would shift the ids that follow.
#define EFI_HII_SIBT_DUPLICATE         0x20
#define EFI_HII_SIBT_SKIP2             0x21
#define EFI_HII_SIBT_SKIP1             0x22
// The EXT blocks carry a second type byte and their own length, in 1, 2 or 4 bytes, so a reader
// can step over kinds it does not know.
#define EFI_HII_SIBT_EXT1              0x30
#define EFI_HII_SIBT_EXT2              0x31
#define EFI_HII_SIBT_EXT4              0x32
// Appears as the second type byte of an extended block, not as the leading BlockType.
#define EFI_HII_SIBT_FONT              0x40

// A 16-byte GUID and a 4-byte length. The first package header sits directly at offset 20.
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header");
// LanguageWindow spans 16 * 2 = 32 bytes from offset 12, which puts LanguageName at 44 and the tag
// at 46.
static_assert(OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4 &&
                  OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8 &&
                  OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12 &&
                  OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44 &&
                  OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language) == 46,
              "string package header");

// The package list of an image, installed on its image handle by the loader.
typedef EFI_HII_PACKAGE_LIST_HEADER *EFI_HII_PACKAGE_LIST_PROTOCOL;

//
// EFI_HII_STRING_PROTOCOL
//
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // Runs on past its one declared element to a terminator, so a record must be allocated for the
  // full name; copying by sizeof would cut it short.
  CHAR16 FontName[1];
};

struct EFI_HII_STRING_PROTOCOL;

// StringId is an output: the database picks the id, and the caller keeps it for later GetString
// and SetString calls. To give the same id text in another language, use SetString with that id.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(
    IN const EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
    OUT EFI_STRING_ID *StringId, IN const CHAR8 *Language, IN const CHAR16 *LanguageName OPTIONAL,
    IN const CHAR16 *String, IN const EFI_FONT_INFO *StringFontInfo OPTIONAL);
// Returns EFI_BUFFER_TOO_SMALL with the size needed (in bytes) in StringSize.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(IN const EFI_HII_STRING_PROTOCOL *This,
                                               IN const CHAR8 *Language,
                                               IN EFI_HII_HANDLE PackageList,
                                               IN EFI_STRING_ID StringId, OUT EFI_STRING String,
                                               IN OUT UINTN *StringSize,
                                               OUT EFI_FONT_INFO **StringFontInfo OPTIONAL);
// Replaces the text of an existing id for one language. Language comes after StringId here but
// ahead of PackageList in GetString, so arguments cannot be carried over by position.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(IN const EFI_HII_STRING_PROTOCOL *This,
                                               IN EFI_HII_HANDLE PackageList,
                                               IN EFI_STRING_ID StringId, IN const CHAR8 *Language,
                                               IN const CHAR16 *String,
                                               IN const EFI_FONT_INFO *StringFontInfo OPTIONAL);
// Languages receives the ';'-separated, zero-terminated list of the package
// list's language tags.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(IN const EFI_HII_STRING_PROTOCOL *This,
                                                  IN EFI_HII_HANDLE PackageList,
                                                  IN OUT CHAR8 *Languages,
                                                  IN OUT UINTN *LanguagesSize);
// SecondaryLanguagesSize is in bytes, going in as the capacity and coming back as the size needed
// when the buffer is too small.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(IN const EFI_HII_STRING_PROTOCOL *This,
                                                      IN EFI_HII_HANDLE PackageList,
                                                      IN const CHAR8 *PrimaryLanguage,
                                                      IN OUT CHAR8 *SecondaryLanguages,
                                                      IN OUT UINTN *SecondaryLanguagesSize);

// Callers reach these functions by offset, so the order is part of the binary interface.
struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};

//
// EFI_HII_DATABASE_PROTOCOL
//
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
// The four event values are separate bits: a new list, a removal, an export and an addition to an
// existing list.
#define EFI_HII_DATABASE_NOTIFY_NEW_PACK    0x00000001
#define EFI_HII_DATABASE_NOTIFY_REMOVE_PACK 0x00000002
#define EFI_HII_DATABASE_NOTIFY_EXPORT_PACK 0x00000004
#define EFI_HII_DATABASE_NOTIFY_ADD_PACK    0x00000008

struct EFI_HII_DATABASE_PROTOCOL;
struct EFI_HII_KEYBOARD_LAYOUT;

// Implemented by the listener and called by the database. PackageGuid matters only when
// PackageType is the GUID type.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(IN UINT8 PackageType,
                                                    IN const EFI_GUID *PackageGuid,
                                                    IN const EFI_HII_PACKAGE_HEADER *Package,
                                                    IN EFI_HII_HANDLE Handle,
                                                    IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// DriverHandle ties the list to a driver and may be left out. The returned Handle is what the
// update, removal and string calls take, so losing it leaves the caller with no direct way to name
// the list.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(
    IN const EFI_HII_DATABASE_PROTOCOL *This, IN const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
    IN EFI_HANDLE DriverHandle OPTIONAL, OUT EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                         IN EFI_HII_HANDLE Handle);
// Works on a list already in the database and leaves its handle unchanged, so holders of that
// handle need no notice.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(
    IN const EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle,
    IN const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// HandleBufferLength is in bytes, not handles: room for four handles is 32. The Handle parameter
// is an array despite its singular name.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                        IN UINT8 PackageType,
                                                        IN const EFI_GUID *PackageGuid,
                                                        IN OUT UINTN *HandleBufferLength,
                                                        OUT EFI_HII_HANDLE *Handle);
// A NULL Handle asks for all the package lists, written one after another into Buffer; step
// between them by PackageLength.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                          IN EFI_HII_HANDLE Handle,
                                                          IN OUT UINTN *BufferSize,
                                                          OUT EFI_HII_PACKAGE_LIST_HEADER *Buffer);
// NotifyHandle is the receipt for this registration. Keep it, since UnregisterPackageNotify
// accepts nothing else to identify the callback.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(
    IN const EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType, IN const EFI_GUID *PackageGuid,
    IN EFI_HII_DATABASE_NOTIFY PackageNotifyFn, IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
    OUT EFI_HANDLE *NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(
    IN const EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HANDLE NotificationHandle);
// The length is a UINT16 byte count, so passing the address of a UINTN would be wrong. With
// 16-byte GUIDs, three layouts need 48.
typedef EFI_STATUS(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                          IN OUT UINT16 *KeyGuidBufferLength,
                                                          OUT EFI_GUID *KeyGuidBuffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(
    IN const EFI_HII_DATABASE_PROTOCOL *This, IN const EFI_GUID *KeyGuid,
    IN OUT UINT16 *KeyboardLayoutLength, OUT EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                                        IN const EFI_GUID *KeyGuid);
// Goes from a package list to the driver handle given when the list was added; the name suggests
// the opposite direction.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(
    IN const EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE PackageListHandle,
    OUT EFI_HANDLE *DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
// Eleven pointers of 8 bytes give 88. The check catches a missing or extra member but not two that
// have been swapped.
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * 8, "HII database layout");
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * 8, "HII string layout");
