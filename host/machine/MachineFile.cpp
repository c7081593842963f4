// SPDX-License-Identifier: MIT
//
// Reading a machine file, table by table, each through a TableReader.
#include "host/machine/MachineFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "host/core/Capsule.h"
#include "host/core/GuidText.h"
#include "host/core/InputFile.h"
#include "host/core/Ucs2Text.h"
#include "host/image/HostImageRegistry.h"
#include "host/loaders/PhysicalMemory.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/DiskTables.h"
#include "host/machine/FactoryTables.h"
#include "host/machine/FastBootTable.h"
#include "host/machine/PciPlacement.h"
#include "host/machine/PlatformPolicyTables.h"
#include "host/machine/PlatformVolume.h"
#include "host/machine/SetupSettings.h"
#include "host/machine/SetupTable.h"
#include "host/machine/TableReader.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {

namespace {

// Turns the text of a TOML machine file into a MachineDescription. LoadMachineFile reads the bytes
// and hands them to ParseMachine, which parses the TOML and passes one root TableReader and one
// Machine through a reader for each kind of table. The readers here check each value, report a bad
// one through Fail, which does not return, and add what they read to Machine. Their order matters:
// PCI devices come first, since later tables are checked against them, and disks come before
// keyboards, which need a free USB port. The boot mode names and the modes after them are parallel
// arrays and must keep the same order.
const std::vector<std::string> BootModeNames = {
    "full", "minimal", "no-changes", "defaults", "s4-resume", "flash-update", "recovery"};
const EFI_BOOT_MODE BootModes[] = {BOOT_WITH_FULL_CONFIGURATION,
                                   BOOT_WITH_MINIMAL_CONFIGURATION,
                                   BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
                                   BOOT_WITH_DEFAULT_SETTINGS,
                                   BOOT_ON_S4_RESUME,
                                   BOOT_ON_FLASH_UPDATE,
                                   BOOT_IN_RECOVERY_MODE};

// A PCD token number as written in a key: decimal or 0x-hexadecimal, no
// sign, at most 32 bits.
std::optional<UINTN> TokenNumber(std::string_view Text) {
  // The length limit comes before the conversion so that stoull cannot overflow: ten decimal
  // digits always fit in 64 bits. The range check after it then catches values such as 4294967296,
  // which has ten digits but needs 33 bits. "0x248" leaves the digits 248 and gives 584; "0x"
  // alone leaves none and is refused.
  bool Hex = Text.starts_with("0x") || Text.starts_with("0X");
  std::string_view Digits = Hex ? Text.substr(2) : Text;
  if (Digits.empty() || Digits.size() > (Hex ? 8 : 10) ||
      Digits.find_first_not_of(Hex ? "0123456789abcdefABCDEF" : "0123456789") !=
          std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t Value = std::stoull(std::string(Digits), nullptr, Hex ? 16 : 10);
  if (Value > 0xFFFFFFFF) {
    return std::nullopt;
  }
  return static_cast<UINTN>(Value);
}

// The capsule files [firmware] capsule names: one file or an array of them.
void ReadCapsules(TableReader &Reader, const std::filesystem::path &Base,
                  MachineDescription &Machine) {
  const toml::node *Node = Reader.Take("capsule");
  if (Node == nullptr) {
    return;
  }
  const std::vector<const toml::node *> Files = TableReader::OneOrMany(*Node);
  const char *Expected = "a capsule file or an array of them, relative to the machine file";
  // The key may be missing, but once it is there it has to name at least one file, so an empty
  // array is refused like one that is too long.
  if (Files.empty() || Files.size() > MaximumPendingCapsules) {
    Reader.Fail("capsule", Node,
                std::string(Expected) + ", at most " + std::to_string(MaximumPendingCapsules));
  }
  for (const toml::node *File : Files) {
    const std::optional<std::string> Name = File->value<std::string>();
    if (!Name || Name->empty()) {
      Reader.Fail("capsule", File, Expected);
    }
    try {
      // Capsules keep the order of the array. A relative name is looked up below Base, while an
      // absolute one replaces Base, as the path operator / does. A failure is reported on the
      // entry itself, so the message points at the file that caused it.
      Machine.Capsules.push_back(ReadCapsuleFile(Base / *Name));
    } catch (const CapsuleError &Error) {
      Reader.Fail("capsule", File, std::string("a capsule file (") + Error.what() + ")");
    }
  }
}

void ReadFirmware(const toml::table &Table, const std::string &Source,
                  const std::filesystem::path &Base, MachineDescription &Machine) {
  TableReader Reader(Table, "firmware", Source);
  if (auto Mode = Reader.Choice("boot_mode", BootModeNames)) {
    // Choice gives the index of the matching name, which picks the mode at the same place in the
    // parallel array: "s4-resume" is index 4 and gives BOOT_ON_S4_RESUME.
    Machine.Firmware.BootMode = BootModes[*Mode];
  }
  if (const toml::node *List = Reader.Take("boot_modes")) {
    const toml::array *Array = List->as_array();
    if (Array == nullptr || Array->empty()) {
      Reader.Fail("boot_modes", List, "an array of boot modes, one per boot (\"full\", ...)");
    }
    for (const toml::node &Entry : *Array) {
      // An entry that is not a string becomes an empty name, which matches no mode, so a wrong
      // type and an unknown name end in the same error.
      auto Mode = BootModeFromName(Entry.value<std::string>().value_or(""));
      if (!Mode) {
        Reader.Fail("boot_modes", &Entry,
                    "one of full, minimal, no-changes, defaults, s4-resume, flash-update, "
                    "recovery");
      }
      Machine.BootModes.push_back(*Mode);
    }
  }
  Machine.CapsuleHob = Reader.Boolean("capsule_hob").value_or(false);
  ReadCapsules(Reader, Base, Machine);
  // Read before memory_mb, whose upper limit depends on it.
  Machine.RunLoaders = Reader.Boolean("run_loaders").value_or(false);
  if (auto Memory = Reader.Integer<std::uint64_t>("memory_mb", 16, 65536)) {
    // Megabytes to bytes: 16 becomes 16777216. The largest value, 65536, becomes 2^36, which needs
    // the 64-bit type the integer was read as.
    Machine.Firmware.MemoryBytes = *Memory << 20;
    if (Machine.RunLoaders && Machine.Firmware.MemoryBytes > MaxLoaderMemoryBytes) {
      Reader.Fail("memory_mb", Table.get("memory_mb"),
                  "at most " + std::to_string(MaxLoaderMemoryBytes >> 20) +
                      " with run_loaders: loaders see the memory at its physical addresses, "
                      "below 2 GiB");
    }
  }
  if (const toml::table *Pcd = Reader.SubTable("pcd")) {
    // The keys of this table are token numbers and not fixed names, so the loop walks the table
    // itself. The reader built inside serves only to report errors under the name firmware.pcd.
    for (const auto &[Key, Node] : *Pcd) {
      TableReader Tokens(*Pcd, "firmware.pcd", Source);
      std::optional<UINTN> Token = TokenNumber(Key.str());
      if (!Token) {
        Tokens.Fail(Key.str(), &Node, "a token number from 0 to 0xFFFFFFFF as the key (\"0x248\")");
      }
      // The type of the value decides the kind of PCD: true or false goes to the boolean map, an
      // integer to the 8-bit map. The range is tested on the 64-bit value, before the cast could
      // cut 256 down to 0.
      if (Node.is_boolean()) {
        Machine.PcdBooleans[*Token] = *Node.value<bool>();
      } else if (Node.is_integer() && *Node.value<std::int64_t>() >= 0 &&
                 *Node.value<std::int64_t>() <= 255) {
        Machine.Pcd8[*Token] = static_cast<std::uint8_t>(*Node.value<std::int64_t>());
      } else {
        Tokens.Fail(Key.str(), &Node, "true, false or an 8-bit integer");
      }
    }
  }
  if (const toml::table *Msrs = Reader.SubTable("msr")) {
    for (const auto &[Key, Node] : *Msrs) {
      TableReader Registers(*Msrs, "firmware.msr", Source);
      std::uint32_t Index = 0;
      try {
        std::size_t Used = 0;
        const std::string Text(Key.str());
        // Base 0 lets the prefix choose the base, so "0xCE" and "206" name the same register.
        // stoul stops quietly at the first character it cannot use, hence the test of Used: for
        // "0xCEh" it is 4 of 5 characters. Trailing text and a number beyond 32 bits are thrown as
        // out_of_range, so that they share one error with what stoul itself refuses.
        const unsigned long Parsed = std::stoul(Text, &Used, 0);
        if (Used != Text.size() || Parsed > 0xFFFFFFFFul) {
          throw std::out_of_range(Text);
        }
        Index = static_cast<std::uint32_t>(Parsed);
      } catch (const std::exception &) {
        Registers.Fail(Key.str(), &Node, "an MSR number as the key (\"0xCE\")");
      }
      if (!Node.is_integer()) {
        Registers.Fail(Key.str(), &Node, "an integer (the register's 64 bits)");
      }
      // TOML integers are signed, so a register with its top bit set may have to be written as a
      // negative number. The cast keeps the bits: -1 gives 0xFFFFFFFFFFFFFFFF.
      Machine.Msrs[Index] = static_cast<std::uint64_t>(*Node.value<std::int64_t>());
    }
  }
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  // Each of these keys becomes a one-byte variable without the non-volatile attribute, set anew at
  // every boot. A missing key adds no variable, which is not the same as adding one of value 0.
  // The names are plain ASCII, so widening them character by character is enough.
  for (const char *Name : {"SecureBoot", "SetupMode", "AuditMode"}) {
    if (auto Value = Reader.Integer<std::uint8_t>(Name, 0, 1)) {
      std::string Text = Name;
      Machine.BootVariables.push_back(
          {std::u16string(Text.begin(), Text.end()),
           Global,
           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
           {*Value}});
    }
  }
  Reader.Finish();
}

// Attributes a machine may give its variables: boot-service access with any
// of non-volatile, runtime access, hardware error record and the
// authenticated-write kinds; append-write is a way of writing, not of being.
constexpr UINT32 VariableAttributeBits = 0x3F;

// The longest name a non-volatile variable may have, in UTF-8 bytes: it is
// the start of a store file's name, which also carries the GUID.
constexpr std::size_t LongestStoredName = 200;

// A Setup (the platform's set-up record) the firmware can read: long enough
// to hold every switch.
void RequireWholeSetup(TableReader &Reader, const toml::table &Table,
                       const VariableSetting &Setting) {
  // Only the variable with both this name and this GUID is held to the length. One that shares
  // just the name or just the GUID passes at any size, and so does a Setup longer than the
  // shortest one.
  const EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
  if (Setting.Name != u"Setup" || Setting.Guid != SetupGuid ||
      Setting.Data.size() >= ShortestSetupSize()) {
    return;
  }
  Reader.Fail("data", Table.get("data"),
              "a Setup of at least " + std::to_string(ShortestSetupSize()) +
                  " bytes, which holds every switch the firmware reads (the last, usb_devices, "
                  "at offset " +
                  std::to_string(ShortestSetupSize() - 1) + "; the factory record has " +
                  std::to_string(FactoryRecord(SetupRecord::Setup).Data.size()) + "), not " +
                  std::to_string(Setting.Data.size()));
}

void ReadVariables(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  const VariableStoreLimits Limits;
  // Runs over all the [[variable]] tables, counting a fixed overhead, the name and the data of
  // each non-volatile one. The check near the end of the loop therefore fails on the table that
  // first takes the total past the store's size, even if that table is small itself.
  std::uint64_t NonVolatileBytes = 0;
  // Each variable by name and GUID, with the line that gave it.
  std::map<std::pair<std::u16string, std::string>, std::uint32_t> Given;
  for (const toml::table *Table : Root.Tables("variable")) {
    TableReader Reader(*Table, "variable", Source);
    VariableSetting Setting;
    auto Name = Reader.String("name");
    if (!Name || Name->empty()) {
      Reader.Fail("name", nullptr, "the variable's name");
    }
    std::optional<std::u16string> Wide = Utf8ToUcs2(*Name);
    // UEFI passes variable names as null-terminated strings, so a NUL inside one would cut it
    // short there. It is refused together with text that does not fit in UCS-2.
    if (!Wide || Wide->find(u'\0') != std::u16string::npos) {
      Reader.Fail("name", Table->get("name"), "UTF-8 text within the basic multilingual plane");
    }
    Setting.Name = std::move(*Wide);
    // Without a guid the variable lands in the UEFI global namespace, where BootOrder and the
    // Boot#### options live.
    std::string GuidText = Reader.String("guid").value_or("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
    auto Guid = ParseGuid(GuidText);
    if (!Guid) {
      Reader.Fail("guid", Table->get("guid"), "a GUID in the 8-4-4-4-12 form");
    }
    Setting.Guid = *Guid;
    // The range lets append-write (0x40) through on purpose of the mask below, which refuses it
    // with a message that lists the allowed bits. A value of 7 passes; 5 fails, as it lacks
    // boot-service access.
    if (auto Attributes = Reader.Integer<UINT32>("attributes", 1, 0x7F)) {
      if ((*Attributes & ~VariableAttributeBits) != 0 ||
          (*Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
        Reader.Fail("attributes", Table->get("attributes"),
                    "boot-service access (2) with any of 1, 4, 8, 0x10, 0x20");
      }
      Setting.Attributes = *Attributes;
    }
    auto Data = Reader.String("data");
    if (Data) {
      Setting.Data = HexData(Reader, "data", Table->get("data"), *Data);
    }
    // Two bytes for each character and two for the terminator: "BootOrder" counts 2 * (9 + 1) = 20
    // bytes. The name and the data share one limit, so the error below blames the name only when
    // there is no data to blame.
    const std::uint64_t NameBytes = 2 * (Setting.Name.size() + 1);
    if (NameBytes + Setting.Data.size() > Limits.MaximumVariableSize) {
      Reader.Fail(Setting.Data.empty() ? "name" : "data",
                  Table->get(Setting.Data.empty() ? "name" : "data"),
                  "a name and data of at most " + std::to_string(Limits.MaximumVariableSize) +
                      " bytes together (the name counts 2 bytes a character)");
    }
    // Only a non-volatile variable becomes a file in the store, so only its name has to work as a
    // file name. The length is taken from the UTF-8 text and not from the UCS-2 name: 100
    // characters of three bytes each make 300 bytes and are too long.
    bool NonVolatile = (Setting.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    if (NonVolatile && (Name->size() > LongestStoredName ||
                        !VariableStore::FileNameOf(Setting.Name, Setting.Guid))) {
      Reader.Fail("name", Table->get("name"),
                  "a name a store file can have: no '/', at most 200 bytes in UTF-8");
    }
    if (Setting.Data.empty()) {
      // A variable of no bytes does not exist: writing one deletes it.
      Reader.Fail("data", Table->get("data"),
                  "the variable's bytes in hexadecimal, at least one (a variable without data "
                  "does not exist)");
    }
    // Placed after the check for empty data, so an empty Setup is reported as having no data and
    // not as being too short.
    RequireWholeSetup(Reader, *Table, Setting);
    if (NonVolatile) {
      NonVolatileBytes += VariableStore::RecordOverhead + NameBytes + Setting.Data.size();
      if (NonVolatileBytes > Limits.NonVolatileStorageSize) {
        Reader.Fail("data", Table->get("data"),
                    "variables that fit in the store together (" +
                        std::to_string(Limits.NonVolatileStorageSize) + " bytes)");
      }
    }
    // The name was checked above, so its node exists here. try_emplace leaves an existing entry
    // alone, so Earlier keeps the line of the first table that gave the variable. The GUID is
    // formatted anew from its parsed value, so the comparison does not depend on how each table
    // spelled it.
    const std::uint32_t Line = Table->get("name")->source().begin.line;
    if (auto [Earlier, Added] = Given.try_emplace({Setting.Name, FormatGuid(Setting.Guid)}, Line);
        !Added) {
      Reader.Fail("name", Table->get("name"),
                  "a variable no other [[variable]] gives (line " +
                      std::to_string(Earlier->second) + " gives " + *Name + " of GUID " +
                      FormatGuid(Setting.Guid) + " already)");
    }
    // By default a variable goes into a new store only, and later changes to it last. With initial
    // = false it is set again at the start of every boot. Setting is moved from here, so nothing
    // may use it after this point.
    bool Initial = Reader.Boolean("initial").value_or(true);
    Reader.Finish();
    (Initial ? Machine.InitialVariables : Machine.BootVariables).push_back(std::move(Setting));
  }
}

// The UEFI driver an add-in card's option ROM carries: a boot-service driver
// that starts and returns, so that whether it ran shows in the trace.
std::vector<std::uint8_t> AddInCardDriverImage() {
  constexpr EFI_GUID AddInCardDriverGuid =
      EFI_GUID_VALUE(0x3F1C2B7A, 0x9D4E, 0x4A61, 0xB2, 0x85, 0x6E, 0x0C, 0x1D, 0x7A, 0x4F, 0x93);
  constexpr std::uint16_t BootServiceDriver = 11;
  return BuildHostBackedImage(AddInCardDriverGuid, BootServiceDriver);
}

PciDeviceDescription ReadPciDevice(const toml::table &Table, const std::string &Source) {
  TableReader Reader(Table, "pci", Source);
  PciDeviceDescription Device;
  Device.Bus = Reader.Integer<std::uint8_t>("bus", 0, 255).value_or(0);
  // Only device and class must be given, and the other keys have defaults. A table with just those
  // two describes function 0 on bus 0 with vendor 0x8086 and device ID 0.
  auto Number = Reader.Integer<std::uint8_t>("device", 0, 31);
  if (!Number) {
    Reader.Fail("device", nullptr, "the device number (0-31)");
  }
  Device.Device = *Number;
  Device.Function = Reader.Integer<std::uint8_t>("function", 0, 7).value_or(0);
  Device.VendorId = Reader.Integer<std::uint16_t>("vendor_id", 0, 0xFFFF).value_or(0x8086);
  Device.DeviceId = Reader.Integer<std::uint16_t>("device_id", 0, 0xFFFF).value_or(0);
  auto Class = Reader.Integer<std::uint8_t>("class", 0, 255);
  if (!Class) {
    Reader.Fail("class", nullptr, "the base class code");
  }
  Device.BaseClass = *Class;
  Device.SubClass = Reader.Integer<std::uint8_t>("subclass", 0, 255).value_or(0);
  Device.ProgrammingInterface = Reader.Integer<std::uint8_t>("interface", 0, 255).value_or(0);
  Device.Embedded = Reader.Boolean("embedded").value_or(false);
  Device.EmbeddedRom = Reader.Boolean("embedded_rom").value_or(false);
  Device.LegacyRom = Reader.Boolean("legacy_rom").value_or(false);
  // The switch gives the card a single option ROM, built in memory, so the machine file needs no
  // image file for it.
  if (Reader.Boolean("uefi_driver").value_or(false)) {
    Device.OptionRoms.push_back({AddInCardDriverImage(), PciRomPathKind::RelativeOffset, 0});
  }
  Reader.Finish();
  return Device;
}

// A [[display]] or [[nic]] describes one controller of the machine's PCI
// bus, of the class it needs, and no other table of its kind describes it.
template <typename Description>
void RequireOnePerController(TableReader &Reader, const toml::table &Table,
                             const MachineDescription &Machine,
                             const std::vector<Description> &Earlier, const Description &Read,
                             const PciClass &Class, const char *Kind) {
  RequirePciDevice(Reader, Table, Machine, {0, Read.Bus, Read.Device, Read.Function}, Class);
  // Earlier does not hold Read yet: the callers add a description only after this check, otherwise
  // every table would clash with itself. Bus, device and function must all match, so two functions
  // of one device count as two controllers.
  for (const Description &Other : Earlier) {
    if (Other.Bus == Read.Bus && Other.Device == Read.Device && Other.Function == Read.Function) {
      Reader.Fail("pci_device", Table.get("pci_device"),
                  std::string("a controller no other ") + Kind + " describes");
    }
  }
}

// A USB root port holds one device: a keyboard, or a disk.
void RequireFreeUsbPort(TableReader &Reader, const toml::table &Table,
                        const MachineDescription &Machine,
                        const console::KeyboardDescription &Keyboard) {
  const storage::PciLocation Location{0, 0, Keyboard.Device, Keyboard.Function};
  // The keyboard being read is not in this list yet, since ReadKeyboards adds it only after the
  // check. The same port number on another controller is no clash.
  for (const console::KeyboardDescription &Other : Machine.Keyboards) {
    if (Other.Device == Keyboard.Device && Other.Function == Keyboard.Function &&
        Other.Port == Keyboard.Port) {
      Reader.Fail("port", Table.get("port"),
                  "a root port no other keyboard uses (" + std::to_string(Keyboard.Port) +
                      " has one)");
    }
  }
  // ParseMachine reads the disks before the keyboards, so every USB disk is known by now. Only an
  // xHCI controller at the keyboard's own address counts; drives on controllers of other kinds
  // have ports too, but not USB ones.
  for (const storage::StorageControllerDescription &Controller : Machine.StorageControllers) {
    if (Controller.Kind != storage::ControllerKind::Xhci || !(Controller.Location == Location)) {
      continue;
    }
    for (const storage::AttachedDrive &Drive : Controller.Drives) {
      if (Drive.Port == Keyboard.Port) {
        Reader.Fail("port", Table.get("port"),
                    "a root port no USB disk uses (" + std::to_string(Keyboard.Port) +
                        " has the disk " + (Drive.Model.empty() ? "" : Drive.Model + " ") +
                        Drive.Serial + ")");
      }
    }
  }
}

std::vector<console::GraphicsMode> ReadModes(TableReader &Reader) {
  std::vector<console::GraphicsMode> Modes;
  const toml::node *Node = Reader.Take("modes");
  if (Node == nullptr) {
    // The defaults come from a freshly constructed display, so they are defined in one place only.
    return console::DisplayDescription{}.Modes;
  }
  const toml::array *Array = Node->as_array();
  if (Array == nullptr || Array->empty()) {
    Reader.Fail("modes", Node, "a non-empty array of modes such as \"1024x768\"");
  }
  for (const toml::node &Entry : *Array) {
    auto Text = Entry.value<std::string>();
    unsigned Width = 0, Height = 0;
    char Separator = 0, Extra = 0;
    // The string test stands first so that Text is read only when it holds a value. The last %c is
    // there to catch trailing text: "1024x768" fills three fields and passes, "1024x768i" fills
    // four and "1024" only one, and both are refused. Zero sizes are refused separately, since
    // they scan well.
    if (!Entry.is_string() ||
        std::sscanf(Text->c_str(), "%u%c%u%c", &Width, &Separator, &Height, &Extra) != 3 ||
        Separator != 'x' || Width == 0 || Height == 0 || Width > 8192 || Height > 8192) {
      Reader.Fail("modes", &Entry, "a mode such as \"1024x768\" (at most 8192x8192)");
    }
    Modes.push_back({Width, Height});
  }
  return Modes;
}

void ReadDisplays(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  for (const toml::table *Table : Root.Tables("display")) {
    TableReader Reader(*Table, "display", Source);
    console::DisplayDescription Display;
    const storage::PciLocation Location = ReadPciLocation(Reader, "the display controller");
    Display.Bus = Location.Bus;
    Display.Device = Location.Device;
    Display.Function = Location.Function;
    // Runs as soon as the address is known, and needs the [[pci]] devices to be in Machine
    // already: a display describes a controller but does not create one.
    RequireOnePerController(Reader, *Table, Machine, Machine.Displays, Display, DisplayClass,
                            "[[display]]");
    Display.Modes = ReadModes(Reader);
    if (const toml::node *Outputs = Reader.Take("outputs")) {
      const toml::array *Array = Outputs->as_array();
      if (Array == nullptr) {
        Reader.Fail("outputs", Outputs, "an array of _ADR values");
      }
      // A given list replaces the default outputs and does not add to them, so an empty array
      // leaves the display with none.
      Display.Outputs.clear();
      for (const toml::node &Entry : *Array) {
        auto Value = Entry.value<std::int64_t>();
        // is_integer stands first, so Value is read only when it holds a number. The range is
        // checked on the signed 64-bit value, where 0x80000100 is still positive, before the cast
        // to 32 bits.
        if (!Entry.is_integer() || *Value < 0 || *Value > 0xFFFFFFFF) {
          Reader.Fail("outputs", &Entry, "an _ADR value (a 32-bit integer)");
        }
        Display.Outputs.push_back(static_cast<std::uint32_t>(*Value));
      }
    }
    // Comes after the address and the outputs, because the variable is made from the display as
    // read so far. It joins InitialVariables, so the choice reaches only a store that holds no
    // variable yet and does not override one made in a later boot.
    if (auto Chosen = Reader.Integer<std::uint32_t>("chosen_output", 0, 0xFFFFFFFF)) {
      Machine.InitialVariables.push_back(ChosenOutputVariable(Display, *Chosen));
    }
    Reader.Finish();
    Machine.Displays.push_back(std::move(Display));
  }
}

void ReadKeyboards(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  for (const toml::table *Table : Root.Tables("keyboard")) {
    TableReader Reader(*Table, "keyboard", Source);
    console::KeyboardDescription Keyboard;
    auto Device = Reader.Integer<std::uint8_t>("pci_device", 0, 31);
    if (!Device) {
      Reader.Fail("pci_device", nullptr, "the USB host controller's PCI device number");
    }
    Keyboard.Device = *Device;
    Keyboard.Function = Reader.Integer<std::uint8_t>("pci_function", 0, 7).value_or(0);
    // A [[keyboard]] has no bus key: its controller is looked for on bus 0 and must be of the xHCI
    // class.
    RequirePciDevice(Reader, *Table, Machine, {0, 0, Keyboard.Device, Keyboard.Function},
                     XhciClass);
    // The port falls back to the one a new description carries, and has to be settled before the
    // check for a free port, which compares it.
    Keyboard.Port = Reader.Integer<std::uint8_t>("port", 0, 255).value_or(Keyboard.Port);
    RequireFreeUsbPort(Reader, *Table, Machine, Keyboard);
    if (auto Keys = Reader.String("keys")) {
      auto Text = Utf8ToUcs2(*Keys);
      if (!Text) {
        Reader.Fail("keys", Table->get("keys"), "UTF-8 text within the basic multilingual plane");
      }
      Keyboard.Keys = *Text;
    }
    Reader.Finish();
    Machine.Keyboards.push_back(std::move(Keyboard));
  }
}

std::vector<std::uint8_t> ReadImageFile(TableReader &Reader, const toml::table &Table,
                                        std::string_view Key, const std::filesystem::path &Base,
                                        const std::string &Name) {
  // Name is resolved against Base, and Key says which entry of Table an error should point at, so
  // one helper serves the shell, the boot images and the volume's files. Nothing is returned after
  // the catch because Fail does not return.
  try {
    return ReadInputFile(Base / Name, ImageFileLimit);
  } catch (const InputFileError &Error) {
    Reader.Fail(Key, Table.get(Key), "a readable file (" + std::string(Error.what()) + ")");
  }
}

std::array<std::uint8_t, 6> MacFromText(TableReader &Reader, const toml::node *Node,
                                        const std::string &Text) {
  std::array<std::uint8_t, 6> Mac{};
  unsigned Parts[6] = {};
  char Extra = 0;
  // %2x also accepts a single digit, so the length test demands the full form: six pairs and five
  // colons are 17 characters, and "0:1B:21:3C:4D:5E" with 16 is refused. The seventh field would
  // be filled only by trailing text, which makes the count 7 and not 6.
  if (std::sscanf(Text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &Parts[0], &Parts[1], &Parts[2],
                  &Parts[3], &Parts[4], &Parts[5], &Extra) != 6 ||
      Text.size() != 17) {
    Reader.Fail("mac", Node, "a MAC address such as \"00:1B:21:3C:4D:5E\"");
  }
  for (std::size_t Index = 0; Index < Mac.size(); Index++) {
    Mac[Index] = static_cast<std::uint8_t>(Parts[Index]);
  }
  return Mac;
}

void ReadNics(TableReader &Root, const std::string &Source, const std::filesystem::path &Base,
              MachineDescription &Machine) {
  for (const toml::table *Table : Root.Tables("nic")) {
    TableReader Reader(*Table, "nic", Source);
    net::NicDescription Nic;
    const storage::PciLocation Location = ReadPciLocation(Reader, "the network controller");
    Nic.Bus = Location.Bus;
    Nic.Device = Location.Device;
    Nic.Function = Location.Function;
    RequireOnePerController(Reader, *Table, Machine, Machine.Nics, Nic, NetworkClass, "[[nic]]");
    if (auto Mac = Reader.String("mac")) {
      Nic.Mac = MacFromText(Reader, Table->get("mac"), *Mac);
    }
    // A NIC offers all four kinds of network boot unless the file turns one off, so a table that
    // wants just one of them has to set the other three to false.
    Nic.PxeIpv4 = Reader.Boolean("pxe_ipv4").value_or(true);
    Nic.PxeIpv6 = Reader.Boolean("pxe_ipv6").value_or(true);
    Nic.HttpIpv4 = Reader.Boolean("http_ipv4").value_or(true);
    Nic.HttpIpv6 = Reader.Boolean("http_ipv6").value_or(true);
    Nic.HttpUri = Reader.String("http_uri").value_or("");
    auto Image = Reader.String("boot_image");
    auto Loader = Reader.String("boot_loader");
    if (Image && Loader) {
      Reader.Fail("boot_loader", Table->get("boot_loader"), "either boot_image or boot_loader");
    }
    if (Image) {
      // Held through a shared pointer to const data, so copies of the description share one image
      // instead of copying its bytes.
      Nic.BootImage = std::make_shared<const std::vector<std::uint8_t>>(
          ReadImageFile(Reader, *Table, "boot_image", Base, *Image));
    } else if (Loader) {
      Nic.BootImage =
          std::make_shared<const std::vector<std::uint8_t>>(BuildOsLoaderImage(*Loader));
    }
    Reader.Finish();
    Machine.Nics.push_back(std::move(Nic));
  }
}

EFI_FV_FILETYPE FileTypeOf(TableReader &Reader, const toml::table &Table, const std::string &Name) {
  if (Name == "driver") {
    return EFI_FV_FILETYPE_DRIVER;
  }
  if (Name == "application") {
    return EFI_FV_FILETYPE_APPLICATION;
  }
  Reader.Fail("type", Table.get("type"), "driver or application");
}

// [firmware_volume] and its [[firmware_volume.file]] entries: the
// platform's volume. Without the table the volume holds the built-in shell.
void ReadFirmwareVolume(TableReader &Root, const std::string &Source,
                        const std::filesystem::path &Base, MachineDescription &Machine) {
  fv::FirmwareVolumeDescription Volume;
  Volume.Name = PlatformVolumeGuid;
  const toml::table *Table = Root.SubTable("firmware_volume");
  // No table and an empty table lead to the same volume, one with the built-in shell. Either way
  // exactly one volume is added to Machine.
  if (Table == nullptr) {
    Volume.Files.push_back(
        ApplicationFile(BuiltInShellFileGuid, BuildOsLoaderImage("built-in shell")));
    Machine.Volumes.push_back(std::move(Volume));
    return;
  }
  TableReader Reader(*Table, "firmware_volume", Source);
  // An image of its own takes the place of the built-in shell, and the shell switch is asked for
  // only when there is none. With neither key the built-in shell goes in; shell = false leaves the
  // volume without a shell.
  if (auto Shell = Reader.String("shell_image")) {
    Volume.Files.push_back(ApplicationFile(
        BuiltInShellFileGuid, ReadImageFile(Reader, *Table, "shell_image", Base, *Shell)));
  } else if (Reader.Boolean("shell").value_or(true)) {
    Volume.Files.push_back(
        ApplicationFile(BuiltInShellFileGuid, BuildOsLoaderImage("built-in shell")));
  }
  if (const toml::node *Order = Reader.Take("first_boot_order")) {
    const toml::array *Array = Order->as_array();
    if (Array == nullptr) {
      Reader.Fail("first_boot_order", Order, "an array of class codes");
    }
    if (Array->size() > 0xFFFF) {
      Reader.Fail("first_boot_order", Order, "at most 65535 class codes (the count is 16 bits)");
    }
    std::vector<std::uint16_t> Codes;
    for (const toml::node &Entry : *Array) {
      auto Value = Entry.value<std::int64_t>();
      if (!Entry.is_integer() || *Value < 0 || *Value > 0xFFFF) {
        Reader.Fail("first_boot_order", &Entry, "a class code from 0 to 0xFFFF");
      }
      Codes.push_back(static_cast<std::uint16_t>(*Value));
    }
    // Added even when the array is empty, so "first_boot_order = []" gives a file with no codes,
    // while a missing key gives no file at all.
    Volume.Files.push_back(FirstBootOrderFile(Codes));
  }
  for (const toml::table *File : Reader.Tables("file")) {
    TableReader FileReader(*File, "firmware_volume.file", Source);
    auto GuidText = FileReader.String("guid");
    // A missing guid and one that does not parse both end up as no value, so one check covers
    // them.
    std::optional<EFI_GUID> Name = GuidText ? ParseGuid(*GuidText) : std::nullopt;
    if (!Name) {
      FileReader.Fail("guid", File->get("guid"), "the file's name GUID in the 8-4-4-4-12 form");
    }
    EFI_FV_FILETYPE Type =
        FileTypeOf(FileReader, *File, FileReader.String("type").value_or("driver"));
    auto Image = FileReader.String("image");
    if (!Image) {
      FileReader.Fail("image", nullptr, "a PE/COFF image file for the file's PE32 section");
    }
    Volume.Files.push_back(
        ApplicationFile(*Name, ReadImageFile(FileReader, *File, "image", Base, *Image), Type));
    FileReader.Finish();
  }
  Reader.Finish();
  Machine.Volumes.push_back(std::move(Volume));
}

std::uint16_t BbsTypeOf(TableReader &Reader, const toml::table &Table, const std::string &Name) {
  static const std::pair<const char *, std::uint16_t> Types[] = {
      {"floppy", 0x01}, {"harddrive", 0x02}, {"cdrom", 0x03}, {"pcmcia", 0x04},
      {"usb", 0x05},    {"network", 0x06},   {"bev", 0x80},   {"unknown", 0xFF}};
  for (const auto &[Text, Value] : Types) {
    if (Name == Text) {
      return Value;
    }
  }
  Reader.Fail("type", Table.get("type"),
              "one of floppy, harddrive, cdrom, pcmcia, usb, network, bev, unknown");
}

void ReadLegacyBios(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  const toml::table *Table = Root.SubTable("legacy_bios");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "legacy_bios", Source);
  legacy::LegacyBiosDescription Bios;
  // Sums over all the entries: "SATA disk" adds 9 + 1 = 10 bytes and an empty description adds
  // none. The error therefore falls on the entry that takes the total past 0x10000.
  std::size_t DescriptionBytes = 0;
  for (const toml::table *Entry : Reader.Tables("bbs")) {
    TableReader EntryReader(*Entry, "legacy_bios.bbs", Source);
    legacy::BbsEntryDescription Bbs;
    Bbs.DeviceType =
        BbsTypeOf(EntryReader, *Entry, EntryReader.String("type").value_or("harddrive"));
    Bbs.BootPriority = EntryReader.Integer<std::uint16_t>("priority", 0, 0xFFFF).value_or(0xFFFE);
    Bbs.Bus = EntryReader.Integer<std::uint8_t>("pci_bus", 0, 255).value_or(0);
    Bbs.Device = EntryReader.Integer<std::uint8_t>("pci_device", 0, 31).value_or(0);
    Bbs.Function = EntryReader.Integer<std::uint8_t>("pci_function", 0, 7).value_or(0);
    Bbs.Class = EntryReader.Integer<std::uint8_t>("class", 0, 255).value_or(Bbs.Class);
    Bbs.SubClass = EntryReader.Integer<std::uint8_t>("subclass", 0, 255).value_or(Bbs.SubClass);
    Bbs.Description = EntryReader.String("description").value_or("");
    for (unsigned char Char : Bbs.Description) {
      if (Char < 0x20 || Char > 0x7E) {
        EntryReader.Fail("description", Entry->get("description"), "printable ASCII text");
      }
    }
    // Each description and its terminator live in the 64 KiB real-mode window.
    DescriptionBytes += Bbs.Description.empty() ? 0 : Bbs.Description.size() + 1;
    if (DescriptionBytes > 0x10000) {
      EntryReader.Fail("description", Entry->get("description"),
                       "descriptions of at most 64 KiB together, terminators included");
    }
    EntryReader.Finish();
    Bios.Entries.push_back(std::move(Bbs));
  }
  Reader.Finish();
  // Set even when the table lists no entries: it is the presence of [legacy_bios] that gives the
  // machine a compatibility BIOS.
  Machine.LegacyBios = std::move(Bios);
}

// A flash image is created when missing; one that exists is written in
// place, so it must be the chip's whole contents in a regular file of its
// own (not a link to one).
void RequireFlashImage(TableReader &Reader, const toml::table &Table,
                       const std::filesystem::path &File, std::uint64_t ChipSize) {
  std::error_code Error;
  // symlink_status looks at the link itself and not at its target, so a link to a file that is not
  // there still counts as existing. It then goes on to the open below, which refuses links, and is
  // not taken for an image yet to be created.
  if (!std::filesystem::exists(std::filesystem::symlink_status(File, Error))) {
    return;
  }
  try {
    const InputFile Opened = InputFile::Open(File, FileKinds::RegularOnly, Links::Refuse);
    // The size must match exactly, in both directions: a shorter file would not cover the chip,
    // and a longer one would hold bytes the chip does not have.
    if (Opened.Size() != ChipSize) {
      Reader.Fail("image", Table.get("image"),
                  "a flash image of the chip's " + std::to_string(ChipSize) + " bytes (" +
                      File.string() + " holds " + std::to_string(Opened.Size()) + ")");
    }
  } catch (const InputFileError &Failure) {
    Reader.Fail("image", Table.get("image"),
                "a flash image file (" + File.string() + ": " + Failure.Why() + ")");
  }
}

void ReadSpiFlash(TableReader &Root, const std::string &Source,
                  const std::filesystem::path &BaseDirectory, MachineDescription &Machine) {
  const toml::table *Table = Root.SubTable("spi_flash");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "spi_flash", Source);
  spi::SpiFlashDescription Flash;
  Flash.Chip.JedecId = Reader.Integer<std::uint32_t>("jedec_id", 0, 0xFFFFFF).value_or(0x1840EF);
  if (auto Size = Reader.Integer<std::uint32_t>("size_kb", 64, 1u << 20)) {
    // A power of 2 has a single bit set, so clearing its lowest bit leaves zero: 16384 & 16383 is
    // 0, while 100 & 99 is 96 and is refused. Zero would pass this test too, but the range from 64
    // already excludes it.
    if ((*Size & (*Size - 1)) != 0) {
      Reader.Fail("size_kb", Table->get("size_kb"), "a power of 2 from 64 to 1048576");
    }
    Flash.Chip.Size = static_cast<std::uint64_t>(*Size) << 10;
  }
  Flash.Chip.Status = Reader.Integer<std::uint8_t>("status", 0, 0xFF).value_or(0);
  Flash.Chip.BusyReadsAfterErase =
      Reader.Integer<unsigned>("busy_reads", 0, 100000).value_or(Flash.Chip.BusyReadsAfterErase);
  Flash.Chip.GloballyLocked = Reader.Boolean("globally_locked").value_or(false);
  if (auto Image = Reader.String("image")) {
    if (Image->empty()) {
      Reader.Fail("image", Table->get("image"), "a file name");
    }
    Flash.ImageFile = BaseDirectory / *Image;
    // Compares the file with the chip's size, so size_kb has to be read before image. Without
    // size_kb the size is the one a new description carries.
    RequireFlashImage(Reader, *Table, *Flash.ImageFile, Flash.Chip.Size);
  }
  Flash.TopSwap = Reader.Boolean("top_swap").value_or(false);
  Flash.StatusWritesLocked = Reader.Boolean("status_writes_locked").value_or(false);
  Flash.BiosGuard = Reader.Boolean("bios_guard").value_or(false);
  Reader.Finish();
  Machine.SpiFlash = std::move(Flash);
}

void ReadPlatform(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  const toml::table *Table = Root.SubTable("platform");
  if (Table == nullptr) {
    return;
  }
  TableReader Reader(*Table, "platform", Source);
  Machine.ImageMeasurement = Reader.Boolean("image_measurement").value_or(false);
  Machine.Tcg = Reader.Boolean("tcg").value_or(false);
  Machine.SmmCommunication = Reader.Boolean("smm_communication").value_or(false);
  Machine.PlatformControl = Reader.Boolean("platform_control").value_or(false);
  Machine.BootNotification = Reader.Boolean("boot_notification").value_or(false);
  for (const toml::table *Image : Reader.Tables("firmware_image")) {
    TableReader ImageReader(*Image, "platform.firmware_image", Source);
    platform::FirmwareImageDescription Description;
    auto GuidText = ImageReader.String("type_guid");
    std::optional<EFI_GUID> Type = GuidText ? ParseGuid(*GuidText) : std::nullopt;
    if (!Type) {
      ImageReader.Fail("type_guid", Image->get("type_guid"), "the image type GUID, 8-4-4-4-12");
    }
    Description.ImageTypeId = *Type;
    Description.Version = ImageReader.Integer<std::uint32_t>("version", 0, 0xFFFFFFFF).value_or(1);
    // The version's name is simply its number in decimal, so version 3 is named "3"; the file has
    // no key for another name.
    std::string VersionText = std::to_string(Description.Version);
    Description.VersionName.assign(VersionText.begin(), VersionText.end());
    ImageReader.Finish();
    Machine.FirmwareImages.push_back(std::move(Description));
  }
  // These two read their parts through the same [platform] reader, so they have to run before its
  // Finish below.
  ReadGraphicsPlatform(Reader, Source, Machine);
  ReadTrustedDevices(Reader, Source, Machine);
  if (const toml::table *Smbios = Reader.SubTable("smbios")) {
    TableReader SmbiosReader(*Smbios, "platform.smbios", Source);
    platform::SmbiosBiosInformation Bios;
    // One loop treats the three strings alike. A missing key keeps the default already in Bios,
    // and that default passes through the same check. SMBIOS ends each string with a zero byte, so
    // an empty string or one with a NUL inside could not be stored as given.
    for (auto [Key, Field] :
         {std::pair{"vendor", &Bios.Vendor}, std::pair{"version", &Bios.Version},
          std::pair{"release_date", &Bios.ReleaseDate}}) {
      *Field = SmbiosReader.String(Key).value_or(*Field);
      if (Field->empty() || Field->size() > 64 || Field->find('\0') != std::string::npos) {
        SmbiosReader.Fail(Key, Smbios->get(Key), "a string of 1 to 64 characters");
      }
    }
    SmbiosReader.Finish();
    Machine.Smbios = std::move(Bios);
  }
  Reader.Finish();
}

} // namespace

// Source is never opened here: it stands in error messages and is the machine's name when the file
// gives none. BaseDirectory is where relative file names in the tables start. A syntax error is
// rethrown as MachineFileError with the source and the line in front, so callers need not know
// about the TOML parser.
MachineDescription ParseMachine(std::string_view Text, const std::string &Source,
                                const std::filesystem::path &BaseDirectory) {
  toml::table Document;
  try {
    Document = toml::parse(Text, Source);
  } catch (const toml::parse_error &Error) {
    std::ostringstream Message;
    Message << Source << ':' << Error.source().begin.line << ": " << Error.description();
    throw MachineFileError(Message.str());
  }
  MachineDescription Machine;
  TableReader Root(Document, "", Source);
  Machine.Name = Root.String("name").value_or(Source);
  if (const toml::table *Firmware = Root.SubTable("firmware")) {
    ReadFirmware(*Firmware, Source, BaseDirectory, Machine);
  }
  ReadVariables(Root, Source, Machine);
  ReadSetupTable(Root, Source, Machine);
  PciRootBridgeDescription Bridge;
  for (const toml::table *Device : Root.Tables("pci")) {
    PciDeviceDescription Read = ReadPciDevice(*Device, Source);
    // Compares each device with those read before it, so the second of two at one address is the
    // one reported. The reader made here exists only for the message, as the one in ReadPciDevice
    // is gone by now.
    for (const PciDeviceDescription &Other : Bridge.Devices) {
      if (Other.Bus == Read.Bus && Other.Device == Read.Device && Other.Function == Read.Function) {
        TableReader(*Device, "pci", Source)
            .Fail("device", Device->get("device"),
                  "an address no other [[pci]] device has (bus, device and function)");
      }
    }
    Bridge.Devices.push_back(Read);
  }
  // All [[pci]] devices sit below this one root bridge. It must be in Machine before the calls
  // that follow: ReadIsaBridges adds its own devices there, and the display, keyboard and network
  // readers look their controllers up in it.
  Machine.RootBridges.push_back(std::move(Bridge));
  ReadIsaBridges(Root, Source, Machine);
  ReadDisks(Root, Source, BaseDirectory, Machine);
  ReadDisplays(Root, Source, Machine);
  ReadKeyboards(Root, Source, Machine);
  ReadNics(Root, Source, BaseDirectory, Machine);
  ReadFirmwareVolume(Root, Source, BaseDirectory, Machine);
  ReadLegacyBios(Root, Source, Machine);
  ReadPlatform(Root, Source, Machine);
  ReadFastBootTable(Root, Source, Machine);
  ReadSpiFlash(Root, Source, BaseDirectory, Machine);
  ReadFactoryTable(Root, Source, Machine);
  ReadSecureBootKeys(Root, Source, BaseDirectory, Machine);
  // Comes after the last reader, when each of them has asked the root for its tables.
  Root.Finish();
  return Machine;
}

std::optional<EFI_BOOT_MODE> BootModeFromName(std::string_view Name) {
  // The match is exact, case included. ReadFirmware also passes an empty name here for an entry
  // that is not a string, and gets no value back.
  auto Found = std::find(BootModeNames.begin(), BootModeNames.end(), Name);
  if (Found == BootModeNames.end()) {
    return std::nullopt;
  }
  // The distance from the start of the names is the index into the parallel array: "defaults" is
  // third after "full" and gives BOOT_WITH_DEFAULT_SETTINGS.
  return BootModes[Found - BootModeNames.begin()];
}

std::string_view BootModeToName(EFI_BOOT_MODE Mode) {
  // The reverse of BootModeFromName. A mode outside the list gives an empty view, so callers have
  // to expect one. The views point into BootModeNames, which lasts as long as the program, so they
  // may be kept.
  for (std::size_t Index = 0; Index < BootModeNames.size(); ++Index) {
    if (BootModes[Index] == Mode) {
      return BootModeNames[Index];
    }
  }
  return {};
}

// Names inside the file are resolved against its own folder, so it works from any working
// directory. For a bare "board.toml" the parent path is empty, and names then start at the working
// directory, where the file itself lies. Both a failed read and running out of memory reach the
// caller as MachineFileError with the file's name in front.
MachineDescription LoadMachineFile(const std::filesystem::path &File) {
  std::vector<std::uint8_t> Bytes;
  try {
    Bytes = ReadInputFile(File, MachineFileLimit);
  } catch (const InputFileError &Error) {
    throw MachineFileError(File.string() + ": cannot read the machine file: " + Error.Why());
  }
  // The disks are built as the file is read; a machine too large for the
  // memory this process may have is an error about this file.
  try {
    return ParseMachine(std::string(Bytes.begin(), Bytes.end()), File.string(), File.parent_path());
  } catch (const std::bad_alloc &) {
    throw MachineFileError(File.string() +
                           ": out of memory while building the machine it describes (its disks "
                           "and images do not fit in the memory this process may use)");
  }
}

} // namespace hostdxe::machine
