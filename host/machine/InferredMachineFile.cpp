// SPDX-License-Identifier: MIT
//
// The inferred machine as a machine file: the devices in the file's own
// tables, each with a comment naming the options that needed it, and the
// options that were left out, with why, at the top.
#include <cstdio>
#include <sstream>

#include "host/machine/StoreInference.h"

namespace hostdxe::machine {
namespace {

// Renders an inferred machine as TOML text. MachineFileText builds the whole document in one
// string stream: a comment header, the name, an optional [firmware] table, then PCI devices,
// disks, network controllers, displays and keyboards. WriteDisk and NeededBy write to that same
// stream, while the small formatters return strings for it; text taken from the machine passes
// through Quoted before it stands as a TOML value. The order of writing matters, because in TOML a
// bare key belongs to the last table header above it.
std::string Quoted(const std::string &Text) {
  std::string Out = "\"";
  for (char Char : Text) {
    if (Char == '\\' || Char == '"') {
      Out += '\\';
    }
    if (static_cast<unsigned char>(Char) < 0x20 || Char == 0x7F) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04X", static_cast<unsigned char>(Char));
      Out += Escape;
      continue;
    }
    Out += Char;
  }
  return Out + "\"";
}

std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The first three fields of a GUID are stored little-endian, so their bytes print in reverse, and
// the last eight print as they lie. Bytes 61 DF E4 8B at the start give the text 8BE4DF61.
std::string GuidText(const std::array<std::uint8_t, 16> &Bytes) {
  char Text[40];
  std::snprintf(Text, sizeof Text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", Bytes[3],
                Bytes[2], Bytes[1], Bytes[0], Bytes[5], Bytes[4], Bytes[7], Bytes[6], Bytes[8],
                Bytes[9], Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
  return Text;
}

template <std::size_t N>
std::string Separated(const std::array<std::uint8_t, N> &Bytes, char Mark) {
  std::string Text;
  for (std::size_t Index = 0; Index < N; ++Index) {
    char Byte[4];
    std::snprintf(Byte, sizeof Byte, "%02X", Bytes[Index]);
    // The mark goes before each byte but the first, so none trails. Six bytes with ':' make 17
    // characters, the length MacFromText asks for when the file is read back.
    Text += (Index == 0 ? "" : std::string(1, Mark)) + Byte;
  }
  return Text;
}

const char *ControllerName(InferredController Kind) {
  switch (Kind) {
  case InferredController::Ahci:
    return "ahci";
  case InferredController::Ide:
    return "ide";
  case InferredController::Nvme:
    return "nvme";
  case InferredController::Usb:
    return "usb";
  }
  return "ahci";
}

void NeededBy(std::ostream &Out, const std::vector<std::string> &Options) {
  for (const std::string &Option : Options) {
    Out << "# needed by " << Option << '\n';
  }
}

// int() makes the function number print as a number even where its type is an 8-bit one, which a
// stream would print as a character.
void WriteDisk(std::ostream &Out, const InferredDisk &Disk) {
  NeededBy(Out, Disk.NeededBy);
  Out << "[[disk]]\ncontroller = " << Quoted(ControllerName(Disk.Controller)) << '\n'
      << "pci_device = " << Hex(Disk.PciDevice) << "\npci_function = " << int(Disk.PciFunction)
      << "\nport = " << Disk.Port << '\n';
  if (!Disk.Serial.empty()) {
    Out << "serial = " << Quoted(Disk.Serial) << '\n';
  }
  if (!Disk.Model.empty()) {
    Out << "model = " << Quoted(Disk.Model) << '\n';
  }
  if (Disk.Controller == InferredController::Nvme) {
    Out << "eui64 = " << Quoted(Separated(Disk.Eui64, '-')) << '\n';
  }
  // Partitions may come in any order, so the furthest end is a maximum, not the last one's end. A
  // partition at 0x800 of size 0x32000 ends at 0x32800, and blocks becomes 0x33000; ends of 2048
  // or less give the floor of 4096 blocks.
  std::uint64_t End = 0;
  for (const InferredPartition &Partition : Disk.Partitions) {
    End = std::max(End, Partition.Start + Partition.Size);
  }
  // Room for the backup GPT: a disk's true size is not in any device path.
  Out << "blocks = " << Hex(std::max<std::uint64_t>(End + 2048, 4096)) << '\n';
  // A second pass, after every key of the disk itself is out: once a [[disk.partition]] header
  // stands in the file, a bare key such as blocks would belong to the partition.
  for (const InferredPartition &Partition : Disk.Partitions) {
    Out << "\n[[disk.partition]]\nnumber = " << Partition.Number
        << "\nstart = " << Hex(Partition.Start) << "\nsize = " << Hex(Partition.Size)
        << "\nguid = " << Quoted(GuidText(Partition.Guid)) << "\nloaders = [";
    for (std::size_t Index = 0; Index < Partition.Loaders.size(); ++Index) {
      Out << (Index ? ", " : "") << Quoted(Partition.Loaders[Index]);
    }
    Out << "]\n";
  }
  Out << '\n';
}

} // namespace

std::string MachineFileText(const InferredMachine &Machine, const std::string &Source) {
  std::ostringstream Out;
  Out << "# A machine inferred by `hostdxe machine --from-store` from the variable store\n"
      << "# " << Source << ": the devices its boot options and console variables name.\n"
      << "# Edit it freely (take a disk out, add [setup] switches) before booting it with\n"
      << "#   hostdxe boot THIS.toml --nvram COPY --scratch\n"
      << "# The loaders are small stand-ins the host builds at the paths the options\n"
      << "# name.\n";
  if (Machine.HasPlatformKey) {
    Out << "# The store holds a PK: the machine it came from booted with Secure Boot on,\n"
        << "# checking its loaders against the store's own db and dbx. The stand-ins are\n"
        << "# signed by no one, so [firmware] below turns Secure Boot off (SecureBoot = 0)\n"
        << "# for the replay; with SecureBoot = 1 the replay enforces the store's keys,\n"
        << "# and refuses the stand-ins.\n";
  } else {
    Out << "# The store holds no PK: Secure Boot is off, as on the machine it came from.\n";
  }
  if (!Machine.LeftOut.empty()) {
    Out << "#\n# Left out, as the host cannot model what they name (hostdxe boot will\n"
        << "# find their devices gone):\n";
    for (const std::string &Line : Machine.LeftOut) {
      Out << "#   " << Line << '\n';
    }
  }
  // The name has to come before the first table header, or it would be read as a key of that
  // table. Quoted also doubles the backslashes a path in Source may hold.
  Out << "\nname = " << Quoted("inferred from " + Source) << "\n\n";
  // This is the table the header comment promises, so both places must test the same flag.
  // ReadFirmware turns the 0 into a SecureBoot variable set at the start of each boot.
  if (Machine.HasPlatformKey) {
    Out << "[firmware]\nSecureBoot = 0\n\n";
  }
  for (const InferredPci &Pci : Machine.Pci) {
    Out << "# " << Pci.Why << "\n[[pci]]\ndevice = " << Hex(Pci.Device)
        << "\nfunction = " << int(Pci.Function) << "\nclass = " << Hex(Pci.Class)
        << "\nsubclass = " << Hex(Pci.SubClass) << "\ninterface = " << Hex(Pci.Interface) << "\n\n";
  }
  // A disk without partitions is left out whole, its "needed by" lines included.
  for (const InferredDisk &Disk : Machine.Disks) {
    if (!Disk.Partitions.empty()) {
      WriteDisk(Out, Disk);
    }
  }
  // The four boot switches are written even when false, because ReadNics takes a missing one as
  // true.
  for (const InferredNic &Nic : Machine.Nics) {
    NeededBy(Out, Nic.NeededBy);
    Out << "[[nic]]\npci_device = " << Hex(Nic.PciDevice)
        << "\npci_function = " << int(Nic.PciFunction)
        << "\nmac = " << Quoted(Separated(Nic.Mac, ':'))
        << "\npxe_ipv4 = " << (Nic.PxeIpv4 ? "true" : "false")
        << "\npxe_ipv6 = " << (Nic.PxeIpv6 ? "true" : "false")
        << "\nhttp_ipv4 = " << (Nic.HttpIpv4 ? "true" : "false")
        << "\nhttp_ipv6 = " << (Nic.HttpIpv6 ? "true" : "false") << "\n\n";
  }
  // A display without outputs still gets "outputs = []": ReadDisplays reads that as no outputs,
  // whereas a missing key would bring back the default ones.
  for (const InferredDisplay &Display : Machine.Displays) {
    Out << "# named by the console variables\n[[display]]\npci_device = " << Hex(Display.PciDevice)
        << "\npci_function = " << int(Display.PciFunction) << "\noutputs = [";
    for (std::size_t Index = 0; Index < Display.Outputs.size(); ++Index) {
      Out << (Index ? ", " : "") << Hex(Display.Outputs[Index]);
    }
    Out << "]\n\n";
  }
  for (const InferredKeyboard &Keyboard : Machine.Keyboards) {
    Out << "# named by ConIn\n[[keyboard]]\npci_device = " << Hex(Keyboard.PciDevice)
        << "\npci_function = " << int(Keyboard.PciFunction) << "\nport = " << int(Keyboard.Port)
        << "\n\n";
  }
  return Out.str();
}

} // namespace hostdxe::machine
