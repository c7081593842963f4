// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/policy/GraphicsPolicy.h"
#include "host/core/HobList.h"
#include "tests/bootselect/policy/PolicyFixture.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/Platform/Graphics.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::testing {
namespace {

// Drives the graphics steps of boot selection against a host-side firmware model and checks the
// variables, protocol calls and driver connections they leave. The base fixture runs the driver
// entry first; a test then sets up variables, HOBs or fake protocols, calls one step and inspects
// what the fakes recorded. Protocol callbacks are plain function pointers, so some fakes keep
// their records in static members, which are shared between tests and have to be reset before use.
// The later fixture adds a display driver whose Start pointer the tested code replaces, and calls
// that pointer to see what reaches the driver's own Start.
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID SaSetupGuid = SA_SETUP_VARIABLE_GUID;
constexpr EFI_GUID GraphicsPlatformGuid = GRAPHICS_PLATFORM_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsInitGuid = GRAPHICS_INIT_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsEventGroup = GRAPHICS_EVENT_GROUP_GUID;
constexpr EFI_GUID GraphicsReadyGuid = GRAPHICS_READY_MARKER_GUID;
constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsHobGuid = GRAPHICS_HOB_GUID;
constexpr EFI_GUID GraphicsConfigurationHobGuid = GRAPHICS_CONFIGURATION_HOB_GUID;
constexpr UINTN SetupSize = 4381;
// The selection takes four bytes, 0xD8C to 0xD8F, so a Setup record needs at least 0xD90 bytes to
// hold it; the full 4381-byte record does.
constexpr UINTN DisplaySelectionOffset = 0xD8C;

// The graphics platform service with a maximum and a current selection.
struct FakeGraphicsPlatform {
  // Has to stay the first member: Self casts the protocol pointer straight back to the fake, which
  // works only while both share one address.
  GRAPHICS_PLATFORM_SERVICE_PROTOCOL Protocol{1, GetMaximum, GetCurrent, SetCurrent};
  UINT32 Maximum = 3;
  UINT32 Current = 0;
  // Keeps each requested value in call order, so a test can tell no call at all from a call that
  // sets the value already in place.
  std::vector<UINT32> SetCalls;
  static FakeGraphicsPlatform *Self(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This) {
    return reinterpret_cast<FakeGraphicsPlatform *>(This);
  }
  static EFI_STATUS EFIAPI GetMaximum(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This, UINT32 *Value) {
    *Value = Self(This)->Maximum;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetCurrent(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This, UINT32 *Value) {
    *Value = Self(This)->Current;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCurrent(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This, UINT32 Value) {
    Self(This)->SetCalls.push_back(Value);
    // Updating Current makes a later GetCurrent report what was set, as a platform that accepted
    // the change would.
    Self(This)->Current = Value;
    return EFI_SUCCESS;
  }
};

struct FakeGraphicsInit {
  GRAPHICS_INIT_SERVICE_PROTOCOL Protocol{{}, Initialize};
  // Initialize ignores its protocol argument, so the count belongs to the type and carries over
  // from earlier calls until a test zeroes it.
  static inline unsigned Calls = 0;
  static EFI_STATUS EFIAPI Initialize(GRAPHICS_INIT_SERVICE_PROTOCOL *) {
    Calls++;
    return EFI_SUCCESS;
  }
};

// Builds a zeroed Setup record and writes the selection only when all four bytes fit. With Size
// 0xD8E, two bytes short, the record stays all zero instead of holding half a value.
Bytes SetupWithDisplaySelection(UINT32 Selection, UINTN Size = SetupSize) {
  Bytes Setup(Size, 0);
  if (Size >= DisplaySelectionOffset + 4) {
    std::memcpy(Setup.data() + DisplaySelectionOffset, &Selection, 4);
  }
  return Setup;
}

UINT32 StoredDisplaySelection(FirmwareHost &Firmware) {
  auto Setup = Firmware.GetVariable(u"Setup", SetupGuid);
  // This value is returned when Setup is absent or too short. It differs from the selections the
  // tests expect, so a missing record cannot pass for a correct one.
  UINT32 Selection = 0xFFFFFFFF;
  if (Setup && Setup->size() >= DisplaySelectionOffset + 4) {
    std::memcpy(&Selection, Setup->data() + DisplaySelectionOffset, 4);
  }
  return Selection;
}

// Context has to be the address of an unsigned that is still alive when the event is signalled;
// each notification adds one to it.
VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) {
  ++*static_cast<unsigned *>(Context);
}

class GraphicsPolicyTest : public PolicyTest {
protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a driver that
    // failed to start.
    ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  }
  FakeGraphicsPlatform Platform;
};

// The watch is registered before the service exists, so installing the protocol is what triggers
// the work. Selection 5 exceeds the maximum of 3 and is stored back as 3; the current selection is
// 0, which differs from 3, so SetCurrent is called once with 3.
TEST_F(GraphicsPolicyTest, DisplaySelectionAboveThePlatformMaximumIsClampedAndSetCurrent) {
  Firmware.SetVariable(u"Setup", SetupGuid, SetupWithDisplaySelection(5));
  ASSERT_EQ(WatchGopPlatformData(), EFI_SUCCESS);
  Firmware.Services().InstallProtocol(GraphicsPlatformGuid, &Platform.Protocol);
  EXPECT_EQ(StoredDisplaySelection(Firmware), 3u);
  EXPECT_EQ(Platform.SetCalls, std::vector<UINT32>{3});
  UINT32 Attributes = 0;
  EXPECT_EQ(Firmware.GetVariable(u"NBGopPlatformData", SetupGuid, &Attributes),
            (std::vector<UINT8>{1, 0}));
  // Boot service access alone makes the variable volatile and hides it from the operating system
  // at runtime.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

// Selection 2 is below the maximum of 3, so Setup keeps it. Current is already 2, so the service
// gets no SetCurrent call.
TEST_F(GraphicsPolicyTest, SelectionWithinTheMaximumIsKeptAndMatchingCurrentIsNotSet) {
  Firmware.SetVariable(u"Setup", SetupGuid, SetupWithDisplaySelection(2));
  Platform.Current = 2;
  WatchGopPlatformData();
  Firmware.Services().InstallProtocol(GraphicsPlatformGuid, &Platform.Protocol);
  EXPECT_EQ(StoredDisplaySelection(Firmware), 2u);
  EXPECT_TRUE(Platform.SetCalls.empty());
}

// The record ends after two of the selection's four bytes. Comparing the whole variable shows that
// it was neither extended nor partly rewritten, and the platform is not asked to change its output
// either.
TEST_F(GraphicsPolicyTest, SetupShorterThanTheDisplaySelectionIsLeftAlone) {
  Bytes Short = SetupWithDisplaySelection(5, DisplaySelectionOffset + 2);
  Firmware.SetVariable(u"Setup", SetupGuid, Short);
  WatchGopPlatformData();
  Firmware.Services().InstallProtocol(GraphicsPlatformGuid, &Platform.Protocol);
  EXPECT_EQ(Firmware.GetVariable(u"Setup", SetupGuid), Short);
  EXPECT_TRUE(Platform.SetCalls.empty());
}

// All four devices carry the embedded attribute, and each of the three decoys fails on something
// else: one display sits on bus 1, one is device 3, and the USB controller has another class as
// well as another bus.
TEST_F(GraphicsPolicyTest, OnlyTheEmbeddedDisplayAtZeroTwoZeroIsConnectedInSlot10) {
  FakePciDevice Embedded(PCI_CLASS_DISPLAY, 0, 2);
  Embedded.Attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
  FakePciDevice OnAnotherBus(PCI_CLASS_DISPLAY, 0, 2);
  OnAnotherBus.Attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
  OnAnotherBus.Bus = 1;
  // Bus number and device path are changed together, so that the device looks the same whichever
  // of the two the code goes by.
  OnAnotherBus.Path = Path({PciRootNode(0), PciNode(1, 0), PciNode(2, 0)});
  FakePciDevice ElsewhereEmbedded(PCI_CLASS_DISPLAY, 0, 3);
  ElsewhereEmbedded.Attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
  FakePciDevice Usb(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, 2, 0);
  Usb.Attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
  Usb.Bus = 2;
  Usb.Path = Path({PciRootNode(0), PciNode(1, 1), PciNode(2, 0)});
  // The matching display is added last, so code that merely took the first embedded device added
  // would fail here.
  for (FakePciDevice *Device : {&OnAnotherBus, &ElsewhereEmbedded, &Usb, &Embedded}) {
    AddPci(*Device);
  }
  SelectVideoController();
  // This has to be a fatal check, because the next line indexes Connections and would read past
  // the end of an empty list.
  ASSERT_EQ(Connected(), std::vector<EFI_HANDLE>{Embedded.Handle});
  EXPECT_TRUE(Drivers.Connections[0].Recursive);
}

// Class and location match the previous test's winner, but the embedded attribute is not set,
// which shows that location alone does not qualify a display.
TEST_F(GraphicsPolicyTest, DisplayAtZeroTwoZeroWithoutTheEmbeddedAttributeIsNotConnected) {
  FakePciDevice AddIn(PCI_CLASS_DISPLAY, 0, 2);
  AddPci(AddIn);
  SelectVideoController();
  EXPECT_TRUE(Drivers.Connections.empty());
}

// A screen of 800 x 600 that records its fills.
struct FakeScreen {
  // Protocol stores the address of Mode in this same object, so a copy of a FakeScreen would still
  // point at the original's Mode. SetMode is null and must not be called.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{QueryMode, nullptr, Blt, &Mode};
  // There is one mode, number 0, and its information pointer is null, so the resolution can be had
  // only by calling QueryMode.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{1, 0, nullptr, 0, 0, 0};
  static inline std::vector<std::pair<UINTN, UINTN>> Fills;
  // The mode information is allocated from pool because a caller of QueryMode is expected to free
  // it; a pointer to static or stack data would break that free.
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32, UINTN *Size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
    Platform::Current().BootServices()->AllocatePool(EfiBootServicesData, sizeof(**Info),
                                                     reinterpret_cast<VOID **>(Info));
    **Info = {};
    (*Info)->HorizontalResolution = 800;
    (*Info)->VerticalResolution = 600;
    *Size = sizeof(**Info);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN, UINTN, UINTN,
                               UINTN, UINTN Width, UINTN Height, UINTN) {
    // The operation is tested first, so Pixel is read only for a fill, where it points to a single
    // colour. Other operations and other colours succeed without being recorded.
    if (Operation == EfiBltVideoFill && Pixel->Red == 0 && Pixel->Green == 0 && Pixel->Blue == 0) {
      Fills.push_back({Width, Height});
    }
    return EFI_SUCCESS;
  }
};

// The same step runs twice with one byte changed. With SaSetup[0x39] at 0 nothing is filled; with
// 1 there is exactly one fill, 800 by 600, the size QueryMode reports.
TEST_F(GraphicsPolicyTest, ScreenIsFilledBlackOnlyWhenSaSetupAsksForIt) {
  FakeScreen Screen;
  FakeScreen::Fills.clear();
  Firmware.Services().InstallProtocol(GraphicsOutputGuid, &Screen.Protocol);
  Bytes SaSetup(1528, 0);
  Firmware.SetVariable(u"SaSetup", SaSetupGuid, SaSetup);
  SelectVideoController();
  EXPECT_TRUE(FakeScreen::Fills.empty());
  SaSetup[0x39] = 1;
  Firmware.SetVariable(u"SaSetup", SaSetupGuid, SaSetup);
  SelectVideoController();
  EXPECT_EQ(FakeScreen::Fills, (std::vector<std::pair<UINTN, UINTN>>{{800, 600}}));
}

// The first run finds the request in the HOBs and calls the service once. The second has the skip
// PCD set, so the count stays at 1, yet the event group is signalled both times and Signals
// reaches 2.
TEST_F(GraphicsPolicyTest, InitialisationPhaseCallsTheServiceOnlyWhenAskedAndAlwaysSignals) {
  FakeGraphicsInit Init;
  Firmware.Services().InstallProtocol(GraphicsInitGuid, &Init.Protocol);
  std::vector<UINT8> Present = {0, 1};
  std::vector<UINT8> Configuration(0x84, 0);
  Configuration[0x80] = 1;
  HobList Hobs = HobListBuilder(BOOT_WITH_FULL_CONFIGURATION)
                     .AddGuidHob(GraphicsHobGuid, Present)
                     .AddGuidHob(GraphicsConfigurationHobGuid, Configuration)
                     .Build();
  Firmware.Services().SetHobList(
      std::span(static_cast<const std::uint8_t *>(Hobs.Data()), Hobs.Size()));
  // SetUp ran the entry before this HOB list was in place, so the entry is run again with the list
  // available.
  ASSERT_EQ(RunDriverEntry(), EFI_SUCCESS);
  unsigned Signals = 0;
  EFI_EVENT Watch = nullptr;
  // An event created in the group is notified when the group is signalled, so the test can count
  // signals without access to the driver's own event.
  ASSERT_EQ(Firmware.SystemTable()->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                                CountSignal, &Signals,
                                                                &GraphicsEventGroup, &Watch),
            EFI_SUCCESS);
  // Zeroed after the second driver entry, so that only calls made by the video policy steps are
  // counted.
  FakeGraphicsInit::Calls = 0;
  ConfigureVideoPolicy2();
  EXPECT_EQ(FakeGraphicsInit::Calls, 1u);
  Firmware.Services().Pcds().DefineBool(PCD_SKIP_GRAPHICS_INIT, true);
  ConfigureVideoPolicy2();
  EXPECT_EQ(FakeGraphicsInit::Calls, 1u);
  EXPECT_EQ(Signals, 2u);
  ConfigureVideoPolicy6();
  EXPECT_EQ(Firmware.Services().FindHandles(GraphicsReadyGuid).size(), 1u);
}

// A display driver whose own Start records what it was asked and may refuse
// a remaining path.
struct FakeDisplayDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{Supported, Start, nullptr, 0x10, nullptr, nullptr};
  // One element per call of the driver's own Start, in order; an empty element stands for a null
  // remaining path.
  static inline std::vector<Bytes> Starts;
  static inline bool RefuseAdr = false;
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    Bytes Seen;
    if (Remaining != nullptr) {
      const auto *Raw = reinterpret_cast<const UINT8 *>(Remaining);
      // Bytes 2 and 3 of a device path node hold its length, low byte first: 8 and 0 mean eight
      // bytes. Only the first node is copied, so expectations name a single node without the end
      // node that follows it.
      Seen.assign(Raw, Raw + (Raw[2] | (Raw[3] << 8)));
    }
    Starts.push_back(Seen);
    // Type 2 is an ACPI node, which covers the output's address node. A null path is accepted even
    // while RefuseAdr is set, so a retry without that node can succeed.
    return RefuseAdr && Remaining != nullptr && Remaining->Type == 2 ? EFI_UNSUPPORTED
                                                                     : EFI_SUCCESS;
  }
};

class GopOutputTest : public GraphicsPolicyTest {
protected:
  void SetUp() override {
    GraphicsPolicyTest::SetUp();
    // Both statics outlive the fixture, so they are reset here to keep one test's calls or refusal
    // out of the next.
    FakeDisplayDriver::Starts.clear();
    FakeDisplayDriver::RefuseAdr = false;
    Driver.Binding.ImageHandle = Driver.Binding.DriverBindingHandle =
        Firmware.Services().InstallProtocol(EFI_DRIVER_BINDING_PROTOCOL_GUID, &Driver.Binding);
  }
  // A display controller managed by the fake driver.
  void Manage(FakePciDevice &Display) {
    AddPci(Display);
    VOID *Interface = nullptr;
    // Opening PciIo by driver in the fake's name leaves the open record that makes it the managing
    // driver of the display; adding the device alone does not.
    ASSERT_EQ(Firmware.SystemTable()->BootServices->OpenProtocol(
                  Display.Handle, &PciIoGuid, &Interface, Driver.Binding.DriverBindingHandle,
                  Display.Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
  }
  // Calls through the Start pointer in the binding instead of the fake's function, so that after a
  // takeover the replacement runs, as it would for the firmware core.
  EFI_STATUS StartThroughBinding(EFI_HANDLE Controller, Bytes *Remaining = nullptr) {
    return Driver.Binding.Start(&Driver.Binding, Controller,
                                Remaining == nullptr ? nullptr : AsPath(*Remaining));
  }

  FakeDisplayDriver Driver;
  Bytes Chosen = Path({PciRootNode(0), PciNode(2, 0), AcpiAdrNode(0x80010300)});
};

// The caller passes no remaining path, yet the driver's own Start sees the last node of the chosen
// path. The pointer check comes first because an untouched Start would also return success.
TEST_F(GopOutputTest, TakenOverStartAsksTheDriverForTheChosenOutputOnly) {
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 2);
  Manage(Display);
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Chosen);
  ConnectGopOutput();
  ASSERT_EQ(Driver.Binding.Start, GopOutputStart);
  EXPECT_EQ(StartThroughBinding(Display.Handle), EFI_SUCCESS);
  EXPECT_EQ(FakeDisplayDriver::Starts, std::vector<Bytes>{AcpiAdrNode(0x80010300)});
}

// The driver first gets the address node and refuses it, then is asked again with the caller's
// null path, recorded as empty bytes. The second result is the one returned.
TEST_F(GopOutputTest, StartRefusingTheChosenNodeIsAskedAgainWithTheCallersPath) {
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 2);
  Manage(Display);
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Chosen);
  ConnectGopOutput();
  FakeDisplayDriver::RefuseAdr = true;
  EXPECT_EQ(StartThroughBinding(Display.Handle), EFI_SUCCESS);
  EXPECT_EQ(FakeDisplayDriver::Starts, (std::vector<Bytes>{AcpiAdrNode(0x80010300), Bytes{}}));
}

TEST_F(GopOutputTest, StartWhenTheChosenOutputExistsIsAlreadyStartedWithoutTheDriver) {
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 2);
  Manage(Display);
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Chosen);
  ConnectGopOutput();
  EFI_HANDLE Output = AddPath(Chosen);
  // A null interface is enough, since the test needs only the protocol's presence on the handle
  // that carries the chosen path.
  Firmware.Services().InstallProtocol(GraphicsOutputGuid, nullptr, Output);
  EXPECT_EQ(StartThroughBinding(Display.Handle), EFI_ALREADY_STARTED);
  EXPECT_TRUE(FakeDisplayDriver::Starts.empty());
}

TEST_F(GopOutputTest, WithoutAChoiceOrForAnExemptDriverNothingIsTakenOver) {
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 2);
  Manage(Display);
  EFI_DRIVER_BINDING_START Own = Driver.Binding.Start;
  ConnectGopOutput(); // no QorGopOutputDp
  EXPECT_EQ(Driver.Binding.Start, Own);
  // Drops the state left by the first call, so that the exemption is tested from a fresh start.
  ResetGopOutputState();
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Chosen);
  Firmware.Services().InstallProtocol(DRIVER_EXEMPTION_MARKER_GUID, nullptr,
                                      Driver.Binding.DriverBindingHandle);
  ConnectGopOutput();
  EXPECT_EQ(Driver.Binding.Start, Own);
}

// Both displays lead to one binding, so the second is met when Start has already been replaced.
// The single recorded call shows that the driver's original Start is still what the replacement
// reaches.
TEST_F(GopOutputTest, ADriverOfTwoDisplaysIsTakenOverOnce) {
  FakePciDevice First(PCI_CLASS_DISPLAY, 0, 2);
  FakePciDevice Second(PCI_CLASS_DISPLAY, 0, 3);
  Manage(First);
  Manage(Second);
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Chosen);
  ConnectGopOutput();
  // Had the second takeover saved GopOutputStart, this would never return.
  EXPECT_EQ(StartThroughBinding(Second.Handle), EFI_SUCCESS);
  EXPECT_EQ(FakeDisplayDriver::Starts.size(), 1u);
}

TEST_F(GopOutputTest, ManagingDriverIsTheByDriverAgentOfTheController) {
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 2);
  AddPci(Display);
  EFI_HANDLE Agent = nullptr;
  EXPECT_EQ(FindManagingDriver(Display.Handle, &Agent), EFI_NOT_FOUND);
  Manage(Display);
  ASSERT_EQ(FindManagingDriver(Display.Handle, &Agent), EFI_SUCCESS);
  EXPECT_EQ(Agent, Driver.Binding.DriverBindingHandle);
}

// The choice survives while a handle with its path carries graphics output. Changing the address
// from 0x80010300 to 0x80010900 names an output that does not exist, and the variable is deleted.
TEST_F(GopOutputTest, StaleOrMalformedChoiceIsDeletedAndAPresentOneKept) {
  EFI_HANDLE Output = AddPath(Chosen);
  Firmware.Services().InstallProtocol(GraphicsOutputGuid, nullptr, Output);
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Chosen);
  ApplyGopOutputSelection();
  EXPECT_TRUE(Firmware.GetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID));
  Bytes Stale = Path({PciRootNode(0), PciNode(2, 0), AcpiAdrNode(0x80010900)});
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Stale);
  ApplyGopOutputSelection();
  EXPECT_FALSE(Firmware.GetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID));
  // A node that claims more bytes than the variable holds is never walked.
  Bytes Malformed = {2, 3, 0xFF, 0x7F, 0x7F, 0xFF, 4, 0};
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID, Malformed);
  // Counted here because the two earlier selections may have connected controllers; the malformed
  // path must add none.
  std::size_t ConnectionsBefore = Drivers.Connections.size();
  ApplyGopOutputSelection();
  EXPECT_FALSE(Firmware.GetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID));
  EXPECT_EQ(Drivers.Connections.size(), ConnectionsBefore);
}

// The first node's length bytes 0xFF and 0x7F give 0x7FFF, or 32767, in a variable of eight bytes.
// Such a path counts as no choice, so no takeover happens.
TEST_F(GopOutputTest, MalformedChoiceLeavesTheDriversStartAsItIs) {
  FakePciDevice Display(PCI_CLASS_DISPLAY, 0, 2);
  Manage(Display);
  Firmware.SetVariable(u"QorGopOutputDp", GOP_OUTPUT_DEVICE_VARIABLE_GUID,
                       {2, 3, 0xFF, 0x7F, 0x7F, 0xFF, 4, 0});
  EFI_DRIVER_BINDING_START Own = Driver.Binding.Start;
  ConnectGopOutput();
  EXPECT_EQ(Driver.Binding.Start, Own);
}

} // namespace
} // namespace hostdxe::testing
