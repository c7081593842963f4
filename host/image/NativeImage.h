// SPDX-License-Identifier: MIT
//
// A PE32+ driver image run natively by the host, as a DXE core runs one: its
// headers and sections mapped at an allocated base, its base relocations
// applied, each section given the protection its characteristics ask for,
// and its entry called with the UEFI calling convention. Only images the
// platform chose to run natively (the drivers it built) come here; every
// other image stays bytes that the host never executes.
//
// CheckNativeImage is the loader's whole set of checks on the bytes, so that
// a hostile or broken image is refused before anything is mapped: an image
// with imports (nothing could resolve them), without relocations, with
// sections that overlap, are misaligned or lie past the image or the file,
// with relocations outside the image or of a kind other than 64-bit
// absolute, or with an entry point outside its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/image/PeImage.h"
#include "uefi/Uefi.h"

namespace hostdxe {

using NativeImageEntry = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System);

struct NativeImageCheck {
  EFI_STATUS Status = EFI_SUCCESS; // EFI_LOAD_ERROR or EFI_UNSUPPORTED when refused
  std::string Error;               // what was wrong, and where

  explicit operator bool() const { return !EFI_ERROR(Status); }
};

// Checks an image the parser accepted (Image describes File) for native
// execution. Never reads outside File.
NativeImageCheck CheckNativeImage(const PeImageInfo &Image, std::span<const std::uint8_t> File);

// Where an image's pages come from: by default an anonymous mapping of the
// host's; for boots that run loaders, pages of the machine's memory, so the
// image's addresses are physical ones.
struct NativeImagePages {
  std::function<void *(std::size_t Bytes)> Take; // nullptr when there is no room
  std::function<void(void *Pages, std::size_t Bytes)> Give;
};

class NativeImage {
public:
  // Maps a checked image. Returns nullptr with the reason in Check when the
  // bytes are refused or the memory cannot be had.
  static std::unique_ptr<NativeImage> Load(const PeImageInfo &Image,
                                           std::span<const std::uint8_t> File,
                                           NativeImageCheck &Check, NativeImagePages Pages = {});
  ~NativeImage();
  NativeImage(const NativeImage &) = delete;
  NativeImage &operator=(const NativeImage &) = delete;

  void *Base() const { return Memory; }
  std::size_t Size() const { return Length; }
  // The base the image was linked for; Base() - PreferredBase() is the offset
  // a debugger adds to the image's symbols.
  std::uint64_t PreferredBase() const { return LinkedBase; }
  NativeImageEntry Entry() const { return EntryPoint; }

private:
  NativeImage(void *Mapping, std::size_t Bytes, std::uint64_t ImageBase, NativeImageEntry Start,
              NativeImagePages From)
      : Memory(Mapping), Length(Bytes), LinkedBase(ImageBase), EntryPoint(Start),
        Source(std::move(From)) {}

  void *Memory;
  std::size_t Length;
  std::uint64_t LinkedBase;
  NativeImageEntry EntryPoint;
  NativeImagePages Source;
};

} // namespace hostdxe
