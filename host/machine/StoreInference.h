// SPDX-License-Identifier: MIT
//
// A machine inferred from a copied variable store: the devices that the
// store's boot options and console variables name, so that the store can be
// booted on a machine that looks like the one it came from.
//
// Each Boot####, Driver#### and SysPrep#### option, and each instance of
// ConIn, ConOut and ErrOut, is read as outside input (every length bounded)
// and its device path walked node by node: PciRoot(0)/Pci(d,f) gives a PCI
// device whose class the next node implies (Sata: AHCI, NVMe, USB: xHCI,
// ATAPI: IDE, MAC: a network controller, AcpiAdr: a display), the storage
// node gives a drive on a port, HD() a GPT partition with its number, start,
// size and GUID, and the file path a loader on it. A short-form option
// (HD(...)/\file) gives a disk of its own on an added SATA controller. What
// the host cannot model (a vendor node, a bridge, a legacy BBS entry, an MBR
// partition, a second root bridge) is left out with a note naming the option
// that needed it. Conflicting claims on one device keep the first. An option
// the firmware made carries the device's serial number in an identity node
// after its path, and the device's name in its description
// ("UEFI: <name>, Partition <n>"); both go to the disk, so that the firmware
// recognises the same device again. Short-form options are placed after
// every other, so that a partition a full path puts on a disk stays there;
// an option naming a partition without a file gets the removable-media
// loader \EFI\BOOT\BOOTX64.EFI, which the firmware boots on it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::machine {

struct InferredPartition {
  std::uint32_t Number = 0;
  std::uint64_t Start = 0;
  std::uint64_t Size = 0;
  std::array<std::uint8_t, 16> Guid{}; // as stored in the HD node
  std::vector<std::string> Loaders;    // paths without the leading '\'
};

enum class InferredController { Ahci, Ide, Nvme, Usb };

struct InferredDisk {
  InferredController Controller = InferredController::Ahci;
  std::uint8_t PciDevice = 0;
  std::uint8_t PciFunction = 0;
  std::uint16_t Port = 0;
  std::array<std::uint8_t, 8> Eui64{}; // NVMe only
  std::vector<InferredPartition> Partitions;
  // From the identity node the firmware stores in the options it makes (the
  // serial number), and the device name in such an option's description.
  std::string Serial;
  std::string Model;
  std::vector<std::string> NeededBy; // "Boot0001 \"ubuntu\"", ...
};

struct InferredPci {
  std::uint8_t Device = 0;
  std::uint8_t Function = 0;
  std::uint8_t Class = 0, SubClass = 0, Interface = 0;
  std::string Why; // what the machine file says of it
};

struct InferredNic {
  std::uint8_t PciDevice = 0;
  std::uint8_t PciFunction = 0;
  std::array<std::uint8_t, 6> Mac{};
  bool PxeIpv4 = false, PxeIpv6 = false, HttpIpv4 = false, HttpIpv6 = false;
  std::vector<std::string> NeededBy;
};

struct InferredDisplay {
  std::uint8_t PciDevice = 0;
  std::uint8_t PciFunction = 0;
  std::vector<std::uint32_t> Outputs; // _ADR values, in the order first seen
};

struct InferredKeyboard {
  std::uint8_t PciDevice = 0;
  std::uint8_t PciFunction = 0;
  std::uint8_t Port = 0;
};

struct InferredMachine {
  std::vector<InferredPci> Pci; // in PCI order
  std::vector<InferredDisk> Disks;
  std::vector<InferredNic> Nics;
  std::vector<InferredDisplay> Displays;
  std::vector<InferredKeyboard> Keyboards;
  std::vector<std::string> Options; // every option read, "Boot0001 \"ubuntu\": <path>"
  std::vector<std::string> LeftOut; // "Boot0003 \"Windows\": a vendor-defined node (VenHw)"
  // The store holds a platform key: the machine it came from booted with
  // Secure Boot on.
  bool HasPlatformKey = false;
};

// Reads the variables of a store directory (the efivarfs layout: a file
// "Name-GUID" holding the attributes, then the data) without changing
// anything in it, so a read-only copy serves as well. Files that are not
// variables are skipped. Throws std::runtime_error when Directory cannot be
// listed.
std::vector<Variable> ReadStoreCopy(const std::filesystem::path &Directory);

// Infers the machine from the variables of a store. Never fails: what cannot
// be read or modelled is listed in LeftOut.
InferredMachine InferMachineFromStore(const std::vector<Variable> &Variables);

// The machine as a commented machine file (TOML) that hostdxe boot accepts.
// Source names the store in the file's header comment.
std::string MachineFileText(const InferredMachine &Machine, const std::string &Source);

} // namespace hostdxe::machine
