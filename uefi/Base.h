// SPDX-License-Identifier: MIT
//
// Base types of the UEFI environment. Firmware code is freestanding: these
// types come from compiler builtins, never from a hosted library header, so
// this file is safe to include from both firmware and host code.
#pragma once

typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(UINTN) == 8, "the drivers are built for x86-64");
static_assert(sizeof(CHAR16) == 2, "UCS-2 characters are 16 bits");

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#define TRUE  ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#ifndef NULL
#define NULL nullptr
#endif

// Parameter direction markers, as the UEFI specification writes prototypes.
#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Every function pointer that crosses the firmware boundary uses the
// Microsoft x64 calling convention, so the same code can run as a real driver.
#define EFIAPI __attribute__((ms_abi))

// Variable argument lists of EFIAPI functions (InstallMultipleProtocolInterfaces).
typedef __builtin_ms_va_list EFI_VA_LIST;
#define EFI_VA_START(List, Last) __builtin_ms_va_start(List, Last)
#define EFI_VA_ARG(List, Type)   __builtin_va_arg(List, Type)
#define EFI_VA_END(List)         __builtin_ms_va_end(List)

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
#define ARRAY_COUNT(Array)     (sizeof(Array) / sizeof((Array)[0]))

#define SIGNATURE_16(A, B)       ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H)                                                       \
  (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))

#define EFI_PAGE_SIZE  4096
#define EFI_PAGE_SHIFT 12
#define EFI_SIZE_TO_PAGES(Size)                                                                    \
  (((Size) >> EFI_PAGE_SHIFT) + (((Size) & (EFI_PAGE_SIZE - 1)) ? 1 : 0))
#define EFI_PAGES_TO_SIZE(Pages) ((Pages) << EFI_PAGE_SHIFT)
