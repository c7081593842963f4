// SPDX-License-Identifier: MIT
#include "tools/hostdxe/DiskOption.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "host/core/InputFile.h"
#include "host/core/Ucs2Text.h"
#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/PartitionTable.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "tools/hostdxe/StoredOption.h"
#include "uefi/GlobalVariables.h"

namespace hostdxe::tool {

namespace {

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr UINT32 OptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr std::uint32_t LoadOptionActive = 1;
// A file-path node's length is 16 bits, with its header and the NUL.
constexpr std::size_t MaximumLoaderCharacters = (0xFFFF - 4) / 2 - 1;

void Put16(std::vector<std::uint8_t> &Out, std::uint16_t Value) {
  Out.push_back(static_cast<std::uint8_t>(Value));
  Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutText(std::vector<std::uint8_t> &Out, const std::u16string &Text) {
  for (char16_t Character : Text) {
    Put16(Out, Character);
  }
  Put16(Out, 0);
}

std::u16string Ucs2Of(const std::string &Text, const char *What) {
  std::optional<std::u16string> Converted = Utf8ToUcs2(Text);
  if (!Converted || Converted->find(u'\0') != std::u16string::npos) {
    throw std::invalid_argument(std::string(What) + " \"" + Text +
                                "\": not UTF-8 text a load option can hold");
  }
  return *Converted;
}

// The partitions of the image, read as the firmware reads them: with
// 512-byte sectors, else (for a disk of 4 KiB sectors) with 4096.
std::vector<storage::Partition> PartitionsOf(const std::filesystem::path &Image) {
  for (std::uint32_t SectorSize : {512u, 4096u}) {
    storage::FileBlockDevice Disk(InputFile::Open(Image), SectorSize);
    std::vector<storage::Partition> Found = storage::ReadPartitions(Disk);
    if (!Found.empty()) {
      return Found;
    }
  }
  return {};
}

} // namespace

std::vector<std::uint8_t> DiskLoadOption(const DiskOptionRequest &Request) {
  std::u16string Loader = Ucs2Of(Request.Loader, "--loader");
  std::replace(Loader.begin(), Loader.end(), u'/', u'\\');
  if (Loader.empty() || Loader.size() > MaximumLoaderCharacters) {
    throw std::invalid_argument("--loader \"" + Request.Loader + "\": " +
                                (Loader.empty() ? "empty" : "too long for a file-path node"));
  }
  const std::u16string Label = Ucs2Of(Request.Label, "--label");
  const std::vector<storage::Partition> Partitions = PartitionsOf(Request.Image);
  auto Found = std::find_if(Partitions.begin(), Partitions.end(), [&](const auto &Partition) {
    return Partition.Number == Request.Partition;
  });
  if (Found == Partitions.end()) {
    throw std::invalid_argument(
        Request.Image.string() + ": " +
        (Partitions.empty() ? std::string("holds no GPT or MBR partition table")
                            : "holds no partition " + std::to_string(Request.Partition) + " (" +
                                  std::to_string(Partitions.size()) + " partition(s))"));
  }
  std::vector<std::uint8_t> Path = storage::HardDriveNode(*Found);
  const std::size_t FileNodeLength = 4 + 2 * (Loader.size() + 1);
  Path.insert(Path.end(), {0x04, 0x04});
  Put16(Path, static_cast<std::uint16_t>(FileNodeLength));
  PutText(Path, Loader);
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});

  std::vector<std::uint8_t> Option;
  Put16(Option, static_cast<std::uint16_t>(LoadOptionActive));
  Put16(Option, 0);
  Put16(Option, static_cast<std::uint16_t>(Path.size()));
  PutText(Option, Label);
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

AddedOption AddBootOption(VariableStore &Store, const std::vector<std::uint8_t> &Option) {
  std::set<std::uint16_t> Taken;
  for (const Variable &Entry : Store.List()) {
    const std::string Name = Ucs2ToDisplay(Entry.Name);
    if (Entry.Guid == GlobalGuid && IsStoredOptionName(Name)) {
      Taken.insert(static_cast<std::uint16_t>(std::stoul(Name.substr(4), nullptr, 16)));
    }
  }
  std::uint32_t Number = 0;
  while (Number <= 0xFFFF && Taken.contains(static_cast<std::uint16_t>(Number))) {
    ++Number;
  }
  if (Number > 0xFFFF) {
    throw std::runtime_error("every Boot#### number is taken");
  }
  AddedOption Added;
  Added.Number = static_cast<std::uint16_t>(Number);
  const std::string Name = BootOptionName(Added.Number);
  const std::u16string WideName(Name.begin(), Name.end());
  if (EFI_ERROR(Store.SetVariable(reinterpret_cast<const CHAR16 *>(WideName.c_str()), &GlobalGuid,
                                  OptionAttributes, Option.size(), Option.data()))) {
    throw std::runtime_error("the store refused to write " + Name);
  }
  // The new option boots first, before what BootOrder held (even a number
  // it listed without an option).
  Added.BootOrder.push_back(Added.Number);
  if (std::optional<Variable> Order = Store.Find(u"BootOrder", GlobalGuid)) {
    const std::vector<std::uint16_t> Old = OrderNumbers(Order->Data);
    Added.BootOrder.insert(Added.BootOrder.end(), Old.begin(), Old.end());
  }
  std::vector<std::uint8_t> Bytes;
  for (std::uint16_t Entry : Added.BootOrder) {
    Put16(Bytes, Entry);
  }
  if (EFI_ERROR(Store.SetVariable(u"BootOrder", &GlobalGuid, OptionAttributes, Bytes.size(),
                                  Bytes.data()))) {
    throw std::runtime_error("the store refused to write BootOrder");
  }
  return Added;
}

} // namespace hostdxe::tool
