// SPDX-License-Identifier: MIT
//
// The verifying-authority table (8 bytes: offset and size of the db entry
// that verified the last image accepted through a db certificate), created
// the first time an authority is published and then rewritten in place.
#pragma once

#include "uefi/Uefi.h"

// Writes the authority the db check recorded, when there is one; creates and
// installs the table first when it is absent (nothing is written when that
// fails).
VOID PublishVerifyingAuthority(VOID);

// Forgets the recorded authority, so that it never carries over to the next image.
VOID ClearVerifyingAuthority(VOID);
