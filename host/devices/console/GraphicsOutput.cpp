// SPDX-License-Identifier: MIT
#include "host/devices/console/GraphicsOutput.h"

#include <new>
#include <stdexcept>

namespace hostdxe::console {

namespace {
// Serves the graphics output protocol from host memory. The static entry points recover their
// object through the shim, check arguments and turn exceptions into status codes, while Select and
// Transfer do the work. Select must run before any pixel is touched, because it sets the current
// mode, the frame buffer and the mode data that clients read; the constructor does this with mode
// 0.
constexpr UINTN PixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
} // namespace

GraphicsOutput::GraphicsOutput(EFI_BOOT_SERVICES *BootServices, std::span<const GraphicsMode> Modes)
    : Bs(BootServices) {
  if (Modes.empty()) {
    throw std::invalid_argument("a display needs at least one graphics mode");
  }
  for (const GraphicsMode &Mode : Modes) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
    Info.HorizontalResolution = Mode.Width;
    Info.VerticalResolution = Mode.Height;
    Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    // Rows have no padding, so a pixel's index is Y * Width + X.
    Info.PixelsPerScanLine = Mode.Width;
    Infos.push_back(Info);
  }
  ModeData.MaxMode = static_cast<UINT32>(Infos.size());
  // Clients see Current through this pointer, so Select updates their view by overwriting it. The
  // pointer into the object is also a reason why the object must not be copied.
  ModeData.Info = &Current;
  ModeData.SizeOfInfo = sizeof(Current);
  Shim.Protocol = {QueryMode, SetMode, Blt, &ModeData};
  Shim.Owner = this;
  Select(0);
}

// ModeNumber must be below Infos.size(); SetMode checks this before calling. Selecting the mode
// already in use also gives a cleared screen.
void GraphicsOutput::Select(UINT32 ModeNumber) {
  Current = Infos[ModeNumber];
  ModeData.Mode = ModeNumber;
  const std::size_t Pixels =
      static_cast<std::size_t>(Current.PixelsPerScanLine) * Current.VerticalResolution;
  // The new pages are mapped before the assignment releases the old ones, so the base address
  // changes and clients must read it again after a mode set. An 800 by 600 mode needs 480000
  // pixels, or 1920000 bytes.
  FrameBuffer = FrameBufferMemory(Pixels);
  ModeData.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(FrameBuffer.Pixels());
  ModeData.FrameBufferSize = Pixels * PixelSize;
}

// Throws std::out_of_range when the computed index lies past the end of the frame buffer.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL GraphicsOutput::Pixel(UINTN X, UINTN Y) const {
  const std::size_t Index = Y * Current.PixelsPerScanLine + X;
  if (Index >= FrameBuffer.PixelCount()) {
    throw std::out_of_range("pixel outside the frame buffer");
  }
  return FrameBuffer[Index];
}

GraphicsOutput *GraphicsOutput::Self(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  // The cast works because Protocol is the first member of ProtocolShim, so both have the same
  // address.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolShim *>(This)->Owner;
}

// Written so that no sum can wrap: a huge width or origin is refused, not
// folded back onto the screen.
bool GraphicsOutput::Fits(UINTN X, UINTN Y, UINTN Width, UINTN Height) const {
  // Each origin is compared first, so the subtraction after it cannot go below zero. On a screen
  // 800 wide, X = 700 accepts a width of 100 and refuses 101; X = 800 leaves room only for width
  // 0.
  return X <= Current.HorizontalResolution && Width <= Current.HorizontalResolution - X &&
         Y <= Current.VerticalResolution && Height <= Current.VerticalResolution - Y;
}

EFI_STATUS EFIAPI GraphicsOutput::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                            UINTN *SizeOfInfo,
                                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  GraphicsOutput *Output = Self(This);
  // An unknown mode is an invalid parameter here, while SetMode reports it as unsupported.
  if (Output == nullptr || SizeOfInfo == nullptr || Info == nullptr ||
      ModeNumber >= Output->Infos.size()) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  // The answer is a pool copy, so a caller may change or free it without touching Infos. The
  // output parameters are written only once the allocation has succeeded.
  EFI_STATUS Status = Output->Bs->AllocatePool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer) = Output->Infos[ModeNumber];
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutput::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  GraphicsOutput *Output = Self(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= Output->Infos.size()) {
    return EFI_UNSUPPORTED;
  }
  // No C++ exception may pass through the protocol's C interface, so a failed mapping becomes a
  // device error.
  try {
    Output->Select(ModeNumber);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutput::Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                      EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                                      UINTN SourceY, UINTN DestinationX, UINTN DestinationY,
                                      UINTN Width, UINTN Height, UINTN Delta) {
  GraphicsOutput *Output = Self(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Transfer can throw when its temporary copy cannot be allocated.
  try {
    return Output->Transfer(BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY,
                            Width, Height, Delta);
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
}

// Arguments are checked before the first pixel is written, so a refused call leaves both the
// screen and the buffer unchanged.
EFI_STATUS GraphicsOutput::Transfer(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                                    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                                    UINTN SourceY, UINTN DestinationX, UINTN DestinationY,
                                    UINTN Width, UINTN Height, UINTN Delta) {
  if (Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Operation != EfiBltVideoToVideo && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The row pitch of the caller's buffer, in pixels; 0 means Width.
  if (Delta != 0 && Delta % PixelSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Delta counts bytes and Pitch counts pixels: a Delta of 3200 gives a pitch of 800.
  const UINTN Pitch = Delta == 0 ? Width : Delta / PixelSize;
  // Rows closer together than Width would overlap in the buffer. A fill reads only the buffer's
  // first pixel, so its pitch does not matter.
  if (Pitch < Width && Operation != EfiBltVideoFill) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Line = Current.PixelsPerScanLine;
  // This does no bounds check of its own; each case must pass Fits for its screen rectangle before
  // using it.
  auto At = [&](UINTN X, UINTN Y) -> EFI_GRAPHICS_OUTPUT_BLT_PIXEL & {
    return FrameBuffer[Y * Line + X];
  };
  switch (Operation) {
  case EfiBltVideoFill:
    if (!Fits(DestinationX, DestinationY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Row = 0; Row < Height; Row++) {
      for (UINTN Column = 0; Column < Width; Column++) {
        At(DestinationX + Column, DestinationY + Row) = *Buffer;
      }
    }
    return EFI_SUCCESS;
  case EfiBltVideoToBltBuffer:
    if (!Fits(SourceX, SourceY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Row = 0; Row < Height; Row++) {
      for (UINTN Column = 0; Column < Width; Column++) {
        // Here the destination coordinates are positions in the caller's buffer. With a pitch of
        // 800 and destination (10, 2), the first pixel goes to index 2 * 800 + 10 = 1610.
        Buffer[(DestinationY + Row) * Pitch + DestinationX + Column] =
            At(SourceX + Column, SourceY + Row);
      }
    }
    return EFI_SUCCESS;
  case EfiBltBufferToVideo:
    if (!Fits(DestinationX, DestinationY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Row = 0; Row < Height; Row++) {
      for (UINTN Column = 0; Column < Width; Column++) {
        // The roles are reversed: the source coordinates select a rectangle in the buffer, using
        // the caller's pitch.
        At(DestinationX + Column, DestinationY + Row) =
            Buffer[(SourceY + Row) * Pitch + SourceX + Column];
      }
    }
    return EFI_SUCCESS;
  // After the range check at the top, the value left is EfiBltVideoToVideo. Both rectangles are on
  // the screen, so both are checked.
  default: {
    if (!Fits(SourceX, SourceY, Width, Height) ||
        !Fits(DestinationX, DestinationY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
    // Overlapping rectangles: copy through a temporary so no row is read
    // after it has been overwritten.
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Copy(Width * Height);
    for (UINTN Row = 0; Row < Height; Row++) {
      for (UINTN Column = 0; Column < Width; Column++) {
        Copy[Row * Width + Column] = At(SourceX + Column, SourceY + Row);
      }
    }
    for (UINTN Row = 0; Row < Height; Row++) {
      for (UINTN Column = 0; Column < Width; Column++) {
        At(DestinationX + Column, DestinationY + Row) = Copy[Row * Width + Column];
      }
    }
    return EFI_SUCCESS;
  }
  }
}

} // namespace hostdxe::console
