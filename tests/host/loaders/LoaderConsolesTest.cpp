// SPDX-License-Identifier: MIT
//
// What a person sees of a loader: the keys a script types reach its menu,
// each key once over the run, and the picture taken as the boot ends shows
// the text it wrote.
#include "tests/host/loaders/LoaderMachine.h"
#include "tests/support/TemporaryDirectory.h"

#include <png.h>

#include "host/devices/console/KeyScript.h"
#include "host/run/BootFiles.h"

namespace hostdxe::loaders {
namespace {

using LoaderConsoles = LoaderBootTest;

// The keys of the key script each boot read, by name.
std::map<unsigned, std::vector<std::string>> ScriptKeysRead(const RunResult &Result) {
  std::map<unsigned, std::vector<std::string>> Read;
  for (const TraceRecord &Record : Result.Events.Find(TraceKind::Console)) {
    if (Record["op"] == "key" && Record["script_key"].is_number()) {
      Read[Record.Boot].push_back(Record["key"].get<std::string>());
    }
  }
  return Read;
}

TEST_F(LoaderConsoles, KeysABootReadAreNotTypedAgainInTheNextBoot) {
  auto Machine = std::make_shared<machine::MachineDescription>(MachineWithLoader("TypesBack"));
  RunnerOptions Run = Options(*Machine, 3);
  Run.Machine = machine::SimulatedMachineFactory(Machine);
  machine::TypeAcrossBoots(Machine, console::ParseKeyScript("r, wait 1s, Enter"), Run);
  const RunResult Result = RunBoots(Run);

  ASSERT_GE(Result.Boots.size(), 2u);
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::ColdReset) << Result.Boots[0].Detail;
  const auto Read = ScriptKeysRead(Result);
  EXPECT_EQ(Read.at(1), std::vector<std::string>{"r"});
  EXPECT_EQ(Read.at(2), std::vector<std::string>{"Enter"});
  EXPECT_NE(ConsoleText(Result).find("key: r"), std::string::npos);
  // The boot the loader returned in went on to the other options.
  EXPECT_NE(Result.Boots[1].Outcome, BootOutcome::ColdReset);
}

struct Picture {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<png_byte> Rgb;
};

Picture ReadPng(const std::filesystem::path &File) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&Image, File.c_str()) == 0) {
    throw std::runtime_error(File.string() + ": " + Image.message);
  }
  Image.format = PNG_FORMAT_RGB;
  Picture Read{Image.width, Image.height, std::vector<png_byte>(PNG_IMAGE_SIZE(Image))};
  if (png_image_finish_read(&Image, nullptr, Read.Rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error(File.string() + ": " + Image.message);
  }
  return Read;
}

TEST_F(LoaderConsoles, TheScreenshotShowsTheTextTheLoaderWrote) {
  RunnerOptions Run = Options(MachineWithLoader("PrintsAndReturns"));
  // Not in the store's directory: a boot that runs loaders may not write there.
  testing::TemporaryDirectory Shots;
  const std::filesystem::path Shot = Shots.Path() / "screen.png";
  Run.Machine = machine::SimulatedMachineFactory(
      std::make_shared<machine::MachineDescription>(MachineWithLoader("PrintsAndReturns")), {Shot});
  const RunResult Result = RunBoots(Run);
  const Picture Screen = ReadPng(FileOfBoot(Shot, 1));

  // The default machine's display starts in 1920x1080; the 80x25 text
  // area of the 8x16 font is centred, so its first row is 340 to 355.
  ASSERT_EQ(Screen.Width, 1920u);
  ASSERT_EQ(Screen.Height, 1080u);
  std::size_t LitInFirstRow = 0;
  std::size_t LitElsewhere = 0;
  for (std::uint32_t Y = 0; Y < Screen.Height; ++Y) {
    for (std::uint32_t X = 0; X < Screen.Width; ++X) {
      const png_byte *Pixel = &Screen.Rgb[(std::size_t{Y} * Screen.Width + X) * 3];
      const bool Lit = Pixel[0] != 0 || Pixel[1] != 0 || Pixel[2] != 0;
      (Y >= 340 && Y < 356 && X >= 640 ? LitInFirstRow : LitElsewhere) += Lit ? 1 : 0;
    }
  }
  EXPECT_GT(LitInFirstRow, 100u);
  EXPECT_EQ(LitElsewhere, 0u);
  bool Noted = false;
  for (const TraceRecord &Note : Result.Events.Find(TraceKind::Note)) {
    Noted |= Note["what"] == "screenshot" && Note["file"] == FileOfBoot(Shot, 1).string();
  }
  EXPECT_TRUE(Noted);
}

} // namespace
} // namespace hostdxe::loaders
