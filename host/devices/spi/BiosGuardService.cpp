// SPDX-License-Identifier: MIT
#include "host/devices/spi/BiosGuardService.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/core/Trace.h"
#include "uefi/Status.h"

namespace hostdxe::spi {

namespace {

// Runs a scripted flash update out of a memory area when a port is written. A caller finds area
// and port through the protocol, places header, script, data and certificate, then writes the
// port; the bus calls Trigger, which has Execute check sizes and certificate before it carries out
// commands on the chip, and then stores the verdict. Execute recomputes the certificate with
// BiosGuardCertificate, which package builders can call too.
constexpr EFI_GUID ServiceGuid = BIOS_GUARD_SERVICE_PROTOCOL_GUID;
constexpr std::size_t HeaderSize = 48, CertificateSize = 524, CommandSize = 16;
constexpr std::size_t CertificateOffsetFromEnd = BIOS_GUARD_CERTIFICATE_AREA_OFFSET_FROM_END;
constexpr char CertificateMagic[8] = {'B', 'G', 'C', 'E', 'R', 'T', '0', '1'};
constexpr std::uint32_t EraseCommand = 1, ProgramCommand = 2, EndCommand = 0;
constexpr std::uint32_t EraseBlock = 0x1000;

std::uint32_t Le32(const std::uint8_t *Bytes) {
  std::uint32_t Value = 0;
  std::memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

} // namespace

std::vector<std::uint8_t> BiosGuardCertificate(const std::vector<std::uint8_t> &Body) {
  // The magic takes bytes 0 to 7 and the hash bytes 8 to 39. The other 484 stay zero, and they
  // must be zero in a package too, because Execute compares all 524.
  std::vector<std::uint8_t> Certificate(CertificateSize, 0);
  std::memcpy(Certificate.data(), CertificateMagic, sizeof(CertificateMagic));
  SHA256(Body.data(), Body.size(), Certificate.data() + sizeof(CertificateMagic));
  return Certificate;
}

BiosGuardService::BiosGuardService(EFI_BOOT_SERVICES *BootServices, HardwareBus &Bus,
                                   FlashChip &Chip)
    : Bs(BootServices), Machine(Bus), Flash(Chip),
      Area(static_cast<std::size_t>(AreaSizeMiB) << 20, 0) {
  // Area gets its full size in the initialiser list and is not resized later, so this address
  // holds for the object's life.
  Record.AreaBase = reinterpret_cast<UINT64>(Area.data());
  Record.AreaSizeMiB = AreaSizeMiB;
  Record.TriggerPort = TriggerPort;
  Protocol.Area = &Record;
  // The port is claimed before the protocol appears, so whoever finds the protocol can trigger at
  // once. Reads give 0, and a write of any value starts a run.
  Machine.RegisterIoRange(TriggerPort, 1,
                          {[](std::uint64_t, AccessWidth) { return std::uint64_t{0}; },
                           [this](std::uint64_t, AccessWidth, std::uint64_t) { Trigger(); }});
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&ServiceGuid),
                                             EFI_NATIVE_INTERFACE, &Protocol))) {
    // The destructor does not run when the constructor throws, and the registered callback holds
    // this, so the port is released here.
    Machine.UnregisterIoRange(TriggerPort);
    throw std::runtime_error("BIOS Guard: the service could not be installed");
  }
}

BiosGuardService::~BiosGuardService() {
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&ServiceGuid), &Protocol);
  Machine.UnregisterIoRange(TriggerPort);
}

void BiosGuardService::Trigger() {
  Runs++;
  Last = Execute();
  const auto Verdict = static_cast<std::uint32_t>(Last);
  // The verdict replaces the first four bytes of the header and of the certificate. Both must hold
  // their original bytes again before the same package can pass a second run.
  std::memcpy(Area.data(), &Verdict, sizeof(Verdict));
  std::memcpy(Area.data() + Area.size() - CertificateOffsetFromEnd, &Verdict, sizeof(Verdict));
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", "bios guard package"}, {"verdict", Verdict}});
  }
}

BiosGuardVerdict BiosGuardService::Execute() {
  const std::size_t Room = Area.size() - CertificateOffsetFromEnd;
  // Kept in 64 bits so that two large 32-bit sizes cannot wrap the sum below. Room is 4 MiB less
  // 160 KiB, 4030464 bytes, so the body ends before the certificate begins.
  const std::uint64_t ScriptSize = Le32(Area.data() + 0x1C);
  const std::uint64_t DataSize = Le32(Area.data() + 0x20);
  if (HeaderSize + ScriptSize + DataSize > Room) {
    return BiosGuardVerdict::BadScript;
  }
  const std::uint8_t *Script = Area.data() + HeaderSize;
  const std::uint8_t *Data = Script + ScriptSize;
  const std::vector<std::uint8_t> Body(
      Area.cbegin(),
      Area.cbegin() + static_cast<std::ptrdiff_t>(HeaderSize + ScriptSize + DataSize));
  const std::vector<std::uint8_t> Expected = BiosGuardCertificate(Body);
  if (std::memcmp(Expected.data(), Area.data() + Room, CertificateSize) != 0) {
    return BiosGuardVerdict::BadCertificate;
  }
  // Fewer than 16 trailing bytes are not read as a command. Commands act as they are reached, so
  // when a later one is bad the earlier flash changes remain.
  for (std::uint64_t Offset = 0; Offset + CommandSize <= ScriptSize; Offset += CommandSize) {
    const std::uint32_t Command = Le32(Script + Offset);
    const std::uint32_t Address = Le32(Script + Offset + 4);
    const std::uint32_t From = Le32(Script + Offset + 8);
    const std::uint32_t Length = Le32(Script + Offset + 12);
    if (Command == EndCommand) {
      return BiosGuardVerdict::Done;
    }
    if (Command == EraseCommand) {
      // A Length of 0 passes and erases nothing.
      if (Address % EraseBlock != 0 || Length % EraseBlock != 0) {
        return BiosGuardVerdict::BadScript;
      }
      for (std::uint64_t Block = 0; Block < Length; Block += EraseBlock) {
        if (!Flash.GuardedErase(Address + Block, EraseBlock)) {
          return BiosGuardVerdict::FlashWriteFailed;
        }
      }
    } else if (Command == ProgramCommand) {
      if (static_cast<std::uint64_t>(From) + Length > DataSize ||
          static_cast<std::uint64_t>(Address) + Length > Flash.Size()) {
        return BiosGuardVerdict::BadScript;
      }
      // Page by page, as the chip takes it.
      for (std::uint64_t Done = 0; Done < Length;) {
        const std::uint64_t Target = Address + Done;
        // Ends each write at a page boundary. If a page is 256 bytes, 0x120 bytes for 0x10F0 go
        // out as 0x10, 0x100 and 0x10.
        const std::uint64_t Chunk = std::min<std::uint64_t>(
            Length - Done, FlashChip::PageSize - Target % FlashChip::PageSize);
        if (!Flash.GuardedProgram(Target, {Data + From + Done, Chunk})) {
          return BiosGuardVerdict::FlashWriteFailed;
        }
        Done += Chunk;
      }
    } else {
      return BiosGuardVerdict::BadScript;
    }
  }
  return BiosGuardVerdict::BadScript; // no end command
}

} // namespace hostdxe::spi
