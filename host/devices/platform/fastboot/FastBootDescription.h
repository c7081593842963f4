// SPDX-License-Identifier: MIT
//
// What a machine's fast-boot module is told by the machine file: each field
// names a choice of the platform's fast-boot policy.
#pragma once

#include <cstdint>

namespace hostdxe::platform {

// Which disk controllers the fast path connects (and whether the boot
// disk's serial number is checked and recorded).
enum class FastBootStorage : std::uint8_t {
  BootDisk = 0, // the remembered disk's controller; serial checked
  AllDisks = 1, // every IDE, SATA and RAID controller; serial checked
  None = 2,     // none here; no serial number check or record
};

// What the fast path does with USB.
enum class FastBootUsb : std::uint8_t {
  Off = 0,              // not connected; a legacy boot through USB is refused
  On = 1,               // USB host controllers connected
  OnThenDisconnect = 2, // connected, then disconnected again when the attempt ends
};

struct FastBootDescription {
  bool Enabled = true;
  bool Recording = true;
  bool CheckBootOrder = true;
  bool CheckDescriptionChecksum = true;
  FastBootStorage Storage = FastBootStorage::BootDisk;
  FastBootUsb Usb = FastBootUsb::Off;
  bool SkipBootFlowService = false;
  // On resume from hibernation fast boot runs only while ResumeFastBoots is
  // above 0, unless the hibernation rule is off.
  bool HibernationRule = true;
  std::uint32_t ResumeFastBoots = 0;
  bool ConnectVideoAlways = false;
  bool ConnectPs2Devices = false;
  bool InputConnections = false;
  bool SerialConsole = false;
  bool ConnectNvme = false;
  bool ConnectClass1Subclass9 = false;
  // A platform module that vetoes every fast boot.
  bool Veto = false;
  // Byte 47 of the legacy USB state record at power-on (the legacy USB
  // module's device state), which a fast path with USB saves and restores.
  std::uint8_t UsbDeviceState = 0;
};

} // namespace hostdxe::platform
