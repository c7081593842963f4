// SPDX-License-Identifier: MIT
//
// PI status codes and EFI_STATUS_CODE_RUNTIME_PROTOCOL, through which the
// drivers report progress and errors. A code value is class | subclass |
// operation; a code type is the kind (progress, error, debug) with a
// severity in the top byte for errors.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Gives drivers the numbers and the single call they need to report progress or an error. A
// reporter chooses a code type, ORs in a severity if it is an error, ORs a subclass with an
// operation to form the value, and hands both to ReportStatusCode, with an optional data block.
// The subclass constants already contain their class bits, so the class is not added separately.
// Operation numbers are reused across subclasses and between progress and error codes, so a
// receiver has to look at the type and the subclass before an operation number has a meaning.
#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID                                                      \
  EFI_GUID_VALUE(0xD2B2B828, 0x0826, 0x48A7, 0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0)

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Code types.
#define EFI_STATUS_CODE_TYPE_MASK     0x000000FFU
// The two masks do not overlap, so kind and severity share one word: EFI_ERROR_CODE |
// EFI_ERROR_MAJOR is 0x80000002, which masks back to 0x02 and 0x80000000.
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000U
#define EFI_PROGRESS_CODE             0x00000001U
#define EFI_ERROR_CODE                0x00000002U
// Kinds are numbers, not flags. 3 contains the bits of both 1 and 2, so mask the type and compare
// for equality; testing with & EFI_ERROR_CODE would also accept debug codes.
#define EFI_DEBUG_CODE                0x00000003U

// Error severities.
#define EFI_ERROR_MINOR       0x40000000U
#define EFI_ERROR_MAJOR       0x80000000U
// This value and the next both include the 0x80000000 bit of EFI_ERROR_MAJOR, so a severity must
// also be compared whole after masking, not tested bit by bit.
#define EFI_ERROR_UNRECOVERED 0x90000000U
#define EFI_ERROR_UNCONTAINED 0xA0000000U

// Code value fields.
#define EFI_STATUS_CODE_CLASS_MASK     0xFF000000U
#define EFI_STATUS_CODE_SUBCLASS_MASK  0x00FF0000U
// Together the three masks cover all 32 bits. 0x03051001 splits into class 0x03000000, subclass
// 0x00050000 and operation 0x1001. The subclass constants below carry class bits too, so compare
// them with the value masked by class and subclass together (0xFFFF0000).
#define EFI_STATUS_CODE_OPERATION_MASK 0x0000FFFFU

// Classes.
#define EFI_COMPUTING_UNIT 0x00000000U
// Zero is a real class here, so a value with no class bits set reads as a computing unit rather
// than as "no class".
#define EFI_PERIPHERAL     0x01000000U
#define EFI_IO_BUS         0x02000000U
#define EFI_SOFTWARE       0x03000000U

// Peripheral subclasses.
#define EFI_PERIPHERAL_UNSPECIFIED     (EFI_PERIPHERAL | 0x00000000U)
#define EFI_PERIPHERAL_KEYBOARD        (EFI_PERIPHERAL | 0x00010000U)
#define EFI_PERIPHERAL_MOUSE           (EFI_PERIPHERAL | 0x00020000U)
#define EFI_PERIPHERAL_LOCAL_CONSOLE   (EFI_PERIPHERAL | 0x00030000U)
#define EFI_PERIPHERAL_REMOTE_CONSOLE  (EFI_PERIPHERAL | 0x00040000U)
#define EFI_PERIPHERAL_SERIAL_PORT     (EFI_PERIPHERAL | 0x00050000U)
#define EFI_PERIPHERAL_PARALLEL_PORT   (EFI_PERIPHERAL | 0x00060000U)
#define EFI_PERIPHERAL_FIXED_MEDIA     (EFI_PERIPHERAL | 0x00070000U)
#define EFI_PERIPHERAL_REMOVABLE_MEDIA (EFI_PERIPHERAL | 0x00080000U)
// The numbering skips from 0x08 to 0x0C, so these subclasses cannot be treated as a dense table
// index.
#define EFI_PERIPHERAL_NETWORK         (EFI_PERIPHERAL | 0x000C0000U)

// Operations common to every peripheral subclass.
#define EFI_P_PC_INIT            0x00000000U
// ORing in zero changes nothing: a keyboard init report has the same value as
// EFI_PERIPHERAL_KEYBOARD alone, while keyboard enable is 0x01010004.
#define EFI_P_PC_RESET           0x00000001U
#define EFI_P_PC_DISABLE         0x00000002U
#define EFI_P_PC_PRESENCE_DETECT 0x00000003U
#define EFI_P_PC_ENABLE          0x00000004U
#define EFI_P_PC_RECONFIG        0x00000005U
#define EFI_P_PC_DETECTED        0x00000006U

// Software subclasses.
#define EFI_SOFTWARE_UNSPECIFIED         (EFI_SOFTWARE | 0x00000000U)
#define EFI_SOFTWARE_SEC                 (EFI_SOFTWARE | 0x00010000U)
#define EFI_SOFTWARE_PEI_CORE            (EFI_SOFTWARE | 0x00020000U)
#define EFI_SOFTWARE_PEI_MODULE          (EFI_SOFTWARE | 0x00030000U)
#define EFI_SOFTWARE_DXE_CORE            (EFI_SOFTWARE | 0x00040000U)
#define EFI_SOFTWARE_DXE_BS_DRIVER       (EFI_SOFTWARE | 0x00050000U)
#define EFI_SOFTWARE_DXE_RT_DRIVER       (EFI_SOFTWARE | 0x00060000U)
#define EFI_SOFTWARE_SMM_DRIVER          (EFI_SOFTWARE | 0x00070000U)
#define EFI_SOFTWARE_EFI_APPLICATION     (EFI_SOFTWARE | 0x00080000U)
#define EFI_SOFTWARE_EFI_OS_LOADER       (EFI_SOFTWARE | 0x00090000U)
// The subclass field goes from 0x09 straight to 0x10, leaving 0x0A to 0x0F without a name here.
#define EFI_SOFTWARE_EFI_BOOT_SERVICE    (EFI_SOFTWARE | 0x00100000U)
#define EFI_SOFTWARE_EFI_RUNTIME_SERVICE (EFI_SOFTWARE | 0x00110000U)
#define EFI_SOFTWARE_EFI_DXE_SERVICE     (EFI_SOFTWARE | 0x00120000U)

// Operations common to every software subclass.
#define EFI_SW_PC_INIT               0x00000000U
#define EFI_SW_PC_LOAD               0x00000001U
#define EFI_SW_PC_INIT_BEGIN         0x00000002U
#define EFI_SW_PC_INIT_END           0x00000003U
#define EFI_SW_PC_AUTHENTICATE_BEGIN 0x00000004U
#define EFI_SW_PC_AUTHENTICATE_END   0x00000005U
#define EFI_SW_PC_INPUT_WAIT         0x00000006U
#define EFI_SW_PC_USER_SETUP         0x00000007U

// Subclass-specific progress operations start at 0x1000. Those of the DXE
// boot-service driver subclass name the phases of the boot manager.
#define EFI_SUBCLASS_SPECIFIC                         0x00001000U
// Being 0x1000 | 0, this equals EFI_SUBCLASS_SPECIFIC itself. The constants in this group hold no
// class or subclass: ready to boot is reported as EFI_SOFTWARE_DXE_BS_DRIVER | 0x1001, giving
// 0x03051001.
#define EFI_SW_DXE_BS_PC_LEGACY_OPROM_INIT            (EFI_SUBCLASS_SPECIFIC | 0x00000000U)
#define EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT          (EFI_SUBCLASS_SPECIFIC | 0x00000001U)
#define EFI_SW_DXE_BS_PC_LEGACY_BOOT_EVENT            (EFI_SUBCLASS_SPECIFIC | 0x00000002U)
#define EFI_SW_DXE_BS_PC_EXIT_BOOT_SERVICES_EVENT     (EFI_SUBCLASS_SPECIFIC | 0x00000003U)
#define EFI_SW_DXE_BS_PC_VIRTUAL_ADDRESS_CHANGE_EVENT (EFI_SUBCLASS_SPECIFIC | 0x00000004U)
#define EFI_SW_DXE_BS_PC_VARIABLE_SERVICES_INIT       (EFI_SUBCLASS_SPECIFIC | 0x00000005U)
#define EFI_SW_DXE_BS_PC_VARIABLE_RECLAIM             (EFI_SUBCLASS_SPECIFIC | 0x00000006U)
#define EFI_SW_DXE_BS_PC_ATTEMPT_BOOT_ORDER_EVENT     (EFI_SUBCLASS_SPECIFIC | 0x00000007U)
#define EFI_SW_DXE_BS_PC_CONFIG_RESET                 (EFI_SUBCLASS_SPECIFIC | 0x00000008U)
#define EFI_SW_DXE_BS_PC_CSM_INIT                     (EFI_SUBCLASS_SPECIFIC | 0x00000009U)

// Error operations common to every software subclass.
#define EFI_SW_EC_NON_SPECIFIC           0x00000000U
// These overlap the EFI_SW_PC_ numbers. Operation 3 under EFI_PROGRESS_CODE is the end of init,
// but under EFI_ERROR_CODE it is "unsupported", so only the code type tells them apart.
#define EFI_SW_EC_LOAD_ERROR             0x00000001U
#define EFI_SW_EC_INVALID_PARAMETER      0x00000002U
#define EFI_SW_EC_UNSUPPORTED            0x00000003U
#define EFI_SW_EC_INVALID_BUFFER         0x00000004U
#define EFI_SW_EC_OUT_OF_RESOURCES       0x00000005U
#define EFI_SW_EC_ABORTED                0x00000006U
#define EFI_SW_EC_ILLEGAL_SOFTWARE_STATE 0x00000007U
#define EFI_SW_EC_ILLEGAL_HARDWARE_STATE 0x00000008U
#define EFI_SW_EC_START_ERROR            0x00000009U
#define EFI_SW_EC_BAD_DATE_TIME          0x0000000AU
#define EFI_SW_EC_CFG_INVALID            0x0000000BU
#define EFI_SW_EC_CFG_CLR_REQUEST        0x0000000CU
#define EFI_SW_EC_CFG_DEFAULT            0x0000000DU
#define EFI_SW_EC_PWD_INVALID            0x0000000EU
#define EFI_SW_EC_PWD_CLR_REQUEST        0x0000000FU
#define EFI_SW_EC_PWD_CLEARED            0x00000010U
#define EFI_SW_EC_EVENT_LOG_FULL         0x00000011U

// Optional data attached to a report: a header, then Size bytes whose
// format the Type GUID names.
struct EFI_STATUS_CODE_DATA {
  // Counts the header alone, so the payload starts HeaderSize bytes after the start of the
  // structure; Size does not include the header. Both are 16-bit, which limits a payload to 65535
  // bytes.
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
// Two 2-byte sizes and a 16-byte GUID. Padding or an added field would move the payload away from
// where readers expect it.
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "status code data header");

// CallerId and Data may be omitted. Instance is passed apart from Value, so devices of the same
// subclass can share one code value and still be told apart.
typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(IN EFI_STATUS_CODE_TYPE Type,
                                                   IN EFI_STATUS_CODE_VALUE Value,
                                                   IN UINT32 Instance,
                                                   IN const EFI_GUID *CallerId OPTIONAL,
                                                   IN EFI_STATUS_CODE_DATA *Data OPTIONAL);

// The function takes no This pointer, so a caller passes only the report itself.
struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
