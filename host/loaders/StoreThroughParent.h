// SPDX-License-Identifier: MIT
//
// The store of a boot that runs loaders. A loader is code from a disk; the
// process it runs in may read the store's directory but never writes it
// (host/loaders/Containment.h takes the right to write files away): each
// change of a non-volatile variable goes to the parent process as a
// request, which the parent checks (a variable's file name, or one of the
// store's marks, and content of bounded size) and applies to the directory
// through its own DirectoryMedium, in the order of the requests, before it
// answers. So a change is on disk when SetVariable returns, complete or not
// at all, as before; a child that dies in the middle of a request leaves no
// part of it applied.
//
// A request: u8 kind (1 write, 2 remove, 3 set mark, 4 write and 5 remove
// an authentication record), u32 name length, u32 content length, the
// name, the content; the answer is one byte, 1 when the change was applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/core/CapsuleMailbox.h"
#include "host/core/variables/DirectoryMedium.h"
#include "host/core/variables/NonVolatileMedium.h"

namespace hostdxe {

// The boot's side: records are read from Directory, changes are requested
// through Requests and answered through Answers (pipe ends it owns).
class ParentStoreMedium final : public NonVolatileMedium, public CapsuleChanges {
public:
  ParentStoreMedium(std::filesystem::path Directory, int Requests, int Answers);
  ~ParentStoreMedium() override;
  ParentStoreMedium(const ParentStoreMedium &) = delete;
  ParentStoreMedium &operator=(const ParentStoreMedium &) = delete;

  void Load(MediumLoader &Into) override { Reading.Load(Into); }
  bool Write(const std::string &FileName, std::span<const std::uint8_t> Content) override;
  bool Remove(const std::string &FileName) override;
  bool HasMark(std::string_view Name) const override { return Reading.HasMark(Name); }
  bool SetMark(std::string_view Name) override;
  void LoadAuthenticationRecords(MediumLoader &Into) override {
    Reading.LoadAuthenticationRecords(Into);
  }
  bool WriteAuthenticationRecord(const std::string &FileName,
                                 std::span<const std::uint8_t> Content) override;
  bool RemoveAuthenticationRecord(const std::string &FileName) override;
  std::optional<std::filesystem::path> Directory() const override { return Reading.Directory(); }
  std::string Describe() const override {
    return Reading.Describe() + " (changed by the parent process)";
  }
  bool DeliverCapsule(std::span<const std::uint8_t> Capsule) override;
  void ClearCapsules() override;

private:
  bool Ask(std::uint8_t Kind, std::string_view Name, std::span<const std::uint8_t> Content);

  DirectoryMedium Reading;
  int RequestPipe;
  int AnswerPipe;
};

// The parent's side, for one boot.
class StoreRequestServer {
public:
  // The longest name and content a request may carry; a capsule may be as
  // large as UpdateCapsule takes.
  static constexpr std::uint32_t MaxNameBytes = 1024;
  static constexpr std::uint32_t MaxContentBytes = 1u << 20;

  StoreRequestServer(std::filesystem::path Directory, StoreDurability Durability);

  // Takes bytes read from the request pipe, applies each complete request
  // and writes its answer to Answers. False, with Error() saying why, for a
  // request that breaks the rules; nothing after it is taken.
  bool Take(std::span<const std::uint8_t> Bytes, int Answers);
  const std::string &Error() const { return Refusal; }
  std::uint64_t Applied() const { return Changes; }

private:
  bool Apply(std::uint8_t Kind, const std::string &Name, std::span<const std::uint8_t> Content);

  bool ApplyCapsule(std::uint8_t Kind, const std::string &Name,
                    std::span<const std::uint8_t> Content);

  DirectoryMedium Store;
  CapsuleMailbox Capsules;
  std::vector<std::uint8_t> Pending;
  std::string Refusal;
  std::uint64_t Changes = 0;
};

} // namespace hostdxe
