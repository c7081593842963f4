// SPDX-License-Identifier: MIT
//
// The platform configuration database protocol: values by token number in
// the default token space, and by (token space GUID, token number) in the Ex
// forms. The drivers use the boolean getter and setter; the full member
// order is kept so that the interface matches the platform's database.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Declares the table through which drivers read and change platform settings by token number. Each
// value width has its own getter and setter, and the Ex variants put a token space GUID in front
// of the same arguments. Getters return the value itself and so cannot report a failure, while
// setters return a status to be checked. The callback functions let a driver hear about changes,
// and the two GetNext functions list what exists. No function takes a This pointer, so the
// database is one shared state for its callers.
#define PCD_PROTOCOL_GUID                                                                          \
  EFI_GUID_VALUE(0x11B34006, 0xD85B, 0x4D0A, 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7)

// Selects the SKU whose values later accesses use. It returns nothing, so a caller gets no sign of
// whether the id was accepted.
typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(IN UINTN SkuId);

typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(IN UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(IN UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(IN UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(IN UINTN TokenNumber);
// Returns the address of the data, not a copy made for the caller, so do not free it. GetSize with
// the same token tells how many bytes may be read.
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(IN UINTN TokenNumber);
// The width in the call must match how the token was declared; a boolean token is read with this
// form and not with Get8.
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(IN UINTN TokenNumber);
// The result is in bytes.
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(IN UINTN TokenNumber);

// The same token number under two GUIDs names two separate values, so Guid and TokenNumber must be
// kept together.
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET_EX_8)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET_EX_16)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET_EX_32)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET_EX_64)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(IN const EFI_GUID *Guid, IN UINTN TokenNumber);

typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(IN UINTN TokenNumber, IN UINT64 Value);
// SizeOfBuffer is a pointer because it works both ways. If the data is larger than the token can
// hold, the call fails and the maximum size is written back, so do not reuse the variable as the
// data length afterwards.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(IN UINTN TokenNumber,
                                                     IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(IN UINTN TokenNumber, IN BOOLEAN Value);

typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_8)(IN const EFI_GUID *Guid, IN UINTN TokenNumber,
                                                  IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_16)(IN const EFI_GUID *Guid, IN UINTN TokenNumber,
                                                   IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_32)(IN const EFI_GUID *Guid, IN UINTN TokenNumber,
                                                   IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_64)(IN const EFI_GUID *Guid, IN UINTN TokenNumber,
                                                   IN UINT64 Value);
// Behaves like the plain pointer setter with a GUID added; SizeOfBuffer is again overwritten when
// the data is too large.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(IN const EFI_GUID *Guid,
                                                        IN UINTN TokenNumber,
                                                        IN OUT UINTN *SizeOfBuffer,
                                                        IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(IN const EFI_GUID *Guid,
                                                        IN UINTN TokenNumber, IN BOOLEAN Value);

// Runs when a watched token is set. CallBackGuid is NULL for a token of the default space, so
// check it before comparing GUIDs. TokenData points to TokenDataSize bytes of the value.
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(IN const EFI_GUID *CallBackGuid OPTIONAL,
                                            IN UINTN CallBackToken, IN OUT VOID *TokenData,
                                            IN UINTN TokenDataSize);
// Registers one function for one token; watching several tokens takes a call for each.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(IN const EFI_GUID *Guid OPTIONAL,
                                                        IN UINTN TokenNumber,
                                                        IN PCD_PROTOCOL_CALLBACK CallBackFunction);
// Takes the same GUID, token and function as the registration, since no handle was given out then.
// A driver must cancel before its code is unloaded, or a later set would call into freed memory.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(IN const EFI_GUID *Guid OPTIONAL,
                                                         IN UINTN TokenNumber,
                                                         IN PCD_PROTOCOL_CALLBACK CallBackFunction);
// Start with *TokenNumber at 0 and feed each result back in to step through one token space; a
// NULL Guid means the default space.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(IN const EFI_GUID *Guid OPTIONAL,
                                                        IN OUT UINTN *TokenNumber);
// Start with *Guid NULL. The pointer itself is replaced at each step, so pass the address of a
// working variable and not of a GUID that is still needed.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(IN OUT const EFI_GUID **Guid);

// Calls go by offset into this table. Inserting, removing or moving a member would make callers
// run a different function, possibly with other arguments.
struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;

  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool; // the seventh function
  PCD_PROTOCOL_GET_SIZE GetSize;

  // This group repeats the seven getters above in the same order, so each Ex member lies seven
  // slots, or 56 bytes, after its plain form.
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;

  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;

  // The six Ex setters follow the plain ones in matching order, six slots further on.
  PCD_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;

  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
// SetSku and five getters come first, so GetBool lies at byte 48.
static_assert(OFFSET_OF(PCD_PROTOCOL, GetBool) == 6 * 8,
              "the boolean getter is the seventh member");
// SetSku, fourteen getters and five setters stand before it, which makes twenty pointers or 160
// bytes. This also guards the Ex getters in between against a lost member.
static_assert(OFFSET_OF(PCD_PROTOCOL, SetBool) == 20 * 8, "PCD protocol layout");
// 1 + 14 getters + 12 setters + 4 callback and listing functions make 31 pointers, 248 bytes.
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8, "PCD protocol layout");
