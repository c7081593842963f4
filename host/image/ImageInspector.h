// SPDX-License-Identifier: MIT
//
// What the image records of a boot carry beyond what the host computes
// itself. The host has no image verifier of its own: a tool that runs the
// boot and links the verifier's routines gives, for each image, its
// Authenticode digest (what db and dbx hold, unlike the file's SHA-256) and,
// for each refusal, the reason the verifier's checks come to. Both are
// optional; without an inspector the records say only what the host knows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace hostdxe {

// The Secure Boot databases as the boot's store holds them when an image is
// judged (empty when a variable is absent).
struct SecureBootDatabases {
  std::vector<std::uint8_t> Db, Dbx, Dbt;
};

struct ImageInspector {
  // Members added to the image-load record of an application (an image an
  // option or a loader starts): "authenticode-sha256".
  std::function<nlohmann::json(std::span<const std::uint8_t> File)> Describe;
  // Members added to a Security2 verdict that refused an image: "reason",
  // "signer" ({subject, sha256}) and "authenticode-sha256".
  std::function<nlohmann::json(std::span<const std::uint8_t> File,
                               const SecureBootDatabases &Databases)>
      ExplainRefusal;
};

} // namespace hostdxe
