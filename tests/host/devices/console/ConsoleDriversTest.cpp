// SPDX-License-Identifier: MIT
//
// The video driver's outputs under the remaining paths a connection can
// give, the console splitter's device lists, and the text, graphics and key
// protocols on the devices it finds.
#include "tests/host/devices/console/ConsoleFixture.h"

namespace {

using namespace hostdxe::console;
using namespace hostdxe::console::testing;

using ConsoleDriversTest = ConsoleFixture;

// Drives the video driver and console splitter through the boot services and checks what appears
// on the handles and in the console variables. The fixture installs both drivers, and
// ConnectDisplay starts outputs and then connects the text consoles they produced, which is what
// fills the device lists. The tests look up the resulting protocols by GUID and call them as a
// UEFI application would. Disconnecting is part of what is tested: outputs and list variables must
// go away with their device.
TEST_F(ConsoleDriversTest, RemainingPathChoosesTheOutput) {
  const auto Second = AdrNode(SecondOutput);
  // A well-formed node for an address that the fixture's display does not list among its outputs.
  const auto Absent = AdrNode(0x80019900);
  // An empty node is not the same as no node: ConnectDisplay gets a non-null pointer and passes a
  // path with nothing added before its end, while a null pointer passes no path.
  const std::vector<std::uint8_t> End;
  struct Case {
    const char *What;
    const std::vector<std::uint8_t> *Node;
    EFI_STATUS Expected;
    std::vector<UINT32> Outputs;
  };
  const Case Cases[] = {
      {"no remaining path starts the default output", nullptr, EFI_SUCCESS, {FirstOutput}},
      {"an end node starts no output", &End, EFI_SUCCESS, {}},
      {"an AcpiAdr node starts that output", &Second, EFI_SUCCESS, {SecondOutput}},
      {"an output the display lacks is refused", &Absent, EFI_NOT_FOUND, {}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    EFI_STATUS Status = ConnectDisplay(Each.Node);
    // For a refusal any error status will do; the exact code in the table is not compared.
    if (Each.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Status, EFI_SUCCESS);
    } else {
      EXPECT_TRUE(EFI_ERROR(Status));
    }
    std::vector<DevicePathBytes> Expected;
    // The expected path of an output is the controller's own path with the output's address node
    // appended.
    for (UINT32 Adr : Each.Outputs) {
      Expected.push_back(AppendNode(Display.Path, AdrNode(Adr)));
    }
    EXPECT_EQ(OutputPaths(), Expected);
    // The cases share one display, so its outputs must be stopped here or the next case would find
    // them still running.
    BS->DisconnectController(Display.Handle, nullptr, nullptr);
    EXPECT_TRUE(OutputPaths().empty());
  }
}

TEST_F(ConsoleDriversTest, StartedDisplayTakesAFurtherOutputAndTheListsFollow) {
  ASSERT_EQ(ConnectDisplay(nullptr), EFI_SUCCESS);
  const auto Second = AdrNode(SecondOutput);
  // The controller is already started with its first output, so this connection must add the
  // second without replacing the first.
  ASSERT_EQ(ConnectDisplay(&Second), EFI_SUCCESS);
  ASSERT_EQ(OutputPaths().size(), 2u);

  DevicePathBytes FirstPath = AppendNode(Display.Path, AdrNode(FirstOutput));
  DevicePathBytes SecondPath = AppendNode(Display.Path, AdrNode(SecondOutput));
  UINT32 Attributes = 0;
  auto ConOutDev = Variable(u"ConOutDev", &Attributes);
  ASSERT_TRUE(ConOutDev);
  // Both paths sit in one variable as a multi-instance device path, and the comparison also fixes
  // their order: first output, then second.
  EXPECT_EQ(*ConOutDev, JoinInstances({FirstPath, SecondPath}));
  // The non-volatile bit is absent: the list describes the devices present now and is not kept
  // across a reset.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(Variable(u"ErrOutDev"), ConOutDev);
  // No keyboard has been connected, so the input list must not exist at all, not even as an empty
  // variable.
  EXPECT_FALSE(Variable(u"ConInDev"));

  // Stopping the display takes away the last text outputs, and both lists must then be deleted
  // rather than left with stale paths.
  BS->DisconnectController(Display.Handle, nullptr, nullptr);
  EXPECT_FALSE(Variable(u"ConOutDev"));
  EXPECT_FALSE(Variable(u"ErrOutDev"));
}

TEST_F(ConsoleDriversTest, KeyboardGoesIntoConInDevAndDeliversItsKeys) {
  KeyboardDescription Description;
  // One printable key and Escape, to cover both ways a key is reported: "y" arrives as a Unicode
  // character, Escape as a scan code.
  Description.Keys = u"y\x1B";
  Keyboard Keys{BS, Description};
  ASSERT_EQ(BS->ConnectController(Keys.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"ConInDev"), Keys.Path());
  EXPECT_FALSE(Variable(u"ConOutDev"));

  VOID *Interface = nullptr;
  ASSERT_EQ(BS->HandleProtocol(Keys.Handle(), const_cast<EFI_GUID *>(&TextInGuid), &Interface),
            EFI_SUCCESS);
  auto *Input = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Interface);
  // The event must be signalled while keys are waiting. It is checked before the first read, when
  // both are still queued.
  EXPECT_EQ(BS->CheckEvent(Input->WaitForKey), EFI_SUCCESS);
  EFI_INPUT_KEY Key{};
  ASSERT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
  ASSERT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_ESC);
  // The two queued keys are used up, so a third read reports that nothing is ready instead of
  // repeating the last key.
  EXPECT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_NOT_READY);
  EXPECT_EQ(BS->DisconnectController(Keys.Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Variable(u"ConInDev"));
}

TEST_F(ConsoleDriversTest, TextOutputIsTracedAndKeepsItsCursor) {
  hostdxe::Trace Log;
  // Recording has to be active before the text calls below, as their records are what the end of
  // the test compares.
  Log.Activate();
  ASSERT_EQ(ConnectDisplay(nullptr), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // The handle is found by its graphics protocol and then asked for text output: the driver puts
  // both on the same handle.
  EFI_HANDLE Output = Host.FindHandles(GopGuid).at(0);
  BS->HandleProtocol(Output, const_cast<EFI_GUID *>(&TextOutGuid), &Interface);
  auto *Text = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
  EXPECT_EQ(Text->EnableCursor(Text, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Text->OutputString(Text, const_cast<CHAR16 *>(u"Booting\r\nabc")), EFI_SUCCESS);
  // "Booting" fills row 0, the carriage return and line feed move to the start of row 1, and "abc"
  // leaves the column at 3.
  EXPECT_EQ(Text->Mode->CursorRow, 1);
  EXPECT_EQ(Text->Mode->CursorColumn, 3);
  EXPECT_FALSE(Text->Mode->CursorVisible);
  EXPECT_EQ(Text->ClearScreen(Text), EFI_SUCCESS);
  EXPECT_EQ(Text->Mode->CursorRow, 0);
  // Columns count from 0, so on an 80-column screen 79 is the last valid one.
  EXPECT_EQ(Text->SetCursorPosition(Text, 80, 0), EFI_UNSUPPORTED);
  // 80x50 needs 800 lines of the 16-pixel font; the 640x480 screen has 480.
  EXPECT_EQ(Text->SetMode(Text, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Text->SetMode(Text, 3), EFI_UNSUPPORTED);
  Log.Deactivate();

  std::vector<std::string> Ops;
  for (const hostdxe::TraceRecord &Record : Log.Records()) {
    if (Record.Kind == hostdxe::TraceKind::Console) {
      Ops.push_back(Record["op"].get<std::string>());
      if (Record["op"] == "output") {
        EXPECT_EQ(Record["text"], "Booting\r\nabc");
        EXPECT_EQ(Record["device"], "display 00:02.0 output 0x80010100");
      }
    }
  }
  // The exact list also proves that the refused cursor and mode calls add no console record.
  EXPECT_EQ(Ops, (std::vector<std::string>{"cursor-off", "output", "clear-screen"}));
}

TEST_F(ConsoleDriversTest, GraphicsModesAndVideoFillStayOnTheScreen) {
  ASSERT_EQ(ConnectDisplay(nullptr), EFI_SUCCESS);
  EFI_HANDLE Output = Host.FindHandles(GopGuid).at(0);
  VOID *Interface = nullptr;
  BS->HandleProtocol(Output, const_cast<EFI_GUID *>(&GopGuid), &Interface);
  auto *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface);
  ASSERT_EQ(Gop->Mode->MaxMode, 2u);
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  ASSERT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_SUCCESS);
  // QueryMode returns a buffer the caller owns, hence the FreePool below.
  EXPECT_EQ(Size, sizeof(*Info));
  EXPECT_EQ(Info->HorizontalResolution, 320u);
  EXPECT_EQ(Info->VerticalResolution, 200u);
  BS->FreePool(Info);
  // MaxMode is a count: with two modes the valid numbers are 0 and 1, and 2 is the first invalid
  // one.
  EXPECT_EQ(Gop->QueryMode(Gop, 2, &Size, &Info), EFI_INVALID_PARAMETER);

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL White{0xFF, 0xFF, 0xFF, 0};
  ASSERT_EQ(Gop->Blt(Gop, &White, EfiBltVideoFill, 0, 0, 0, 0, 640, 480, 0), EFI_SUCCESS);
  const GraphicsOutput *Screen = Video.OutputGraphics(Display.Handle, FirstOutput);
  ASSERT_NE(Screen, nullptr);
  // The bottom right pixel, reached only if the fill covers the full 640x480 area.
  EXPECT_EQ(Screen->Pixel(639, 479).Red, 0xFF);
  // The largest UINTN. A width of Huge - 5 at X = 10 wraps to 4 when added, which would pass a
  // plain check of X + Width against 640; the call must be refused all the same.
  const UINTN Huge = ~static_cast<UINTN>(0);
  struct Case {
    const char *What;
    UINTN X, Y, Width, Height;
  };
  const Case Refused[] = {{"one row too many", 0, 0, 640, 481},
                          {"origin past the edge", 641, 0, 1, 1},
                          {"a width that wraps the sum", 10, 0, Huge - 5, 1},
                          {"an empty rectangle", 0, 0, 0, 1}};
  for (const Case &Each : Refused) {
    SCOPED_TRACE(Each.What);
    EXPECT_EQ(
        Gop->Blt(Gop, &White, EfiBltVideoFill, 0, 0, Each.X, Each.Y, Each.Width, Each.Height, 0),
        EFI_INVALID_PARAMETER);
  }
  ASSERT_EQ(Gop->SetMode(Gop, 1), EFI_SUCCESS);
  EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, 320u);
  EXPECT_EQ(Gop->Mode->FrameBufferSize, 320u * 200u * 4u);
  // The fill had made this pixel white, so reading 0 shows that the mode change cleared the
  // screen. Screen was fetched before the change and is expected to follow it.
  EXPECT_EQ(Screen->Pixel(0, 0).Red, 0);
}

TEST_F(ConsoleDriversTest, OtherClassesAreLeftAlone) {
  // Same kind of fake device as the display, but with PCI class 0x02 (network) instead of 0x03
  // (display).
  FakePciDevice Nic{Host, 0x1F, 6, 0x02, 0x00, 0x00};
  BS->ConnectController(Nic.Handle, nullptr, nullptr, FALSE);
  // The fixture's display is never connected in this test, so any output found would have come
  // from the network device.
  EXPECT_TRUE(OutputPaths().empty());
}

} // namespace
