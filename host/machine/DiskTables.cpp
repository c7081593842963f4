// SPDX-License-Identifier: MIT
#include "host/machine/DiskTables.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "host/core/GuidText.h"
#include "host/core/InputFile.h"
#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/LoaderPaths.h"
#include "host/machine/PciPlacement.h"

namespace hostdxe::machine {

namespace {

constexpr const char *ControllerNames[] = {"ahci", "ide", "nvme", "usb", "raid"};
constexpr storage::ControllerKind Kinds[] = {
    storage::ControllerKind::Ahci, storage::ControllerKind::Ide, storage::ControllerKind::Nvme,
    storage::ControllerKind::Xhci, storage::ControllerKind::Raid};

// The class a disk controller of each kind has, in the order of
// ControllerNames.
constexpr PciClass ControllerClasses[] = {{0x01, 0x06, -1, "an AHCI controller"},
                                          {0x01, 0x01, -1, "an IDE controller"},
                                          {0x01, 0x08, -1, "an NVMe controller"},
                                          XhciClass,
                                          {0x01, 0x04, -1, "a RAID controller"}};

// The machine as disk GUIDs are derived from it: the machine file's name, so
// that a machine keeps its GUIDs wherever its file lives.
std::string MachineIdentity(const std::string &Source) {
  return std::filesystem::path(Source).filename().string();
}

// A GUID (RFC 4122 version 4 form) derived from Text: FNV-1a, twice over,
// the same on every run and every host.
storage::GuidBytes DerivedGuid(const std::string &Text) {
  storage::GuidBytes Out{};
  for (std::size_t Half = 0; Half < 2; Half++) {
    std::uint64_t Hash = 0xCBF29CE484222325ULL ^ (Half * 0x9E3779B97F4A7C15ULL);
    for (unsigned char Character : Text) {
      Hash = (Hash ^ Character) * 0x100000001B3ULL;
    }
    for (std::size_t Index = 0; Index < 8; Index++) {
      Out[Half * 8 + Index] = static_cast<std::uint8_t>(Hash >> (8 * Index));
    }
  }
  Out[7] = static_cast<std::uint8_t>((Out[7] & 0x0F) | 0x40); // version 4 (Data3, little-endian)
  Out[8] = static_cast<std::uint8_t>((Out[8] & 0x3F) | 0x80); // variant 1
  return Out;
}

// The GUIDs of a machine's disks and partitions: those the file gives
// (disk_guid, partition_guid, a partition's guid), and those taken so far,
// given or derived. A derived GUID keeps clear of both, so that only two
// GUIDs the file gives can clash.
struct MachineGuids {
  std::set<std::string> Given;
  std::set<std::string> Used;
};

std::string GuidKey(const storage::GuidBytes &Guid) {
  return std::string(Guid.begin(), Guid.end());
}

// The well-formed GUIDs the [[disk]] tables give (a malformed one fails
// when its table is read).
std::set<std::string> GivenGuids(const std::vector<const toml::table *> &Disks) {
  std::set<std::string> Given;
  auto Add = [&Given](const toml::table &Table, std::string_view Key) {
    std::optional<std::string> Text = Table[Key].value<std::string>();
    if (Text && ParseGuid(*Text)) {
      Given.insert(GuidKey(storage::GuidFromText(*Text)));
    }
  };
  for (const toml::table *Disk : Disks) {
    Add(*Disk, "disk_guid");
    Add(*Disk, "partition_guid");
    if (const toml::array *Partitions = (*Disk)["partition"].as_array()) {
      for (const toml::node &Partition : *Partitions) {
        if (const toml::table *Entry = Partition.as_table()) {
          Add(*Entry, "guid");
        }
      }
    }
  }
  return Given;
}

// The disk_guid or partition_guid key, or a GUID derived from the disk's place.
storage::GuidBytes DiskGuid(TableReader &Reader, const toml::table &Table, std::string_view Key,
                            const std::string &Place, MachineGuids &Guids) {
  std::optional<std::string> Text = Reader.String(Key);
  storage::GuidBytes Guid;
  if (Text) {
    if (!ParseGuid(*Text)) {
      Reader.Fail(Key, Table.get(Key), "a GUID in the 8-4-4-4-12 form");
    }
    Guid = storage::GuidFromText(*Text);
  } else {
    std::string Seed = Place + ", " + std::string(Key);
    Guid = DerivedGuid(Seed);
    while (Guids.Given.contains(GuidKey(Guid)) || Guids.Used.contains(GuidKey(Guid))) {
      Seed += "'";
      Guid = DerivedGuid(Seed);
    }
  }
  if (!Guids.Used.insert(GuidKey(Guid)).second) {
    Reader.Fail(Key, Table.get(Key), "a GUID no other disk or partition of the machine has");
  }
  return Guid;
}

// A path of a file on the EFI system partition: names separated by
// backslashes (a leading one is allowed), none empty, no control characters.
bool IsLoaderPath(std::string_view Path) {
  if (Path.starts_with('\\')) {
    Path.remove_prefix(1);
  }
  if (Path.empty() || Path.ends_with('\\') || Path.find("\\\\") != std::string_view::npos) {
    return false;
  }
  return std::none_of(Path.begin(), Path.end(), [](char Character) {
    return static_cast<unsigned char>(Character) < 0x20 || Character == '/';
  });
}

// The loader files of an esp_loaders or loaders key, each an OS loader
// image named after its path. No two may name the same file, and none may
// be another's folder.
std::vector<storage::FatFile> ReadLoaders(TableReader &Reader, std::string_view Key,
                                          const toml::node &Loaders) {
  const toml::array *List = Loaders.as_array();
  if (List == nullptr) {
    Reader.Fail(Key, &Loaders, "an array of loader paths");
  }
  std::vector<storage::FatFile> Files;
  for (const toml::node &Item : *List) {
    auto Path = Item.value<std::string>();
    if (!Path || !IsLoaderPath(*Path)) {
      Reader.Fail(Key, &Item,
                  "a loader path such as \"EFI\\\\BOOT\\\\BOOTX64.EFI\" (names between "
                  "backslashes, none empty)");
    }
    for (const storage::FatFile &Other : Files) {
      switch (ClashOf(Other.Path, *Path)) {
      case LoaderPathClash::SameFile:
        Reader.Fail(Key, &Item, "loader paths listed once (" + *Path + " is listed twice)");
      case LoaderPathClash::FolderOfOther:
        Reader.Fail(Key, &Item, "loader paths none of which is another's folder (" + *Path + ")");
      case LoaderPathClash::None:
        break;
      }
    }
    Files.push_back({*Path, BuildOsLoaderImage(*Path)});
  }
  return Files;
}

// A GPT disk whose partitions lie exactly where the file places them
// ([[disk.partition]]), for machines that must match stored device paths.
std::shared_ptr<storage::BlockDevice> ReadPlacedDisk(TableReader &Reader, const toml::table &Table,
                                                     std::vector<const toml::table *> Partitions,
                                                     const std::string &Source,
                                                     const std::string &Place,
                                                     MachineGuids &Guids) {
  constexpr std::int64_t MaxBlocks = std::int64_t{1} << 47;
  storage::PlacedGptDiskSpec Disk;
  std::uint64_t End = 0;
  for (const toml::table *Entry : Partitions) {
    TableReader Part(*Entry, Reader.Qualified("partition"), Source);
    storage::PlacedPartitionSpec Placed;
    auto Number = Part.Integer<std::uint32_t>("number", 1, 128);
    auto Start = Part.Integer<std::int64_t>("start", 34, MaxBlocks);
    auto Size = Part.Integer<std::int64_t>("size", 1, MaxBlocks);
    if (!Number || !Start || !Size) {
      Part.Fail(!Number  ? "number"
                : !Start ? "start"
                         : "size",
                nullptr, "the partition's number, first block and block count");
    }
    Placed.Number = *Number;
    Placed.StartLba = static_cast<std::uint64_t>(*Start);
    Placed.BlockCount = static_cast<std::uint64_t>(*Size);
    if (Entry->get("guid") == nullptr) {
      Part.Fail("guid", nullptr, "the partition's unique GUID, 8-4-4-4-12");
    }
    Placed.UniqueGuid = DiskGuid(Part, *Entry, "guid", Place, Guids);
    if (const toml::node *Loaders = Part.Take("loaders")) {
      Placed.Files = ReadLoaders(Part, "loaders", *Loaders);
    }
    Part.Finish();
    End = std::max(End, Placed.StartLba + Placed.BlockCount);
    Disk.Partitions.push_back(std::move(Placed));
  }
  // Room for the backup GPT after the last partition unless the file says more.
  Disk.BlockCount =
      static_cast<std::uint64_t>(Reader.Integer<std::int64_t>("blocks", 4096, MaxBlocks)
                                     .value_or(static_cast<std::int64_t>(End + 2048)));
  Disk.DiskGuid = DiskGuid(Reader, Table, "disk_guid", Place, Guids);
  try {
    return storage::BuildPlacedGptDisk(Disk);
  } catch (const std::invalid_argument &Error) {
    Reader.Fail("partition", Table.get("partition"),
                std::string("partitions that fit: ") + Error.what());
  }
}

// A raw disk image file or block device, read where it is, block by block
// as the boot asks.
std::shared_ptr<storage::BlockDevice> OpenDiskImage(TableReader &Reader, const toml::table &Table,
                                                    const std::filesystem::path &File) {
  std::optional<InputFile> Opened;
  try {
    Opened = InputFile::Open(File, FileKinds::RegularOrBlockDevice);
  } catch (const InputFileError &Error) {
    Reader.Fail("image", Table.get("image"),
                "a readable disk image file (" + File.string() + ": " + Error.Why() + ")");
  }
  if (Opened->Size() == 0 || Opened->Size() % 512 != 0) {
    Reader.Fail("image", Table.get("image"),
                "an image whose size is a multiple of 512 bytes (" + File.string() + " holds " +
                    std::to_string(Opened->Size()) + ")");
  }
  // A block device is the user's real disk: the machine only reads it. A
  // file is not changed either: what the boot writes stays in memory for
  // the run, over the file.
  const bool Device = Opened->IsBlockDevice();
  auto OnFile = std::make_shared<storage::FileBlockDevice>(std::move(*Opened));
  if (Device) {
    return OnFile;
  }
  return std::make_shared<storage::SparseBlockDevice>(std::move(OnFile));
}

// A disk's medium: a raw image file, an EFI system disk the host builds with
// the given loader files and GUIDs of its own, or a disk with partitions
// placed by the file.
std::shared_ptr<storage::BlockDevice> ReadMedium(TableReader &Reader, const toml::table &Table,
                                                 const std::filesystem::path &Base,
                                                 const std::string &Source,
                                                 const std::string &Place, MachineGuids &Guids) {
  if (std::vector<const toml::table *> Partitions = Reader.Tables("partition");
      !Partitions.empty()) {
    return ReadPlacedDisk(Reader, Table, std::move(Partitions), Source, Place, Guids);
  }
  if (auto Image = Reader.String("image")) {
    return OpenDiskImage(Reader, Table, Base / *Image);
  }
  if (const toml::node *Loaders = Reader.Take("esp_loaders")) {
    storage::EfiSystemDiskSpec Disk;
    Disk.DiskGuid = DiskGuid(Reader, Table, "disk_guid", Place, Guids);
    Disk.EspGuid = DiskGuid(Reader, Table, "partition_guid", Place, Guids);
    Disk.Files = ReadLoaders(Reader, "esp_loaders", *Loaders);
    try {
      return storage::BuildEfiSystemDisk(Disk);
    } catch (const std::invalid_argument &Error) {
      Reader.Fail("esp_loaders", Loaders,
                  std::string("loaders that fit on the EFI system partition: ") + Error.what());
    }
  }
  return nullptr;
}

// The port key, within what the controller has and used by no other drive
// of it (a keyboard's port is checked against the drives when keyboards are
// read).
std::uint16_t ReadPort(TableReader &Reader, const toml::table &Table,
                       const storage::StorageControllerDescription *Controller,
                       storage::ControllerKind Kind) {
  const storage::PortRange Range = storage::PortsOf(Kind);
  const toml::node *Node = Table.get("port");
  if (Node != nullptr) {
    auto Value = Node->value<std::int64_t>();
    if (!Node->is_integer() || *Value < Range.First || *Value > Range.Last) {
      Reader.Fail("port", Node,
                  std::string(Range.What) + " from " + std::to_string(Range.First) + " to " +
                      std::to_string(Range.Last));
    }
  }
  const std::uint16_t Port =
      Reader.Integer<std::uint16_t>("port", Range.First, Range.Last).value_or(Range.First);
  if (Controller != nullptr &&
      std::any_of(Controller->Drives.begin(), Controller->Drives.end(),
                  [&](const storage::AttachedDrive &Other) { return Other.Port == Port; })) {
    Reader.Fail("port", Node,
                "a port no other disk of this controller uses (" + std::to_string(Port) +
                    " is taken)");
  }
  return Port;
}

} // namespace

void ReadDisks(TableReader &Root, const std::string &Source, const std::filesystem::path &Base,
               MachineDescription &Machine) {
  const std::vector<const toml::table *> Disks = Root.Tables("disk");
  MachineGuids Guids{GivenGuids(Disks), {}};
  std::size_t Drives = 0;
  for (const toml::table *Table : Disks) {
    TableReader Reader(*Table, "disk", Source);
    if (++Drives > storage::MaximumDrives) {
      Reader.Fail("controller", Table->get("controller"),
                  "at most " + std::to_string(storage::MaximumDrives) +
                      " disks in a machine (this is disk " + std::to_string(Drives) + ")");
    }
    auto Controller =
        Reader.Choice("controller", std::vector<std::string>(std::begin(ControllerNames),
                                                             std::end(ControllerNames)));
    if (!Controller) {
      Reader.Fail("controller", nullptr, "one of ahci, ide, nvme, usb, raid");
    }
    storage::ControllerKind Kind = Kinds[*Controller];
    const storage::PciLocation Location = ReadPciLocation(Reader, "the controller");
    RequirePciDevice(Reader, *Table, Machine, Location, ControllerClasses[*Controller]);
    auto Existing = std::find_if(
        Machine.StorageControllers.begin(), Machine.StorageControllers.end(),
        [&](const auto &Entry) { return Entry.Location == Location && Entry.Kind == Kind; });
    storage::AttachedDrive Drive;
    Drive.Port = ReadPort(
        Reader, *Table, Existing == Machine.StorageControllers.end() ? nullptr : &*Existing, Kind);
    Drive.Serial = Reader.String("serial").value_or("");
    Drive.Model = Reader.String("model").value_or(Drive.Model);
    Drive.Removable = Reader.Boolean("removable").value_or(Kind == storage::ControllerKind::Xhci);
    if (auto Eui = Reader.String("eui64")) {
      unsigned Byte[8];
      char Extra = 0;
      if (Kind != storage::ControllerKind::Nvme ||
          std::sscanf(Eui->c_str(), "%2x-%2x-%2x-%2x-%2x-%2x-%2x-%2x%c", &Byte[0], &Byte[1],
                      &Byte[2], &Byte[3], &Byte[4], &Byte[5], &Byte[6], &Byte[7], &Extra) != 8) {
        Reader.Fail(
            "eui64", Table->get("eui64"),
            "an NVMe namespace's EUI-64 as eight hexadecimal bytes, 00-11-22-33-44-55-66-77");
      }
      std::copy(std::begin(Byte), std::end(Byte), Drive.Eui64.begin());
    }
    char Place[64];
    std::snprintf(Place, sizeof Place, "%s %02X:%02X.%X port %u", ControllerNames[*Controller],
                  Location.Bus, Location.Device, Location.Function, Drive.Port);
    Drive.Disk =
        ReadMedium(Reader, *Table, Base, Source, MachineIdentity(Source) + ", " + Place, Guids);
    Reader.Finish();
    if (Existing == Machine.StorageControllers.end()) {
      storage::StorageControllerDescription Description;
      Description.Location = Location;
      Description.Kind = Kind;
      Description.Serial = Drive.Serial;
      Machine.StorageControllers.push_back(std::move(Description));
      Existing = Machine.StorageControllers.end() - 1;
    }
    Existing->Drives.push_back(std::move(Drive));
  }
}

} // namespace hostdxe::machine
