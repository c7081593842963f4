// SPDX-License-Identifier: MIT
//
// The image inspector `hostdxe boot` gives its boots: the verifier's own
// routines, linked into the tool, compute each application's Authenticode
// SHA-256 and explain each refusal as `hostdxe verify` does, so that the
// report says why an image was refused and which digest db or dbx would need.
#pragma once

#include <memory>

#include "host/image/ImageInspector.h"

namespace hostdxe::tool {

std::shared_ptr<const ImageInspector> VerifierInspector();

} // namespace hostdxe::tool
