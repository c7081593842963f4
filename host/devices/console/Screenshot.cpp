// SPDX-License-Identifier: MIT
#include "host/devices/console/Screenshot.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <png.h>

namespace hostdxe::console {

// Writes the display's current picture as a PNG file. It checks that the frame buffer covers the
// mode, copies the pixels into tightly packed RGB rows, lets libpng write those to a partial file
// and renames that to the target.
void WriteScreenshot(const GraphicsOutput &Display, const std::filesystem::path &File) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Mode = Display.CurrentMode();
  const std::span<const EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels = Display.FrameBufferPixels();
  const std::size_t Width = Mode.HorizontalResolution;
  const std::size_t Height = Mode.VerticalResolution;
  const std::size_t Pitch = Mode.PixelsPerScanLine;
  // Keeps the copy loop inside the frame buffer and the width from reaching into the next row.
  if (Width == 0 || Height == 0 || Pitch < Width || Pixels.size() < Pitch * Height) {
    throw ScreenshotError(File.string() + ": the display's frame buffer does not hold its mode");
  }
  std::vector<png_byte> Rgb(Width * Height * 3);
  for (std::size_t Y = 0; Y < Height; ++Y) {
    for (std::size_t X = 0; X < Width; ++X) {
      // Rows are Pitch pixels apart in the frame buffer but Width apart in the copy: with a width
      // of 800 and a pitch of 1024, the first pixel of row 1 is read at 1024 and written at byte
      // 2400.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &Pixel = Pixels[Y * Pitch + X];
      png_byte *Out = &Rgb[(Y * Width + X) * 3];
      Out[0] = Pixel.Red;
      Out[1] = Pixel.Green;
      Out[2] = Pixel.Blue;
    }
  }
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = static_cast<png_uint_32>(Width);
  Image.height = static_cast<png_uint_32>(Height);
  Image.format = PNG_FORMAT_RGB;
  // Written beside the target and renamed, so that a reader never sees half
  // a picture.
  std::filesystem::path Partial = File;
  Partial += ".partial";
  const int Written = png_image_write_to_file(&Image, Partial.c_str(), 0, Rgb.data(),
                                              static_cast<png_int_32>(Width * 3), nullptr);
  const std::string Problem = Image.message;
  png_image_free(&Image);
  std::error_code Error;
  if (Written == 0) {
    // The overload with an error code does not throw, so the caller gets the ScreenshotError with
    // libpng's message.
    std::filesystem::remove(Partial, Error);
    throw ScreenshotError(File.string() + ": cannot be written: " + Problem);
  }
  std::filesystem::rename(Partial, File, Error);
  if (Error) {
    std::filesystem::remove(Partial, Error);
    throw ScreenshotError(File.string() + ": cannot be written: " + Error.message());
  }
}

} // namespace hostdxe::console
