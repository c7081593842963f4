// SPDX-License-Identifier: MIT
//
// The files of a store directory, kept in memory: the non-volatile medium of
// boots that run thousands of times in one process (the whole-boot fuzzer,
// benchmarks), for which the file system's calls would cost more than the
// boot itself. A store over it behaves as one over a directory holding these
// files, except that a change is complete at once: there is no file update
// to cut short.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/variables/NonVolatileMedium.h"

namespace hostdxe {

struct NvramMemory {
  // File name, as in the directory -> content (u32 attributes, data).
  std::map<std::string, std::vector<std::uint8_t>> Files;
};

class MemoryMedium final : public NonVolatileMedium {
public:
  // Throws std::invalid_argument for a null Files.
  explicit MemoryMedium(std::shared_ptr<NvramMemory> Files);

  void Load(MediumLoader &Into) override;
  bool Write(const std::string &FileName, std::span<const std::uint8_t> Content) override;
  bool Remove(const std::string &FileName) override;
  bool HasMark(std::string_view Name) const override;
  bool SetMark(std::string_view Name) override;
  void LoadAuthenticationRecords(MediumLoader &Into) override;
  bool WriteAuthenticationRecord(const std::string &FileName,
                                 std::span<const std::uint8_t> Content) override;
  bool RemoveAuthenticationRecord(const std::string &FileName) override;
  std::string Describe() const override { return "store in memory"; }

private:
  std::shared_ptr<NvramMemory> Memory;
};

} // namespace hostdxe
