// SPDX-License-Identifier: MIT
//
// A picture of what a display shows: the frame buffer of its current mode
// written as a PNG file (libpng), each pixel's red, green and blue, the
// reserved byte of the frame buffer's pixels left out. The file is written
// whole or not at all.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "host/devices/console/GraphicsOutput.h"

namespace hostdxe::console {

class ScreenshotError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws ScreenshotError naming File when it cannot be written.
void WriteScreenshot(const GraphicsOutput &Display, const std::filesystem::path &File);

} // namespace hostdxe::console
