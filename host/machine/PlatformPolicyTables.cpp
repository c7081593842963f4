// SPDX-License-Identifier: MIT
#include "host/machine/PlatformPolicyTables.h"

#include <optional>

#include "uefi/DevicePath.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// Statuses the trusted-device service may answer StartTrustedDevices with.
const std::vector<std::string> StartStatusNames = {"success", "already-started", "access-denied",
                                                   "device-error"};
// Reader.Choice gives an index into StartStatusNames that is used directly on this array, so both
// lists must keep the same length and order: "access-denied" is index 2 in each.
const EFI_STATUS StartStatuses[] = {EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_ACCESS_DENIED,
                                    EFI_DEVICE_ERROR};

void Append(std::vector<std::uint8_t> &Path, std::initializer_list<std::uint8_t> Bytes) {
  Path.insert(Path.end(), Bytes);
}

// The size of the path the bytes begin with (up to its end-of-path node),
// when every node lies inside them.
std::optional<std::size_t> WellFormedPathSize(const std::vector<std::uint8_t> &Bytes) {
  // Walks the nodes by their own lengths. The bytes 7F FF 04 00 are one end node of length 4,
  // giving a size of 4; empty input never enters the loop and gives nullopt.
  std::size_t Offset = 0;
  // A node header takes four bytes: type, subtype and a little-endian 16-bit length. Fewer bytes
  // than that cannot be read as a node.
  while (Offset + 4 <= Bytes.size()) {
    const std::size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // A length below 4 would not even cover the header, and a length of 0 would keep Offset in
    // place forever.
    if (Length < 4 || Offset + Length > Bytes.size()) {
      return std::nullopt;
    }
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE &&
        Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Length == 4 ? std::optional(Offset + 4) : std::nullopt;
    }
    Offset += Length;
  }
  // The bytes ran out before an end-of-path node was met.
  return std::nullopt;
}

} // namespace

// Without a [platform.graphics] table, Machine.Graphics stays as it was. With one, even an empty
// one, each missing key gets the default given here.
void ReadGraphicsPlatform(TableReader &Platform, const std::string &Source,
                          MachineDescription &Machine) {
  const toml::table *Table = Platform.SubTable("graphics");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "platform.graphics", Source);
  platform::GraphicsPlatformDescription Graphics;
  Graphics.Revision = Reader.Integer<std::uint32_t>("revision", 0, 0xFFFFFFFF).value_or(1);
  Graphics.MaximumDisplaySelection =
      Reader.Integer<std::uint32_t>("maximum_display_selection", 0, 0xFFFFFFFF).value_or(3);
  Graphics.CurrentDisplaySelection =
      Reader.Integer<std::uint32_t>("current_display_selection", 0, 0xFFFFFFFF).value_or(0);
  Graphics.InitService = Reader.Boolean("init_service").value_or(true);
  Graphics.GraphicsPresent = Reader.Boolean("graphics_present").value_or(true);
  Graphics.InitRequest = Reader.Boolean("init_request").value_or(false);
  Reader.Finish();
  Machine.Graphics = Graphics;
}

void ReadTrustedDevices(TableReader &Platform, const std::string &Source,
                        MachineDescription &Machine) {
  const toml::table *Table = Platform.SubTable("trusted_devices");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "platform.trusted_devices", Source);
  platform::TrustedDeviceDescription Trusted;
  Trusted.Mode = Reader.Integer<std::uint8_t>("mode", 0, 255).value_or(0);
  Trusted.Service = Reader.Boolean("service").value_or(true);
  Trusted.QueryConsoles = Reader.Boolean("query_consoles").value_or(true);
  // When the key is missing, StartStatus keeps the value TrustedDeviceDescription starts with.
  if (auto Status = Reader.Choice("start_status", StartStatusNames)) {
    Trusted.StartStatus = StartStatuses[*Status];
  }
  Trusted.HandleFilter = Reader.Boolean("handle_filter").value_or(false);
  if (auto Text = Reader.String("override_path")) {
    // The node goes along with the text so that a failure can be reported against this key.
    const toml::node *Node = Table->get("override_path");
    Trusted.OverridePath = HexData(Reader, "override_path", Node, *Text);
    auto Size = WellFormedPathSize(Trusted.OverridePath);
    if (!Size) {
      Reader.Fail("override_path", Node, "a device path in hexadecimal, ending with 7FFF0400");
    }
    // Bytes after the end node are dropped: 7FFF0400AA is stored as four bytes. Reading Size here
    // relies on Fail not returning.
    Trusted.OverridePath.resize(*Size);
  }
  Trusted.VirtualDevices = Reader.Integer<unsigned>("virtual_devices", 0, 16).value_or(0);
  Reader.Finish();
  Machine.TrustedDevices = std::move(Trusted);
}

// Builds the binary device path node by node, straight into Setting.Data. Each node states its own
// total length, so a changed payload needs a changed length byte. Attributes are not set here.
VariableSetting ChosenOutputVariable(const console::DisplayDescription &Display,
                                     std::uint32_t Adr) {
  VariableSetting Setting;
  Setting.Name = u"QorGopOutputDp";
  Setting.Guid = GOP_OUTPUT_DEVICE_VARIABLE_GUID;
  std::vector<std::uint8_t> &Path = Setting.Data;
  // The 12-byte ACPI node: hardware ID 0x0A0341D0 (PNP0A03, a PCI root bridge) with its low byte
  // first, then a 32-bit UID of 0.
  Append(Path, {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  // A PCI node stores the function before the device, the reverse of the written form: Pci(2,0)
  // ends in the bytes 0, 2.
  Append(Path, {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, Display.Function, Display.Device});
  // Adr is stored low byte first: 0x80010100 becomes 00 01 01 80. The casts are required because a
  // braced list refuses narrowing.
  Append(Path, {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0, static_cast<std::uint8_t>(Adr),
                static_cast<std::uint8_t>(Adr >> 8), static_cast<std::uint8_t>(Adr >> 16),
                static_cast<std::uint8_t>(Adr >> 24)});
  Append(Path, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Setting;
}

} // namespace hostdxe::machine
