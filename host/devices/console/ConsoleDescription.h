// SPDX-License-Identifier: MIT
//
// What a machine's consoles are made of: display controllers (by PCI
// location) with their graphics modes and video outputs, and keyboards with
// the keys they will deliver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/devices/console/KeyScript.h"

namespace hostdxe::console {

struct GraphicsMode {
  std::uint32_t Width = 1024;
  std::uint32_t Height = 768;
};

struct DisplayDescription {
  std::uint32_t Segment = 0;
  std::uint8_t Bus = 0;
  std::uint8_t Device = 0;
  std::uint8_t Function = 0;
  std::vector<GraphicsMode> Modes{{1024, 768}, {800, 600}};
  // The _ADR values of the outputs; the first one is the default output
  // that a connection without a remaining path starts.
  std::vector<std::uint32_t> Outputs{0x80010100};
};

// A keyboard behind a USB root port of the host controller at the PCI
// location; Keys are delivered one by one from ReadKeyStroke at every boot,
// then the keys of Script (KeyScript.h) that earlier boots left unread.
struct KeyboardDescription {
  std::uint32_t RootUid = 0;
  std::uint8_t Device = 0x14;
  std::uint8_t Function = 0;
  std::uint8_t Port = 4;
  std::u16string Keys;
  std::vector<ScriptedKey> Script;
};

} // namespace hostdxe::console
