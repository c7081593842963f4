// SPDX-License-Identifier: MIT
//
// BIOS Guard update images for tests: the host's builder
// (host/devices/spi/BiosGuardImageBuilder.h) under the tests' names.
#pragma once

#include "host/devices/spi/BiosGuardImageBuilder.h"

namespace hostdxe::testing {

using spi::BiosGuardCommand;
using spi::BiosGuardEntrySpec;
using spi::BiosGuardImageSpec;
using spi::BiosGuardPackageSpec;
using spi::BuildBiosGuardImage;
using spi::BuildBiosGuardPackage;

} // namespace hostdxe::testing
