// SPDX-License-Identifier: MIT
#include "host/run/BootEndRecord.h"

#include <cstdio>
#include <cstdlib>

#include "host/image/TraceText.h"

namespace hostdxe {

namespace {

// Buffer room suffices for the largest value: 0x, sixteen digits and the terminator take 19 of the
// 24 characters. 4096 becomes "0x1000".
std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Accepts a string only when strtoull consumes all of it: "0x1000" gives 4096, while "12zz" stops
// at the first z and gives nullopt.
std::optional<std::uint64_t> FromHex(const nlohmann::json &Value) {
  if (!Value.is_string()) {
    return std::nullopt;
  }
  const std::string Text = Value.get<std::string>();
  char *End = nullptr;
  const unsigned long long Number = std::strtoull(Text.c_str(), &End, 16);
  // An empty string leaves End on its terminator, just as a complete parse does, so it needs its
  // own test.
  if (Text.empty() || End == nullptr || *End != 0) {
    return std::nullopt;
  }
  return Number;
}

// Negative numbers, fractions and numbers written as strings give nullopt.
std::optional<std::uint64_t> Unsigned(const nlohmann::json &Value) {
  return Value.is_number_unsigned() ? std::optional(Value.get<std::uint64_t>()) : std::nullopt;
}

std::string Text(const nlohmann::json &Value) {
  return Value.is_string() ? Value.get<std::string>() : std::string();
}

// Only a JSON true counts; null, which stands for a missing key, reads as false.
bool Flag(const nlohmann::json &Value) {
  return Value.is_boolean() && Value.get<bool>();
}

} // namespace

// The kind and image keys are written for every cause, the rest only when they hold something. An
// offset of 0 that is set still appears, as "0x0", so a reader can tell it from an unset one.
nlohmann::json BootEndCauseJson(const BootEndCause &Cause) {
  nlohmann::json Object = {
      {"kind", BootEndCauseKindName(Cause.What)},
      {"image",
       {{"file", Cause.ImageFile}, {"sha256", Cause.ImageSha256}, {"loader", Cause.Loader}}}};
  if (Cause.Status) {
    Object["status"] = StatusText(*Cause.Status);
  }
  if (Cause.Offset) {
    Object["offset"] = Hex(*Cause.Offset);
  }
  if (!Cause.Bytes.empty()) {
    Object["bytes"] = Cause.Bytes;
  }
  if (!Cause.Instruction.empty()) {
    Object["instruction"] = Cause.Instruction;
  }
  if (Cause.Address) {
    Object["address"] = Hex(*Cause.Address);
  }
  if (!Cause.Access.empty()) {
    Object["access"] = Cause.Access;
  }
  if (Cause.SystemCall) {
    Object["system-call"] = *Cause.SystemCall;
  }
  if (Cause.ElapsedMilliseconds) {
    Object["elapsed_ms"] = *Cause.ElapsedMilliseconds;
  }
  if (Cause.LimitMilliseconds) {
    Object["limit_ms"] = *Cause.LimitMilliseconds;
  }
  return Object;
}

// Only the kind decides whether a cause is returned; any other key that is missing or of the wrong
// type leaves its field empty.
std::optional<BootEndCause> BootEndCauseFromJson(const nlohmann::json &Object) {
  // The key must be known to exist before the lookup below, because operator[] on a const object
  // does not allow a missing key.
  if (!Object.is_object() || !Object.contains("kind")) {
    return std::nullopt;
  }
  std::optional<BootEndCause::Kind> Kind = BootEndCauseKindFromName(Text(Object["kind"]));
  if (!Kind) {
    return std::nullopt;
  }
  BootEndCause Cause;
  Cause.What = *Kind;
  if (const auto Image = Object.find("image"); Image != Object.end() && Image->is_object()) {
    Cause.ImageFile = Text(Image->value("file", nlohmann::json()));
    Cause.ImageSha256 = Text(Image->value("sha256", nlohmann::json()));
    Cause.Loader = Flag(Image->value("loader", nlohmann::json()));
  }
  // Returns null for an absent key, which the converters above turn into nullopt or an empty
  // string.
  auto Field = [&Object](const char *Name) {
    const auto Found = Object.find(Name);
    return Found == Object.end() ? nlohmann::json() : *Found;
  };
  if (std::optional<std::uint64_t> Status = FromHex(Field("status"))) {
    Cause.Status = static_cast<EFI_STATUS>(*Status);
  }
  Cause.Offset = FromHex(Field("offset"));
  Cause.Bytes = Text(Field("bytes"));
  Cause.Instruction = Text(Field("instruction"));
  Cause.Address = FromHex(Field("address"));
  Cause.Access = Text(Field("access"));
  Cause.SystemCall = Unsigned(Field("system-call"));
  Cause.ElapsedMilliseconds = Unsigned(Field("elapsed_ms"));
  Cause.LimitMilliseconds = Unsigned(Field("limit_ms"));
  return Cause;
}

} // namespace hostdxe
