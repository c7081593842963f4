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

namespace hostdxe::tool::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Utf16(const std::string &Text) {
  Bytes Out;
  for (char Character : Text) {
    Out.push_back(static_cast<std::uint8_t>(Character));
    Out.push_back(0);
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

inline Bytes Node(std::uint8_t Type, std::uint8_t SubType, const Bytes &Body) {
  Bytes Out = {Type, SubType, static_cast<std::uint8_t>(Body.size() + 4),
               static_cast<std::uint8_t>((Body.size() + 4) >> 8)};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

inline Bytes EndNode() {
  return {0x7F, 0xFF, 4, 0};
}

// HD(Number,GPT,<Guid byte repeated>,0x800,0x14000)
inline Bytes HardDrive(std::uint32_t Number, std::uint8_t GuidByte) {
  Bytes Body(38, 0);
  Body[0] = static_cast<std::uint8_t>(Number);
  Body[4] = 0x00;
  Body[5] = 0x08; // start 0x800
  Body[13] = 0x40;
  Body[14] = 0x01; // size 0x14000
  for (int Index = 20; Index < 36; ++Index) {
    Body[Index] = GuidByte;
  }
  Body[36] = 2; // GPT
  Body[37] = 2; // GUID signature
  return Node(0x04, 0x01, Body);
}

inline Bytes FileNode(const std::string &Name) {
  return Node(0x04, 0x04, Utf16(Name));
}

// PciRoot(0x0)/Pci(0x17,0x0)/Sata(Port,0xFFFF,0x0)
inline Bytes SataDisk(std::uint16_t Port) {
  Bytes Path = Node(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  Bytes Pci = Node(0x01, 0x01, {0x00, 0x17});
  Bytes Sata = Node(0x03, 0x12, {static_cast<std::uint8_t>(Port), 0, 0xFF, 0xFF, 0, 0});
  Path.insert(Path.end(), Pci.begin(), Pci.end());
  Path.insert(Path.end(), Sata.begin(), Sata.end());
  return Path;
}

inline Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A short-form option's path: HD(...)/\File, ended.
inline Bytes ShortForm(std::uint8_t GuidByte, const std::string &File) {
  return Join({HardDrive(1, GuidByte), FileNode(File), EndNode()});
}

inline Bytes LoadOption(const std::string &Description, const Bytes &Path,
                        std::uint32_t Attributes = 1) {
  Bytes Out = {
      static_cast<std::uint8_t>(Attributes),      0, 0, 0, static_cast<std::uint8_t>(Path.size()),
      static_cast<std::uint8_t>(Path.size() >> 8)};
  Bytes Name = Utf16(Description);
  Out.insert(Out.end(), Name.begin(), Name.end());
  Out.insert(Out.end(), Path.begin(), Path.end());
  return Out;
}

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

  BootTrace &Found(const Bytes &BootOrder,
                   std::initializer_list<std::pair<std::string, Bytes>> Options,
                   nlohmann::json Kept = nlohmann::json::object()) {
    nlohmann::json Stored = nlohmann::json::object();
    for (const auto &[Name, Data] : Options) {
      Stored[Name] = TraceHex(Data);
    }
    return Add(TraceKind::BootVariables, {{"BootOrder", TraceHex(BootOrder)},
                                          {"BootNext", Next},
                                          {"options", Stored},
                                          {"kept", Kept}});
  }
  BootTrace &WithBootNext(std::uint16_t Option) {
    Next = TraceHex(Order({Option}));
    return *this;
  }
  BootTrace &Step(unsigned Slot) { return Add("boot-flow-step", {{"step", Slot}}); }
  BootTrace &Read(const std::string &Name) {
    return Add(TraceKind::VariableRead, {{"name", Name}, {"size", 2}});
  }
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
    if (!Error.empty()) {
      Data["error"] = Error;
    }
    return Add(TraceKind::ImageLoad, std::move(Data));
  }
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
  nlohmann::json Next = nullptr;
};

} // namespace hostdxe::tool::test
