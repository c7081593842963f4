// SPDX-License-Identifier: MIT
//
// The variables a store that holds more than it can must not leave out, and
// those it keeps before any other: without the first the machine would boot
// with Secure Boot off or without its revocations, without the second it
// would boot nothing.
#pragma once

#include <vector>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::machine {

// PK, KEK, db, dbx, dbt and the variables the platform derives its Secure
// Boot state from (the Secure Boot set-up record, the factory status,
// AuditMode). They are never left out; a file of theirs that could not be
// loaded stops the boot.
std::vector<VariableKey> SecureBootStateVariables();

// What the boot reads, in the order it is kept: the order variables,
// BootNext and the consoles, the options BootNext, DriverOrder, SysPrepOrder
// and BootOrder name (in their lists' order), then the variables of the
// platform's own vendors (its set-up records, boot state, fast-boot record).
// The lists are read from Store as they stand.
std::vector<VariableKey> VariablesTheBootNeeds(const VariableStore &Store);

} // namespace hostdxe::machine
