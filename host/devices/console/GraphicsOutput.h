// SPDX-License-Identifier: MIT
//
// EFI_GRAPHICS_OUTPUT_PROTOCOL on one video output: the display's modes
// (32-bit BGRX pixels), a frame buffer in host memory that SetMode clears,
// and Blt with all four operations, every rectangle checked against the
// screen before a pixel moves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/devices/console/ConsoleDescription.h"
#include "host/devices/console/FrameBufferMemory.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class GraphicsOutput {
public:
  // Starts in mode 0. Modes must not be empty. QueryMode's answers are
  // pool buffers from BootServices that the caller frees.
  GraphicsOutput(EFI_BOOT_SERVICES *BootServices, std::span<const GraphicsMode> Modes);
  GraphicsOutput(const GraphicsOutput &) = delete;
  GraphicsOutput &operator=(const GraphicsOutput &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &Shim.Protocol; }
  // The pixel at (X, Y) of the current mode.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(UINTN X, UINTN Y) const;
  // The current mode and its frame buffer, PixelsPerScanLine pixels a row,
  // for the host's own drawing (the text console) and pictures of the
  // screen; the frame buffer moves with every mode set.
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &CurrentMode() const { return Current; }
  std::span<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> FrameBufferPixels() const {
    return {FrameBuffer.Pixels(), FrameBuffer.PixelCount()};
  }

private:
  struct ProtocolShim {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
    GraphicsOutput *Owner;
  };
  static GraphicsOutput *Self(EFI_GRAPHICS_OUTPUT_PROTOCOL *This);
  void Select(UINT32 ModeNumber);
  bool Fits(UINTN X, UINTN Y, UINTN Width, UINTN Height) const;
  EFI_STATUS Transfer(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                      UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                      UINTN Delta);

  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                     UINTN *SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                               UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                               UINTN Height, UINTN Delta);

  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Infos;
  EFI_BOOT_SERVICES *Bs;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Current{};
  FrameBufferMemory FrameBuffer;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE ModeData{};
  ProtocolShim Shim{};
};

} // namespace hostdxe::console
