// SPDX-License-Identifier: MIT
//
// Small boot traces for the report's tests: the records a boot makes, one
// call each, in the order the platform would make them, with load options
// and device paths built from a few parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/Trace.h"
#include "tests/bootselect/options/LoadOptionBytes.h"

namespace hostdxe::tool::test {

using hostdxe::testing::Bytes;
using hostdxe::testing::FileNode;
using hostdxe::testing::HardDriveNode;
using hostdxe::testing::Node;
using hostdxe::testing::Path;

// PciRoot(0x0)/Pci(0x17,0x0)/Sata(Port,0xFFFF,0x0), without an end.
inline Bytes SataDisk(std::uint16_t Port) {
  // The SATA node's data is three little-endian 16-bit numbers: port, port multiplier port and
  // LUN, so Port 2 gives 02 00 FF FF 00 00. 0xFFFF means the disk is attached without a
  // multiplier. As there is no end node, a caller can still put further nodes after it.
  return hostdxe::testing::Concat(
      {hostdxe::testing::PciRootNode(0), hostdxe::testing::PciNode(0x17, 0),
       Node(0x03, 0x12, {static_cast<std::uint8_t>(Port), 0, 0xFF, 0xFF, 0, 0})});
}

// A short-form option's path: HD(1,GPT,<Seed...>)/\File, ended.
inline Bytes ShortForm(std::uint8_t Seed, const std::u16string &File) {
  return Path({HardDriveNode(1, Seed), FileNode(File)});
}

// An active load option (or of the attributes given).
inline Bytes LoadOption(const std::u16string &Description, const Bytes &FilePathList,
                        std::uint32_t Attributes = 1) {
  // The qualified name is needed, as the bare one would find this wrapper. The default attribute,
  // 1, is UEFI's LOAD_OPTION_ACTIVE.
  return hostdxe::testing::LoadOption(Attributes, Description, FilePathList);
}

// Packs option numbers as BootOrder holds them, 16 bits each with the low byte first: {0x0005,
// 0x0102} becomes 05 00 02 01. An empty list gives no bytes.
inline Bytes Order(std::initializer_list<std::uint16_t> Numbers) {
  Bytes Out;
  for (std::uint16_t Number : Numbers) {
    Out.push_back(static_cast<std::uint8_t>(Number));
    Out.push_back(static_cast<std::uint8_t>(Number >> 8));
  }
  return Out;
}

// The records of one boot, in order.
class BootTrace {
public:
  explicit BootTrace(unsigned Boot = 1) : Number(Boot) {}

  // BootNext comes from Next, so WithBootNext has to be called before this for the record to carry
  // it; otherwise it is null.
  BootTrace &Found(const Bytes &BootOrder,
                   std::initializer_list<std::pair<std::string, Bytes>> Options,
                   nlohmann::json Kept = nlohmann::json::object()) {
    // Made an object at once so that a boot without options records {} and not null. A name given
    // twice keeps its last data.
    nlohmann::json Stored = nlohmann::json::object();
    for (const auto &[Name, Data] : Options) {
      Stored[Name] = TraceHex(Data);
    }
    return Add(TraceKind::BootVariables, {{"BootOrder", TraceHex(BootOrder)},
                                          {"BootNext", Next},
                                          {"options", Stored},
                                          {"kept", Kept}});
  }
  // Adds no record: it sets what later Found calls write. Option 3 is stored as an order of one,
  // the bytes 03 00.
  BootTrace &WithBootNext(std::uint16_t Option) {
    Next = TraceHex(Order({Option}));
    return *this;
  }
  // Slot is unsigned so that the JSON number is too: BuildTimelines opens a row only for a step
  // that passes is_number_unsigned.
  BootTrace &Step(unsigned Slot) { return Add("boot-flow-step", {{"step", Slot}}); }
  BootTrace &Read(const std::string &Name) {
    return Add(TraceKind::VariableRead, {{"name", Name}, {"size", 2}});
  }
  // Attributes 7 is non-volatile, boot service and runtime access together. The size counts Data's
  // bytes, not the characters of its hex text.
  BootTrace &Set(const std::string &Name, const Bytes &Data) {
    return Add(TraceKind::VariableSet, {{"name", Name},
                                        {"guid", "8be4df61-93ca-11d2-aa0d-00e098032b8c"},
                                        {"attributes", 7},
                                        {"size", Data.size()},
                                        {"data", TraceHex(Data)}});
  }
  BootTrace &Delete(const std::string &Name) {
    return Add(TraceKind::VariableDelete,
               {{"name", Name}, {"guid", "8be4df61-93ca-11d2-aa0d-00e098032b8c"}});
  }
  // The handle is the same for each call, so the path is what tells two installs apart.
  BootTrace &DevicePathInstalled(const Bytes &Path) {
    return Add(TraceKind::ProtocolInstall, {{"protocol", "09576e91-6d3f-11d2-8e39-00a0c969723b"},
                                            {"handle", 99},
                                            {"interface", "present"},
                                            {"path", TraceHex(Path)}});
  }
  // A load that fails with Status (hex, "0x800000000000000e" for NOT_FOUND).
  BootTrace &LoadFails(const Bytes &Path, const std::string &Status, bool BootPolicy = true,
                       const std::string &Error = "") {
    nlohmann::json Data = {
        {"path", TraceHex(Path)}, {"status", Status}, {"boot-policy", BootPolicy}, {"parent", 1}};
    // Without an Error the key is left out, not written as an empty string.
    if (!Error.empty()) {
      Data["error"] = Error;
    }
    return Add(TraceKind::ImageLoad, std::move(Data));
  }
  // Handle is what ties the load to later records: pass the same one to Starts and Exits.
  BootTrace &Loads(const Bytes &Path, std::uint64_t Handle, const std::string &Authenticode = "",
                   bool BootPolicy = true) {
    nlohmann::json Data = {
        {"path", TraceHex(Path)}, {"status", "0x0"}, {"boot-policy", BootPolicy}, {"parent", 1},
        {"handle", Handle},       {"code-type", 1},  {"sha256", "f11e"}};
    if (!Authenticode.empty()) {
      Data["authenticode-sha256"] = Authenticode;
    }
    return Add(TraceKind::ImageLoad, std::move(Data));
  }
  BootTrace &Refused(const Bytes &Path, nlohmann::json Explanation = nlohmann::json::object()) {
    nlohmann::json Data = {{"service", "Security2"},
                           {"path", TraceHex(Path)},
                           {"image", true},
                           {"status", "0x800000000000000f"},
                           {"signed", false}};
    // Merged last so that Explanation can add keys or replace those above, such as "signed". It
    // has to be an object, as update throws on other JSON types.
    Data.update(Explanation);
    return Add(TraceKind::SecurityVerdict, std::move(Data));
  }
  BootTrace &Starts(std::uint64_t Handle, const Bytes &Path) {
    return Add(TraceKind::ImageStart, {{"handle", Handle}, {"path", TraceHex(Path)}});
  }
  BootTrace &Exits(std::uint64_t Handle, const std::string &Status) {
    return Add("image-exit", {{"handle", Handle}, {"status", Status}});
  }
  BootTrace &HandsOff(const Bytes &Path, std::uint16_t BootCurrent) {
    return Add(TraceKind::OsHandoff,
               {{"path", TraceHex(Path)}, {"sha256", "f11e"}, {"boot-current", BootCurrent}});
  }
  BootTrace &UnservedRequest() {
    return Add(TraceKind::Note, {{"what", "network boot request"}, {"served", false}});
  }

  // The other methods build their records through this one, and tests can call it for kinds that
  // have no method. Sequence is taken before the push, so the first record gets 1 and the numbers
  // have no gaps; each BootTrace counts from 1 again.
  BootTrace &Add(std::string_view Kind, nlohmann::json Data) {
    TraceRecord Record;
    Record.Sequence = Records.size() + 1;
    Record.Boot = Number;
    Record.Kind = std::string(Kind);
    Record.Data = std::move(Data);
    Records.push_back(std::move(Record));
    return *this;
  }

  std::vector<TraceRecord> Records;

private:
  unsigned Number;
  // Null until WithBootNext is called, then kept for each later Found.
  nlohmann::json Next = nullptr;
};

} // namespace hostdxe::tool::test
