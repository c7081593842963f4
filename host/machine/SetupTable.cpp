// SPDX-License-Identifier: MIT
#include "host/machine/SetupTable.h"

#include <algorithm>
#include <map>

#include "host/machine/SetupSettings.h"

namespace hostdxe::machine {

namespace {

// The file's own variable of the record's name and GUID, if it gives one.
VariableSetting *GivenRecord(MachineDescription &Machine, const VariableSetting &Factory) {
  // InitialVariables is searched first, so its entry wins if both lists hold the variable. The
  // returned pointer lasts only while that list is not resized.
  for (auto *List : {&Machine.InitialVariables, &Machine.BootVariables}) {
    auto Found = std::find_if(List->begin(), List->end(), [&](const VariableSetting &Each) {
      return Each.Name == Factory.Name && Each.Guid == Factory.Guid;
    });
    if (Found != List->end()) {
      return &*Found;
    }
  }
  return nullptr;
}

// Maximum is the largest value that fits the width: 255 for one byte, 0xFFFFFFFF for four. The
// width must stay below 8, as a shift by 64 is undefined.
std::uint64_t SwitchValue(TableReader &Reader, const SetupSwitch &Switch, const toml::node &Node) {
  const std::uint64_t Maximum = (std::uint64_t{1} << (8 * Switch.Width)) - 1;
  switch (Switch.Kind) {
  case SwitchKind::Flag:
    if (auto Value = Reader.Boolean(Switch.Name)) {
      return *Value ? 1 : 0;
    }
    break;
  case SwitchKind::Number:
    if (auto Value = Reader.Integer<std::uint64_t>(Switch.Name, 0, Maximum)) {
      return *Value;
    }
    break;
  case SwitchKind::Named:
    if (Node.is_integer()) { // a raw byte, for values the names do not cover
      return *Reader.Integer<std::uint64_t>(Switch.Name, 0, Maximum);
    }
    if (auto Index = Reader.Choice(Switch.Name, Switch.Names)) {
      return *Index;
    }
    break;
  }
  // Reached when the key is present but the reader gave no value. There is no return after it, so
  // Fail must not return.
  Reader.Fail(Switch.Name, &Node, "a value");
}

} // namespace

// Must run after InitialVariables and BootVariables are filled, because a variable the file gives
// itself is edited in place there.
void ReadSetupTable(TableReader &Root, const std::string &Source, MachineDescription &Machine) {
  // Records points into Created; std::map keeps elements at their addresses as others are added.
  std::map<SetupRecord, VariableSetting> Created;
  std::map<SetupRecord, VariableSetting *> Records;
  auto RecordOf = [&](SetupRecord Which) -> VariableSetting & {
    if (auto Found = Records.find(Which); Found != Records.end()) {
      return *Found->second;
    }
    VariableSetting Factory = FactoryRecord(Which);
    VariableSetting *Given = GivenRecord(Machine, Factory);
    VariableSetting *Record = Given ? Given : &(Created[Which] = std::move(Factory));
    Records[Which] = Record;
    return *Record;
  };
  // Creates the Setup record even without a [setup] table. The other two are looked up only when
  // one of their switches is present.
  RecordOf(SetupRecord::Setup);
  if (const toml::table *Table = Root.SubTable("setup")) {
    TableReader Reader(*Table, "setup", Source);
    for (const SetupSwitch &Switch : SetupSwitches()) {
      const toml::node *Node = Table->get(Switch.Name);
      if (Node == nullptr) {
        // An absent switch leaves its byte alone and does not cause its record to be created.
        Reader.Take(Switch.Name);
        continue;
      }
      std::uint64_t Value = SwitchValue(Reader, Switch, *Node);
      VariableSetting &Record = RecordOf(Switch.Record);
      // Factory records are long enough for all their switches, so this can fail only for a
      // variable given by the file.
      if (Record.Data.size() < Switch.Offset + Switch.Width) {
        Reader.Fail(Switch.Name, Node,
                    "a switch within the file's own variable (its data is too short)");
      }
      SetSwitch(Record, Switch, Value);
    }
    Reader.Finish();
  }
  // Created records are factory defaults: written when the store lacks them,
  // so that choices made later (by a set-up screen or an OS) persist.
  for (auto &[Which, Record] : Created) {
    Machine.DefaultVariables.push_back(std::move(Record));
  }
}

} // namespace hostdxe::machine
