// SPDX-License-Identifier: MIT
//
// The header checks the Secure Boot verifier makes before it looks at any
// signature or digest (ReadImageInfo, then a DOS header, a PE signature and
// NT headers inside the file), in words a user can act on. An image that
// fails them is refused outright by the verifier, so neither digests nor a
// signature verdict apply to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hostdxe::tool {

// Why the verifier refuses the image outright, or nothing when it does not.
// Uses the firmware's header reader over the image as the image in hand.
std::optional<std::string> ImageHeaderProblem(std::span<const std::uint8_t> Image);

} // namespace hostdxe::tool
