// SPDX-License-Identifier: MIT
//
// EFI_LOAD_FILE_PROTOCOL of a network boot child: it hands out the image
// the machine's boot server would send, with the usual size protocol (a
// missing or short buffer gets EFI_BUFFER_TOO_SMALL and the size needed),
// or EFI_NOT_FOUND when no server answers. Every request goes into the
// boot's trace as a note.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/Protocol/LoadFile.h"
#include "uefi/Status.h"

namespace hostdxe::net {

class NetworkBootFile {
public:
  NetworkBootFile(std::string Kind, std::shared_ptr<const std::vector<std::uint8_t>> Image);
  NetworkBootFile(const NetworkBootFile &) = delete;
  NetworkBootFile &operator=(const NetworkBootFile &) = delete;

  EFI_LOAD_FILE_PROTOCOL *Protocol() { return &Shim.Protocol; }

private:
  struct ProtocolShim {
    EFI_LOAD_FILE_PROTOCOL Protocol;
    NetworkBootFile *Owner;
  };
  EFI_STATUS Load(UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This,
                                    EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                    UINTN *BufferSize, VOID *Buffer);

  std::string BootKind;
  std::shared_ptr<const std::vector<std::uint8_t>> Image;
  ProtocolShim Shim{};
};

} // namespace hostdxe::net
