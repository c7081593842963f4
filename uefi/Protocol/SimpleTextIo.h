// SPDX-License-Identifier: MIT
//
// Console text protocols: simple text input (and its extended form, with
// key toggle state) and simple text output with its mode record.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// The input and output GUIDs differ only in the last digit of the first field, C1 against C2.
#define EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID                                                        \
  EFI_GUID_VALUE(0x387477C1, 0x69C7, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
#define EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID                                                     \
  EFI_GUID_VALUE(0xDD9E7534, 0x7762, 0x4698, 0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA)
#define EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0x387477C2, 0x69C7, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)

//
// Input
//
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

#define SCAN_NULL      0x0000
#define SCAN_UP        0x0001
#define SCAN_DOWN      0x0002
#define SCAN_RIGHT     0x0003
#define SCAN_LEFT      0x0004
#define SCAN_HOME      0x0005
#define SCAN_END       0x0006
#define SCAN_INSERT    0x0007
#define SCAN_DELETE    0x0008
#define SCAN_PAGE_UP   0x0009
#define SCAN_PAGE_DOWN 0x000A
// The function keys run without a gap up to SCAN_F12, so key n is SCAN_F1 + n - 1; F10 is 0x0B + 9
// = 0x14.
#define SCAN_F1        0x000B
#define SCAN_F2        0x000C
#define SCAN_F3        0x000D
#define SCAN_F4        0x000E
#define SCAN_F5        0x000F
#define SCAN_F6        0x0010
#define SCAN_F7        0x0011
#define SCAN_F8        0x0012
#define SCAN_F9        0x0013
#define SCAN_F10       0x0014
#define SCAN_F11       0x0015
#define SCAN_F12       0x0016
// Escape is reported as a scan code, whereas Enter, Tab and Backspace come as the characters
// below.
#define SCAN_ESC       0x0017

#define CHAR_NULL            0x0000
#define CHAR_BACKSPACE       0x0008
#define CHAR_TAB             0x0009
#define CHAR_LINEFEED        0x000A
#define CHAR_CARRIAGE_RETURN 0x000D

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET)(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                            IN BOOLEAN ExtendedVerification);
// Does not wait: with no key pending it returns EFI_NOT_READY and Key holds nothing to use.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                               OUT EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  // For WaitForEvent, to sleep until a key is ready; the key itself must still be fetched with
  // ReadKeyStroke.
  EFI_EVENT WaitForKey;
};

// Extended input: key state with shift and toggle bits.
typedef UINT8 EFI_KEY_TOGGLE_STATE;

// The lock bits count only when this bit is set. 0x82 says Num Lock is on and the others are off;
// 0x02 alone says nothing.
#define EFI_TOGGLE_STATE_VALID 0x80
// Set through SetState, it asks for partial keystrokes too, such as a shift key pressed alone,
// which then arrive with both key fields zero.
#define EFI_KEY_STATE_EXPOSED  0x40
#define EFI_SCROLL_LOCK_ACTIVE 0x01
#define EFI_NUM_LOCK_ACTIVE    0x02
#define EFI_CAPS_LOCK_ACTIVE   0x04

// Works like the toggle valid bit: 0x80000008 is left Control held, 0x80000000 is no modifier
// held, and 0 means the state is not known.
#define EFI_SHIFT_STATE_VALID     0x80000000U
#define EFI_RIGHT_SHIFT_PRESSED   0x00000001U
#define EFI_LEFT_SHIFT_PRESSED    0x00000002U
#define EFI_RIGHT_CONTROL_PRESSED 0x00000004U
#define EFI_LEFT_CONTROL_PRESSED  0x00000008U
#define EFI_RIGHT_ALT_PRESSED     0x00000010U
#define EFI_LEFT_ALT_PRESSED      0x00000020U
#define EFI_RIGHT_LOGO_PRESSED    0x00000040U
#define EFI_LEFT_LOGO_PRESSED     0x00000080U
#define EFI_MENU_KEY_PRESSED      0x00000100U
#define EFI_SYS_REQ_PRESSED       0x00000200U

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};

// Serves two ways: ReadKeyStrokeEx fills it in, and RegisterKeyNotify takes it as the pattern of
// the key to watch for.
struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET_EX)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                               IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY_EX)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                  OUT EFI_KEY_DATA *KeyData);
// The byte is passed by pointer and replaces all the lock states at once, so a caller changing one
// lock must include the others. It needs EFI_TOGGLE_STATE_VALID set to be accepted.
typedef EFI_STATUS(EFIAPI *EFI_SET_STATE)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                          IN EFI_KEY_TOGGLE_STATE *KeyToggleState);
typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(IN EFI_KEY_DATA *KeyData);
// Keep the returned NotifyHandle: it is the only way to unregister, which has to happen before the
// code holding the callback is unloaded.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_KEYSTROKE_NOTIFY)(
    IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN EFI_KEY_DATA *KeyData,
    IN EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, OUT VOID **NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_UNREGISTER_KEYSTROKE_NOTIFY)(
    IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN VOID *NotificationHandle);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  EFI_SET_STATE SetState; // the fourth member
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
// Three 8-byte members come before SetState.
static_assert(OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, SetState) == 24, "text input ex");

//
// Output
//
struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count, not the highest mode: valid mode numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

#define EFI_BLACK                             0x00
#define EFI_BLUE                              0x01
#define EFI_GREEN                             0x02
#define EFI_CYAN                              0x03
#define EFI_RED                               0x04
#define EFI_MAGENTA                           0x05
#define EFI_BROWN                             0x06
#define EFI_LIGHTGRAY                         0x07
// The intensity bit, added to a base colour: EFI_RED | EFI_BRIGHT is 0x0C. On black it gives dark
// gray, hence the equal value below.
#define EFI_BRIGHT                            0x08
#define EFI_DARKGRAY                          0x08
#define EFI_WHITE                             0x0F
// White on blue is 0x0F | (0x01 << 4) = 0x1F. Backgrounds are limited to the first eight colours,
// 0x00 to 0x07; EFI_BRIGHT applies to the foreground only.
#define EFI_TEXT_ATTR(Foreground, Background) ((Foreground) | ((Background) << 4))

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           IN BOOLEAN ExtendedVerification);
// A line feed only moves the cursor down a row, so a new line needs a carriage return as well.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            IN CHAR16 *String);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_TEST_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                 IN CHAR16 *String);
// A number below MaxMode can still be unsupported, so check the status before using Columns and
// Rows.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_QUERY_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                IN UINTN ModeNumber, OUT UINTN *Columns,
                                                OUT UINTN *Rows);
// A successful change also clears the screen and moves the cursor to 0, 0.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_MODE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                              IN UINTN ModeNumber);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   IN UINTN Attribute);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_CLEAR_SCREEN)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
// Both positions count from zero: in an 80 by 25 mode the last cell is column 79, row 24.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                         IN UINTN Column, IN UINTN Row);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_ENABLE_CURSOR)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   IN BOOLEAN Visible);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  // Points to the driver's live record. Callers read it, for example to save Attribute and the
  // cursor before drawing, and make changes through the functions above.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
// Five INT32 fields and a BOOLEAN take 21 bytes, padded to 24 by the 4-byte alignment.
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24, "text output mode");
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "text output layout");
