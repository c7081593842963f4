// SPDX-License-Identifier: MIT
//
// Names of the architectural variables under EFI_GLOBAL_VARIABLE, spelled as
// stored. Numbered load options use a "Boot%04X" style pattern; the prefixes
// are given here.
#pragma once

#include "uefi/RuntimeServices.h"

#define EFI_TIME_OUT_VARIABLE_NAME               u"Timeout"
#define EFI_PLATFORM_LANG_VARIABLE_NAME          u"PlatformLang"
#define EFI_PLATFORM_LANG_CODES_VARIABLE_NAME    u"PlatformLangCodes"
#define EFI_LANG_VARIABLE_NAME                   u"Lang"
#define EFI_LANG_CODES_VARIABLE_NAME             u"LangCodes"
#define EFI_CON_IN_VARIABLE_NAME                 u"ConIn"
#define EFI_CON_OUT_VARIABLE_NAME                u"ConOut"
#define EFI_ERR_OUT_VARIABLE_NAME                u"ErrOut"
#define EFI_CON_IN_DEV_VARIABLE_NAME             u"ConInDev"
#define EFI_CON_OUT_DEV_VARIABLE_NAME            u"ConOutDev"
#define EFI_ERR_OUT_DEV_VARIABLE_NAME            u"ErrOutDev"
#define EFI_BOOT_ORDER_VARIABLE_NAME             u"BootOrder"
#define EFI_BOOT_NEXT_VARIABLE_NAME              u"BootNext"
#define EFI_BOOT_CURRENT_VARIABLE_NAME           u"BootCurrent"
#define EFI_BOOT_OPTION_SUPPORT_VARIABLE_NAME    u"BootOptionSupport"
#define EFI_DRIVER_ORDER_VARIABLE_NAME           u"DriverOrder"
#define EFI_SYS_PREP_ORDER_VARIABLE_NAME         u"SysPrepOrder"
#define EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME u"OsIndicationsSupported"
#define EFI_OS_INDICATIONS_VARIABLE_NAME         u"OsIndications"
#define EFI_SECURE_BOOT_VARIABLE_NAME            u"SecureBoot"
#define EFI_SETUP_MODE_VARIABLE_NAME             u"SetupMode"
#define EFI_AUDIT_MODE_VARIABLE_NAME             u"AuditMode"
#define EFI_DEPLOYED_MODE_VARIABLE_NAME          u"DeployedMode"

// Prefixes of the numbered load options ("Boot0001", "Driver000A", ...).
#define EFI_BOOT_OPTION_PREFIX     u"Boot"
#define EFI_DRIVER_OPTION_PREFIX   u"Driver"
#define EFI_SYS_PREP_OPTION_PREFIX u"SysPrep"

// Names under EFI_MEMORY_TYPE_INFORMATION_GUID (or the platform's vendor).
#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME          u"MemoryTypeInformation"
#define EFI_PREVIOUS_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"PreviousMemoryTypeInformation"
