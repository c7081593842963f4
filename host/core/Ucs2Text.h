// SPDX-License-Identifier: MIT
//
// Conversions between UCS-2 (the firmware's strings) and UTF-8 (file names,
// the trace). UCS-2 has no surrogate pairs, so a surrogate code unit has no
// UTF-8 form and a character above U+FFFF no UCS-2 form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hostdxe {

// nullopt when Text holds a surrogate code unit.
std::optional<std::string> Ucs2ToUtf8(std::u16string_view Text);
// nullopt for malformed or overlong UTF-8, surrogates and characters above U+FFFF.
std::optional<std::u16string> Utf8ToUcs2(std::string_view Text);
// For messages and the trace: never fails, a surrogate becomes U+FFFD.
std::string Ucs2ToDisplay(std::u16string_view Text);

} // namespace hostdxe
