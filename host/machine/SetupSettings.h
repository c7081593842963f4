// SPDX-License-Identifier: MIT
//
// The platform's set-up variables as a new machine leaves the factory, and
// the switches of them that a machine file's [setup] table sets by name.
// The platform's set-up module owns these records; the drivers read the
// bytes at the offsets given here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/machine/MachineDescription.h"

namespace hostdxe::machine {

// The set-up variables a switch lives in.
enum class SetupRecord { Setup, SecureBootSetup, NewOptionPolicy };

// How a switch is written in the machine file: true/false (stored as 1/0),
// an integer of the switch's width, or one of named values (stored as their
// index in Names unless Values gives each one's byte).
enum class SwitchKind { Flag, Number, Named };

struct SetupSwitch {
  const char *Name;
  SetupRecord Record;
  std::size_t Offset;
  std::size_t Width; // bytes, little-endian
  SwitchKind Kind;
  std::vector<std::string> Names; // for Named
  std::string Meaning;            // for the documentation and messages
};

// Every switch the [setup] table knows.
const std::vector<SetupSwitch> &SetupSwitches();

// The factory record of each set-up variable: its name, GUID, attributes and
// bytes (Setup: 4381 bytes with every kind of boot device switched on and the
// option-ROM launch policy at its defaults).
VariableSetting FactoryRecord(SetupRecord Record);

// The shortest Setup that holds every switch the firmware reads: the end of
// the last of them (usb_devices, the byte at 3925), so 3926. A shorter one
// leaves switches unread, and the firmware then takes it as no Setup.
std::size_t ShortestSetupSize();

// Stores Value at the switch's offset, little-endian.
void SetSwitch(VariableSetting &Record, const SetupSwitch &Switch, std::uint64_t Value);

} // namespace hostdxe::machine
