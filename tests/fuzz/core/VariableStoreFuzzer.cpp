// SPDX-License-Identifier: MIT
//
// Drives a directory-backed variable store with a sequence of SetVariable
// calls and stray files taken from the input, then checks what a machine
// relies on: a variable reads back as written, and a store reopened from its
// directory holds exactly the non-volatile variables, with nothing reported.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/core/variables/VariableStore.h"

namespace {

// Two vendors let the same short name exist under different GUIDs, so a lookup that ignored the
// GUID would show up as a mismatch.
constexpr EFI_GUID Vendors[] = {
    EFI_GLOBAL_VARIABLE,
    EFI_GUID_VALUE(0x7B59104A, 0xC00D, 0x4158, 0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15)};

class Input {
public:
  Input(const std::uint8_t *Data, std::size_t Size) : Bytes(Data), Left(Size) {}
  bool Empty() const { return Left == 0; }
  // Once the input is used up this yields 0 without moving the pointer, so callers may read a
  // whole record without checking what is left.
  std::uint8_t Byte() {
    if (Left == 0) {
      return 0;
    }
    --Left;
    return *Bytes++;
  }

private:
  const std::uint8_t *Bytes;
  std::size_t Left;
};

// Mostly a small alphabet, so that names repeat; sometimes any code unit,
// including '/', surrogates and characters outside ASCII.
std::u16string Name(Input &In) {
  std::u16string Result;
  std::size_t Length = In.Byte() % 6;
  for (std::size_t Index = 0; Index < Length; ++Index) {
    std::uint8_t Pick = In.Byte();
    if (Pick < 200) {
      // A pick of 5 gives 5 % 4 = 1, so 'B'; picks from 200 up take a raw code unit instead.
      Result += static_cast<char16_t>(u'A' + Pick % 4);
    } else {
      char16_t Unit = static_cast<char16_t>(In.Byte() | In.Byte() << 8);
      // SetVariable gets the name as a terminated string while Find gets the whole string, so an
      // embedded zero would make the two refer to different names.
      Result += Unit == 0 ? u'z' : Unit;
    }
  }
  return Result;
}

struct Scratch {
  Scratch() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "hostdxe-fuzz-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy of the
    // pattern.
    std::vector<char> Buffer(Pattern.begin(), Pattern.end());
    Buffer.push_back('\0');
    if (::mkdtemp(Buffer.data()) == nullptr) {
      std::abort();
    }
    Path = Buffer.data();
  }
  ~Scratch() { std::filesystem::remove_all(Path); }
  std::filesystem::path Path;
};

// Aborting makes a failed check a crash, which libFuzzer reports together with the input.
void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  // Declared before the stores, so the directory is removed only after they are destroyed.
  Scratch Directory;
  Input In(Data, Size);
  {
    // A few stray files first: whatever they hold, loading must not fail.
    std::uint8_t Strays = In.Byte() % 3;
    for (std::uint8_t Index = 0; Index < Strays; ++Index) {
      std::string FileName;
      std::size_t Length = 1 + In.Byte() % 48;
      for (std::size_t Character = 0; Character < Length; ++Character) {
        char Byte = static_cast<char>(In.Byte());
        // Replacing the separator and the terminator keeps the name a single component inside the
        // scratch directory.
        FileName += (Byte == '/' || Byte == '\0') ? '_' : Byte;
      }
      if (FileName == "." || FileName == "..") {
        continue;
      }
      std::ofstream Out(Directory.Path / FileName, std::ios::binary);
      std::size_t ContentSize = In.Byte() % 12;
      for (std::size_t Byte = 0; Byte < ContentSize; ++Byte) {
        Out.put(static_cast<char>(In.Byte()));
      }
    }
    hostdxe::VariableStore Store(Directory.Path, {}, hostdxe::StoreDurability::NoSync);
    for (const auto &Problem : Store.LoadProblems()) {
      Check(!Problem.Reason.empty());
    }
    // Start the sequence from a clean directory.
    for (const auto &Variable : Store.List()) {
      Store.Erase(Variable.Name, Variable.Guid);
    }
  }
  // Erasing goes through the store and reaches only what it lists as variables. Removing the
  // directory also clears stray files it did not take, which could otherwise count as load
  // problems at the final reopen.
  std::filesystem::remove_all(Directory.Path);
  std::filesystem::create_directories(Directory.Path);

  {
    hostdxe::VariableStore Store(Directory.Path, {}, hostdxe::StoreDurability::NoSync);
    // Name reads at least one byte, so each pass shortens the input and the loop ends.
    while (!In.Empty()) {
      std::u16string VariableName = Name(In);
      const EFI_GUID &Guid = Vendors[In.Byte() % 2];
      // One byte covers the low eight attribute bits, including append-write (0x40), so invalid
      // combinations are tried too.
      UINT32 Attributes = In.Byte();
      std::vector<std::uint8_t> Value(In.Byte() % 9);
      for (auto &Byte : Value) {
        Byte = In.Byte();
      }
      auto Before = Store.Find(VariableName, Guid);
      EFI_STATUS Status = Store.SetVariable(VariableName.c_str(), &Guid, Attributes, Value.size(),
                                            Value.empty() ? nullptr : Value.data());
      auto After = Store.Find(VariableName, Guid);
      if (Status != EFI_SUCCESS) {
        // A refused call changes nothing.
        Check(Before.has_value() == After.has_value());
        // Presence was just found equal, so After holds a value whenever Before does.
        Check(!Before || Before->Data == After->Data);
        continue;
      }
      bool Appending = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
      // Without append, zero attributes or an empty value means deletion: attributes 7 with no
      // data must leave nothing behind. An empty append is not a deletion and goes on to the
      // checks below.
      if (!Appending && (Attributes == 0 || Value.empty())) {
        Check(!After);
        continue;
      }
      Check(After.has_value());
      Check((After->Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0);
      // Appending to an existing variable keeps its old data in front, so equality with Value
      // holds only for a replacement or a newly created variable.
      if (!Appending || !Before) {
        Check(After->Data == Value);
      }
    }
    std::vector<hostdxe::Variable> Expected;
    for (auto &Variable : Store.List()) {
      if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
        Expected.push_back(std::move(Variable));
      }
    }
    // The first store is still open here, so its changes must already be in the directory without
    // help from its destructor.
    hostdxe::VariableStore Reopened(Directory.Path);
    Check(Reopened.LoadProblems().empty());
    std::vector<hostdxe::Variable> Loaded = Reopened.List();
    Check(Loaded.size() == Expected.size());
    // Entries are compared by position, so both stores must list their variables in the same
    // order.
    for (std::size_t Index = 0; Index < Loaded.size(); ++Index) {
      Check(Loaded[Index].Name == Expected[Index].Name);
      Check(Loaded[Index].Guid == Expected[Index].Guid);
      Check(Loaded[Index].Attributes == Expected[Index].Attributes);
      Check(Loaded[Index].Data == Expected[Index].Data);
    }
  }
  return 0;
}
