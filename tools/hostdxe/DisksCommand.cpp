// SPDX-License-Identifier: MIT
//
// hostdxe disks [MACHINE.toml] --out DIR
//
// Writes each disk of a simulated machine (the built-in default machine
// without a file) as a raw image file in DIR, byte for byte as the boot
// reads it: GPT or MBR, partitions and FAT file systems. The files open with
// sgdisk -p, mdir -i FILE@@OFFSET, fdisk -l, or losetup -P. They are named
// by controller, PCI location and port, for example
// ahci-00.17.0-port0.img; a drive without a medium is left out. One line
// per file is printed.
//
// Exit codes: 0 written; 1 DIR or a file cannot be written; 2 a bad command
// line; 3 a bad machine file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/machine/DefaultMachine.h"
#include "host/machine/MachineFile.h"
#include "tools/hostdxe/Commands.h"

namespace hostdxe::tool {

namespace {

constexpr std::uint64_t ChunkBlocks = 2048;

struct DisksOptions {
  std::string MachineFile;
  std::string Out;
};

const char *KindName(storage::ControllerKind Kind) {
  switch (Kind) {
  case storage::ControllerKind::Ahci:
    return "ahci";
  case storage::ControllerKind::Ide:
    return "ide";
  case storage::ControllerKind::Nvme:
    return "nvme";
  case storage::ControllerKind::Xhci:
    return "usb";
  case storage::ControllerKind::Raid:
    return "raid";
  }
  return "disk";
}

std::string FileName(const storage::StorageControllerDescription &Controller,
                     const storage::AttachedDrive &Drive) {
  char Name[64];
  std::snprintf(Name, sizeof Name, "%s-%02X.%02X.%X-port%u.img", KindName(Controller.Kind),
                Controller.Location.Bus, Controller.Location.Device, Controller.Location.Function,
                Drive.Port);
  return Name;
}

void WriteDisk(const storage::BlockDevice &Disk, const std::filesystem::path &File) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> Buffer;
  for (std::uint64_t Lba = 0; Out && Lba < Disk.BlockCount(); Lba += ChunkBlocks) {
    const std::uint64_t Blocks = std::min(ChunkBlocks, Disk.BlockCount() - Lba);
    Buffer.resize(Blocks * Disk.BlockSize());
    Disk.Read(Lba, Buffer);
    Out.write(reinterpret_cast<const char *>(Buffer.data()),
              static_cast<std::streamsize>(Buffer.size()));
  }
  if (!Out.flush()) {
    std::cerr << "hostdxe disks: " << File.string() << ": cannot write the disk image\n";
    ExitWith(ExitFailure);
  }
}

void RunDisks(const DisksOptions &Options) {
  machine::MachineDescription Machine;
  try {
    Machine = Options.MachineFile.empty() ? machine::DefaultMachine()
                                          : machine::LoadMachineFile(Options.MachineFile);
  } catch (const machine::MachineFileError &Error) {
    std::cerr << "hostdxe disks: " << Error.what() << '\n';
    ExitWith(ExitBadInput);
  }
  std::error_code Error;
  std::filesystem::create_directories(Options.Out, Error);
  if (Error || !std::filesystem::is_directory(Options.Out)) {
    std::cerr << "hostdxe disks: " << Options.Out << ": cannot create the directory\n";
    ExitWith(ExitFailure);
  }
  for (const storage::StorageControllerDescription &Controller : Machine.StorageControllers) {
    for (const storage::AttachedDrive &Drive : Controller.Drives) {
      if (!Drive.Disk) {
        continue;
      }
      const std::filesystem::path File =
          std::filesystem::path(Options.Out) / FileName(Controller, Drive);
      WriteDisk(*Drive.Disk, File);
      std::cout << File.string() << "  " << Drive.Disk->SizeInBytes() << " bytes  " << Drive.Model
                << (Drive.Serial.empty() ? "" : " " + Drive.Serial) << '\n';
    }
  }
}

} // namespace

void AddDisksCommand(CLI::App &App) {
  auto Options = std::make_shared<DisksOptions>();
  CLI::App *Command =
      App.add_subcommand("disks", "Write the disks of a simulated machine as raw image files");
  Command->add_option("machine", Options->MachineFile, "Machine file (TOML); default: built-in");
  Command->add_option("--out", Options->Out, "the directory for the image files")->required();
  Command->footer("Exit codes: 0 written, 1 cannot write, 2 usage error, 3 bad machine file.");
  Command->callback([Options] { RunDisks(*Options); });
}

} // namespace hostdxe::tool
