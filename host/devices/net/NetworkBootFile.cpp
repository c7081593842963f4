// SPDX-License-Identifier: MIT
#include "host/devices/net/NetworkBootFile.h"

#include <cstring>

#include "host/core/Trace.h"

namespace hostdxe::net {

// Serves one boot image through a C-style protocol table whose function finds its C++ object
// again. The constructor stores the object's address beside the table, LoadFile casts the table
// pointer back to that pair, and Load does the work. The image is shared and never modified.
NetworkBootFile::NetworkBootFile(std::string Kind,
                                 std::shared_ptr<const std::vector<std::uint8_t>> BootImage)
    : BootKind(std::move(Kind)), Image(std::move(BootImage)) {
  Shim.Protocol = {LoadFile};
  Shim.Owner = this;
}

EFI_STATUS NetworkBootFile::Load(UINTN *BufferSize, VOID *Buffer) {
  // A null image and an empty one both count as no server answering.
  const bool Served = Image != nullptr && !Image->empty();
  if (Trace *Log = Trace::Active()) {
    // Recorded before the size check, so a caller that first asks for the size and then loads
    // leaves two notes.
    Log->Record(TraceKind::Note,
                {{"what", "network boot request"}, {"via", BootKind}, {"served", Served}});
  }
  if (!Served) {
    return EFI_NOT_FOUND;
  }
  if (Buffer == nullptr || *BufferSize < Image->size()) {
    *BufferSize = Image->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Image->data(), Image->size());
  *BufferSize = Image->size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NetworkBootFile::LoadFile(EFI_LOAD_FILE_PROTOCOL *This,
                                            EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN,
                                            UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr || FilePath == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    // Valid because Protocol is the first member of ProtocolShim.
    return reinterpret_cast<ProtocolShim *>(This)->Owner->Load(BufferSize, Buffer);
  } catch (...) {
    // No C++ exception may cross into the firmware caller.
    return EFI_DEVICE_ERROR;
  }
}

} // namespace hostdxe::net
