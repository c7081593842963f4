// SPDX-License-Identifier: MIT
#include "host/run/LoadedModules.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

namespace hostdxe {

namespace {

// A sanitizer build keeps red zones between globals; the state is copied
// around its checks (and word by word, so the loop does not become a call
// of the checked memcpy).
#if defined(__SANITIZE_ADDRESS__)
#define HOSTDXE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTDXE_ASAN 1
#endif
#endif

#ifdef HOSTDXE_ASAN
// Size need not be a multiple of 8. With Size 20 the word loop copies offsets 0 and 8 and stops at
// 16, as 16 + 8 is past 20; the byte loop then copies 16 to 19.
__attribute__((no_sanitize("address"))) void CopyState(void *To, const void *From,
                                                       std::size_t Size) {
  auto *Target = static_cast<volatile std::uint8_t *>(To);
  const auto *Source = static_cast<const volatile std::uint8_t *>(From);
  std::size_t Index = 0;
  for (; Index + 8 <= Size; Index += 8) {
    *reinterpret_cast<volatile std::uint64_t *>(Target + Index) =
        *reinterpret_cast<const volatile std::uint64_t *>(Source + Index);
  }
  for (; Index < Size; ++Index) {
    Target[Index] = Source[Index];
  }
}
#else
void CopyState(void *To, const void *From, std::size_t Size) {
  std::memcpy(To, From, Size);
}
#endif

struct StateSection {
  std::uintptr_t Offset; // from the module's load base
  std::size_t Size;
};

// The .data and .bss sections of the module file, from its section headers.
std::vector<StateSection> StateSectionsOf(const std::filesystem::path &File) {
  std::ifstream In(File, std::ios::binary);
  auto Fail = [&File](const std::string &Why) {
    return std::runtime_error(File.string() + ": cannot find the module's data: " + Why);
  };
  Elf64_Ehdr Header{};
  // The entry-size test lets the section table be read straight into an array of Elf64_Shdr. The
  // last test keeps Sections[e_shstrndx] in range and also refuses a file with no sections, since
  // no index is below 0.
  if (!In.read(reinterpret_cast<char *>(&Header), sizeof Header) ||
      std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64 ||
      Header.e_shentsize != sizeof(Elf64_Shdr) || Header.e_shstrndx >= Header.e_shnum) {
    throw Fail("not a 64-bit ELF file with section headers");
  }
  std::vector<Elf64_Shdr> Sections(Header.e_shnum);
  In.seekg(static_cast<std::streamoff>(Header.e_shoff));
  if (!In.read(reinterpret_cast<char *>(Sections.data()),
               static_cast<std::streamsize>(Sections.size() * sizeof(Elf64_Shdr)))) {
    throw Fail("truncated section headers");
  }
  const Elf64_Shdr &Names = Sections[Header.e_shstrndx];
  std::string Table(Names.sh_size, '\0');
  In.seekg(static_cast<std::streamoff>(Names.sh_offset));
  if (!In.read(Table.data(), static_cast<std::streamsize>(Table.size()))) {
    throw Fail("truncated section names");
  }
  std::vector<StateSection> State;
  for (const Elf64_Shdr &Section : Sections) {
    // A name offset outside the table would start the C string past the buffer. One inside it
    // finds an end in any case, because std::string keeps a zero after its last character.
    if (Section.sh_name >= Table.size()) {
      continue;
    }
    const std::string Name = Table.c_str() + Section.sh_name;
    // Names must match whole, so a section such as .data.rel.ro is left out. That .bss has no
    // bytes in the file does not matter: only address and size are taken here, and the contents
    // are later read from memory.
    if ((Name == ".data" || Name == ".bss") && (Section.sh_flags & SHF_ALLOC) != 0 &&
        Section.sh_size != 0) {
      State.push_back({Section.sh_addr, Section.sh_size});
    }
  }
  return State;
}

} // namespace

// A module opened with dlopen, its entry point and a snapshot of its writable data. Users counts
// the current holds. Take and Release do no locking of their own, so their callers hold
// LibraryLock, and each Release must pair with an earlier Take or the unsigned count wraps.
class LoadedModule {
public:
  explicit LoadedModule(const std::filesystem::path &File) {
    // RTLD_NOW resolves every function at load, so a missing routine fails here with a message
    // instead of in the middle of a boot.
    Handle = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr) {
      const char *Message = dlerror();
      throw std::runtime_error(
          File.string() + ": cannot load driver module: " + (Message ? Message : "unknown error"));
    }
    void *Symbol = dlsym(Handle, "_ModuleEntryPoint");
    link_map *Map = nullptr;
    // The link map supplies l_addr, the load base to which the section offsets are added below.
    if (Symbol == nullptr || dlinfo(Handle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
      dlclose(Handle);
      throw std::runtime_error(File.string() + ": driver module has no _ModuleEntryPoint");
    }
    EntryPoint = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Symbol);
    std::vector<StateSection> Sections;
    try {
      Sections = StateSectionsOf(File);
    } catch (const std::runtime_error &) {
      dlclose(Handle);
      throw;
    }
    // The snapshot comes from memory, not from the file, and before the driver is first entered,
    // so it includes the relocations dlopen applied. With a load base of 0x7f0000000000, a section
    // at offset 0x4000 is saved from 0x7f0000004000.
    for (const StateSection &Section : Sections) {
      Saved Copy{reinterpret_cast<std::uint8_t *>(Map->l_addr + Section.Offset),
                 std::vector<std::uint8_t>(Section.Size)};
      CopyState(Copy.Pristine.data(), Copy.Address, Section.Size);
      State.push_back(std::move(Copy));
    }
  }

  void Take() {
    // Only the step from no users to one restores the data. A second hold taken meanwhile shares
    // the live globals, since rewriting them would pull state from under a driver in use.
    if (Users++ == 0) {
      for (const Saved &Copy : State) {
        CopyState(Copy.Address, Copy.Pristine.data(), Copy.Pristine.size());
      }
    }
  }
  void Release() { --Users; }
  EFI_IMAGE_ENTRY_POINT Entry() const { return EntryPoint; }

private:
  struct Saved {
    std::uint8_t *Address;
    std::vector<std::uint8_t> Pristine;
  };
  void *Handle = nullptr;
  EFI_IMAGE_ENTRY_POINT EntryPoint = nullptr;
  std::vector<Saved> State;
  unsigned Users = 0;
};

namespace {

// One lock covers the module map and the user counts, so finding, loading and restoring a module
// is a single step to other threads.
std::mutex &LibraryLock() {
  static std::mutex Lock;
  return Lock;
}

LoadedModule &ModuleOf(const std::filesystem::path &File) {
  // Never unloaded: the process ends with its modules.
  static std::map<std::filesystem::path, std::unique_ptr<LoadedModule>> Loaded;
  std::error_code Error;
  // Different spellings of one path must give one key. dlopen would return the same mapping for
  // both, and a second LoadedModule would then snapshot globals a driver has already changed.
  std::filesystem::path Key = std::filesystem::weakly_canonical(File, Error);
  if (Error) {
    Key = File;
  }
  std::unique_ptr<LoadedModule> &Slot = Loaded[Key];
  // If loading throws, the empty slot stays in the map and the next call for this file tries
  // again.
  if (!Slot) {
    Slot = std::make_unique<LoadedModule>(File);
  }
  return *Slot;
}

} // namespace

ModuleHold::ModuleHold(const std::filesystem::path &File) {
  std::lock_guard<std::mutex> Guard(LibraryLock());
  Module = &ModuleOf(File);
  Module->Take();
}

ModuleHold::~ModuleHold() {
  if (Module != nullptr) {
    std::lock_guard<std::mutex> Guard(LibraryLock());
    Module->Release();
  }
}

// The hold changes hands without touching the user count, so no lock is needed; the null left in
// Other makes its destructor skip Release.
ModuleHold::ModuleHold(ModuleHold &&Other) noexcept
    : Module(std::exchange(Other.Module, nullptr)) {}

// Must not be called on a hold that was moved from, whose Module is null.
EFI_IMAGE_ENTRY_POINT ModuleHold::Entry() const {
  return Module->Entry();
}

} // namespace hostdxe
