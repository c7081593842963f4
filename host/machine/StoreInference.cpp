// SPDX-License-Identifier: MIT
#include "host/machine/StoreInference.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "host/core/Ucs2Text.h"
#include "host/devices/storage/StorageControllers.h"
#include "host/machine/LoaderPaths.h"
#include "uefi/GlobalVariables.h"

namespace hostdxe::machine {
namespace {

// Turns a saved set of UEFI variables into a description of a machine that has the devices they
// name: PCI functions, disks with partitions and loaders, network controllers, displays and
// keyboards. ReadStoreCopy loads a directory of variable files. InferMachineFromStore feeds the
// global ones to one Inference, which splits each device path into nodes, branches on the node
// types and merges what it finds into a shared InferredMachine. A path that cannot be modelled
// becomes a note in LeftOut, not an error. Order matters: full-path options come first, then
// partition-only paths, then consoles, because the earlier claim on a PCI location or port wins.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr std::uint32_t PciRootHid = 0x0A0341D0;  // PNP0A03
constexpr std::uint32_t PcieRootHid = 0x0A0841D0; // PNP0A08
// More than this of a kind makes a machine no user would recognise, and a
// slow one; the rest is left out with a note.
constexpr std::size_t MaxDisks = 64;
// The host's controller kind of each InferredController.
constexpr storage::ControllerKind StorageKinds[] = {
    storage::ControllerKind::Ahci, storage::ControllerKind::Ide, storage::ControllerKind::Nvme,
    storage::ControllerKind::Xhci};
constexpr std::size_t MaxNics = 16;
// Upper bound for a partition's start and size in blocks. With both at most 2^46, Start + Size
// stays at or below 2^47, so the overlap test in AddPartition cannot wrap a 64-bit value.
constexpr std::uint64_t MaxBlocks = std::uint64_t{1} << 46;

// One device path node. Body is a view into the path's bytes, not a copy, so a Node must not
// outlive the buffer it was split from.
struct Node {
  std::uint8_t Type;
  std::uint8_t SubType;
  std::span<const std::uint8_t> Body; // the bytes after the 4-byte header
};

// Little-endian read that works at odd offsets: bytes 34 12 give 0x1234. There is no bounds check;
// the caller must know that At + 1 lies inside Bytes. U32 and U64 build on this and need 4 and 8
// bytes in the same way.
std::uint16_t U16(std::span<const std::uint8_t> Bytes, std::size_t At) {
  return static_cast<std::uint16_t>(Bytes[At] | Bytes[At + 1] << 8);
}
std::uint32_t U32(std::span<const std::uint8_t> Bytes, std::size_t At) {
  return U16(Bytes, At) | static_cast<std::uint32_t>(U16(Bytes, At + 2)) << 16;
}
std::uint64_t U64(std::span<const std::uint8_t> Bytes, std::size_t At) {
  return U32(Bytes, At) | static_cast<std::uint64_t>(U32(Bytes, At + 4)) << 32;
}

// The nodes of the first instance, or nullopt when a node runs past the
// bytes or is shorter than its header.
std::optional<std::vector<Node>> SplitNodes(std::span<const std::uint8_t> Path) {
  std::vector<Node> Nodes;
  std::size_t At = 0;
  while (At + 4 <= Path.size()) {
    // The length counts the 4-byte header too. A value below 4 would give a negative body size,
    // and a length of 0 would keep the loop on the same node for good, so both are refused before
    // At moves.
    const std::uint16_t Length = U16(Path, At + 2);
    if (Length < 4 || Length > Path.size() - At) {
      return std::nullopt;
    }
    const Node Item{Path[At], Path[At + 1], Path.subspan(At + 4, Length - 4u)};
    // Either kind of end node stops here, the end of one instance or of the whole path, so for a
    // multi-instance path only the first instance is returned.
    if (Item.Type == 0x7F) {
      return Nodes;
    }
    Nodes.push_back(Item);
    At += Length;
  }
  // Running out of bytes without meeting an end node counts as malformed, even if the nodes seen
  // so far were well formed.
  return std::nullopt;
}

// The instances of a multi-instance path (ConIn, ConOut), each as its bytes.
std::vector<std::span<const std::uint8_t>> Instances(std::span<const std::uint8_t> Path) {
  std::vector<std::span<const std::uint8_t>> Found;
  std::size_t Start = 0, At = 0;
  while (At + 4 <= Path.size()) {
    const std::uint16_t Length = U16(Path, At + 2);
    // Damage ends the walk but keeps the instances already completed; a last instance without its
    // end node is dropped.
    if (Length < 4 || Length > Path.size() - At) {
      break;
    }
    if (Path[At] == 0x7F) {
      // The span includes the instance's own end node, because SplitNodes refuses a path without
      // one, and because PathsOfList adds up these sizes to find where the next path begins.
      Found.push_back(Path.subspan(Start, At + Length - Start));
      // Subtype 0xFF ends the entire path. Another subtype only separates instances, and the next
      // one starts right after it.
      if (Path[At + 1] == 0xFF) {
        break;
      }
      Start = At + Length;
    }
    At += Length;
  }
  return Found;
}

// The device paths of a load option's FilePathList: each ends with an end
// node; the list holds as many as fit in its length.
std::vector<std::span<const std::uint8_t>> PathsOfList(std::span<const std::uint8_t> List) {
  std::vector<std::span<const std::uint8_t>> Paths;
  while (!List.empty()) {
    std::vector<std::span<const std::uint8_t>> First = Instances(List);
    if (First.empty()) {
      break;
    }
    std::size_t Length = 0;
    // The instances of one path lie back to back, so the sum of their sizes is the length of the
    // path. Each holds at least a 4-byte end node, so the list shrinks on each round and the loop
    // ends.
    for (std::span<const std::uint8_t> Instance : First) {
      Length += Instance.size();
    }
    Paths.push_back(List.subspan(0, Length));
    List = List.subspan(Length);
  }
  return Paths;
}

// Tests type, subtype and a minimum body size together. Callers rely on the size part: after
// Is(Item, 0x03, 0x17, 12) the body can be read up to offset 11 without another check.
bool Is(const Node &Item, std::uint8_t Type, std::uint8_t SubType, std::size_t MinimumBody) {
  return Item.Type == Type && Item.SubType == SubType && Item.Body.size() >= MinimumBody;
}

// A file name a FAT volume can hold and a machine file can carry: printable
// ASCII components without the characters FAT forbids.
std::optional<std::string> LoaderPath(std::span<const std::uint8_t> Body) {
  std::string Path;
  // Reads 16-bit characters up to a zero or the end of the body; a missing terminator is accepted
  // and an odd last byte is ignored.
  for (std::size_t At = 0; At + 1 < Body.size(); At += 2) {
    const std::uint16_t Char = U16(Body, At);
    if (Char == 0) {
      break;
    }
    // The range test must come first: it keeps a zero from reaching strchr, which would find the
    // string's own terminator, and makes the narrowing to char lossless.
    if (Char < 0x20 || Char > 0x7E ||
        std::strchr("*?<>|\":/", static_cast<char>(Char)) != nullptr) {
      return std::nullopt;
    }
    Path += static_cast<char>(Char);
  }
  // Loader paths are kept relative to the volume's root, so \EFI\BOOT\X.EFI becomes
  // EFI\BOOT\X.EFI. A path of backslashes alone ends up empty and is refused below.
  while (!Path.empty() && Path.front() == '\\') {
    Path.erase(Path.begin());
  }
  if (Path.empty() || Path.size() > 255) {
    return std::nullopt;
  }
  std::size_t Start = 0;
  for (;;) {
    const std::size_t End = Path.find('\\', Start);
    // For the last component End is npos, and End - Start is then a huge count that substr cuts to
    // the rest of the string. A doubled or trailing backslash yields an empty component and is
    // refused.
    const std::string Part = Path.substr(Start, End - Start);
    if (Part.empty() || Part == "." || Part == ".." || Part.front() == ' ' || Part.back() == ' ' ||
        Part.back() == '.') {
      return std::nullopt;
    }
    if (End == std::string::npos) {
      return Path;
    }
    Start = End + 1;
  }
}

// Collects the machine while walking the variables. The caller runs Option for the load options,
// then PlaceShortForms, then Console. Label, Serial and Model carry the context of the option
// being read down to the methods below Path, which use them instead of taking parameters.
class Inference {
public:
  explicit Inference(InferredMachine &Out) : Machine(Out) {}

  // Parses one load option and passes its first device path to Path. Later paths in the list only
  // matter for the second one, which can hold the disk's serial number. An option whose header,
  // description or path length is broken gets a note and is not listed in Machine.Options.
  void Option(const std::string &Name, std::span<const std::uint8_t> Data) {
    // EFI_LOAD_OPTION: Attributes, FilePathListLength, Description, paths.
    if (Data.size() < 6) {
      return Leave(Name, "the option is shorter than its header");
    }
    const std::uint16_t PathLength = U16(Data, 4);
    std::size_t At = 6;
    std::u16string Description;
    while (At + 1 < Data.size() && U16(Data, At) != 0) {
      Description += static_cast<char16_t>(U16(Data, At));
      At += 2;
    }
    // The loop above stops either on the zero character or when fewer than two bytes remain; only
    // the second case arrives here with At + 1 past the end.
    if (At + 1 >= Data.size()) {
      return Leave(Name, "the description has no end");
    }
    At += 2;
    // At is at most Data.size() here, so the subtraction cannot wrap, and the subspan calls below
    // stay inside the option.
    if (PathLength > Data.size() - At) {
      return Leave(Name, "the device path runs past the option");
    }
    Label = Name + " \"" + CommentText(Description.substr(0, 60)) + "\"";
    Machine.Options.push_back(Label);
    std::vector<std::span<const std::uint8_t>> Paths = PathsOfList(Data.subspan(At, PathLength));
    // The model name is taken from the description only when a serial number was found. Both stay
    // empty otherwise, and Drive then leaves the disk's identity alone.
    Serial = Paths.size() > 1 ? IdentityOf(Paths[1]) : "";
    Model = Serial.empty() ? "" : ModelOf(AsciiText(Description));
    // With no complete path in the list, the raw bytes are handed on anyway, so that Path reports
    // them as malformed or empty and the option does not vanish without a note.
    const std::span<const std::uint8_t> First =
        Paths.empty() ? Data.subspan(At, PathLength) : Paths[0];
    // A short-form path names its partition by GUID alone: it is placed once
    // every full path has said which disk holds which partition.
    if (First.size() >= 2 && First[0] == 0x04 && First[1] == 0x01) {
      ShortForms.push_back({Label, std::vector<std::uint8_t>(First.begin(), First.end())});
    } else {
      Path(First, PathUse::Boot);
    }
    // Cleared so that the short forms and consoles placed later cannot give this option's identity
    // to their own disks.
    Serial.clear();
    Model.clear();
  }

  // The short-form options, after every other option.
  void PlaceShortForms() {
    for (const auto &[Name, Bytes] : ShortForms) {
      // Notes and NeededBy entries are written under Label, so the option's name has to be
      // restored before its path is walked.
      Label = Name;
      Path(Bytes, PathUse::Boot);
    }
    ShortForms.clear();
  }

  // A console variable holds one path with several instances, one for each device, and each is
  // walked on its own. Only ConIn counts as input; ConOut and ErrOut are treated alike as outputs.
  void Console(const std::string &Name, std::span<const std::uint8_t> Data) {
    for (std::span<const std::uint8_t> Instance : Instances(Data)) {
      Label = Name;
      Path(Instance, Name == "ConIn" ? PathUse::Input : PathUse::Output);
    }
  }

private:
  // What the path is wanted for, since the same node can mean different devices: a USB node is a
  // keyboard for Input and a disk otherwise, and a display output node is accepted for Output
  // only.
  enum class PathUse { Boot, Input, Output };

  // The serial number in the firmware's identity node: VenHw with the
  // identity GUID, then the UCS-2 text.
  static std::string IdentityOf(std::span<const std::uint8_t> Instance) {
    static constexpr std::uint8_t IdentityGuid[16] = {0xEF, 0x47, 0x64, 0x2D, 0xC9, 0x3B,
                                                      0xA0, 0x41, 0xAC, 0x19, 0x4D, 0x51,
                                                      0xD0, 0x1B, 0x4C, 0xE6};
    std::optional<std::vector<Node>> Nodes = SplitNodes(Instance);
    // The path must consist of this one node. The minimum of 16 bytes guarantees that the
    // comparison and the subspan after it stay within the body.
    if (!Nodes || Nodes->size() != 1 || !Is(Nodes->front(), 0x01, 0x04, 16) ||
        std::memcmp(Nodes->front().Body.data(), IdentityGuid, 16) != 0) {
      return "";
    }
    std::string Text;
    const std::span<const std::uint8_t> Body = Nodes->front().Body.subspan(16);
    for (std::size_t At = 0; At + 1 < Body.size() && U16(Body, At) != 0; At += 2) {
      const std::uint16_t Char = U16(Body, At);
      // One unusable character, or a 41st one, discards the whole text instead of shortening it,
      // so a cut serial number is never recorded.
      if (Char < 0x20 || Char > 0x7E || Text.size() >= 40) {
        return "";
      }
      Text += static_cast<char>(Char);
    }
    return Text;
  }

  // "UEFI: <name>, Partition <n>" or "UEFI: <name>": the name.
  static std::string ModelOf(const std::string &Description) {
    if (Description.rfind("UEFI: ", 0) != 0) {
      return "";
    }
    std::string Name = Description.substr(6);
    // The last match is taken, so a name that itself contains ", Partition " loses only the
    // suffix: "UEFI: Disk A, Partition 2" gives "Disk A". More than 40 characters give no model at
    // all.
    if (const std::size_t Comma = Name.rfind(", Partition "); Comma != std::string::npos) {
      Name.resize(Comma);
    }
    return Name.size() <= 40 ? Name : "";
  }

  // A description as a comment shows it: UTF-8, with control characters,
  // quotes and backslashes as '?', so that the comment stays one line.
  static std::string CommentText(const std::u16string &Text) {
    std::u16string Clean;
    for (char16_t Char : Text) {
      const bool Plain = Char >= 0x20 && Char != 0x7F && Char != u'"' && Char != u'\\' &&
                         !(Char >= 0x80 && Char < 0xA0);
      Clean += Plain ? Char : u'?';
    }
    // If the text cannot be converted to UTF-8, for example because the cut at 60 characters split
    // a surrogate pair and the converter refuses it, the ASCII form with '?' is used.
    return Ucs2ToUtf8(Clean).value_or(AsciiText(Text));
  }

  // Printable ASCII only, the rest as '?': what a device's name can be.
  static std::string AsciiText(const std::u16string &Text) {
    std::string Out;
    for (char16_t Char : Text) {
      Out += Char >= 0x20 && Char < 0x7F && Char != u'"' && Char != u'\\' ? static_cast<char>(Char)
                                                                          : '?';
    }
    return Out;
  }

  // Records why something is absent from the machine. It returns nothing, so void methods can
  // write "return Leave(...)" to note the reason and stop in one statement.
  void Leave(const std::string &Name, const std::string &Why) {
    Machine.LeftOut.push_back(Name + ": " + Why);
  }

  // Sorts a path by its first node, checks the root bridge and PCI part, and passes the rest to
  // Below. For PciRoot(0x0)/Pci(0x1F,0x2)/Sata(...)/HD(...), Nodes[0] is the bridge, Nodes[1]
  // gives device 31 function 2, and Rest starts at the Sata node. Label must be set before the
  // call.
  void Path(std::span<const std::uint8_t> Bytes, PathUse Use) {
    std::optional<std::vector<Node>> Nodes = SplitNodes(Bytes);
    if (!Nodes || Nodes->empty()) {
      return Leave(Label, "its device path is malformed or empty");
    }
    const Node &First = Nodes->front();
    if (Is(First, 0x04, 0x01, 38)) {
      return ShortForm(*Nodes);
    }
    if (Is(First, 0x03, 0x0F, 7) && Use == PathUse::Input) {
      return UsbClassKeyboard();
    }
    if (First.Type == 0x05) {
      return Leave(Label, "a legacy (BBS) device, which machine files do not describe");
    }
    if (Is(First, 0x04, 0x06, 0) || Is(First, 0x04, 0x07, 0) || Is(First, 0x04, 0x03, 0)) {
      return Leave(Label, "the firmware's own option (firmware volume or vendor media); the "
                          "firmware makes it again");
    }
    if (!Is(First, 0x02, 0x01, 8) ||
        (U32(First.Body, 0) != PciRootHid && U32(First.Body, 0) != PcieRootHid)) {
      return Leave(Label, Describe(First) + " where a PCI root bridge was expected");
    }
    if (U32(First.Body, 4) != 0) {
      return Leave(Label, "a device on root bridge " + std::to_string(U32(First.Body, 4)) +
                              "; machine files describe root bridge 0 only");
    }
    // At least three nodes are required: bridge, PCI device and something below it. This is also
    // what makes Rest non-empty, which Below relies on when it reads Rest[0].
    if (Nodes->size() < 3 || !Is((*Nodes)[1], 0x01, 0x01, 2)) {
      return Leave(Label, "no PCI device below the root bridge");
    }
    // A PCI node stores the function before the device, the reverse of how the pair is usually
    // written.
    const std::uint8_t Function = (*Nodes)[1].Body[0], Device = (*Nodes)[1].Body[1];
    if (Device > 31 || Function > 7) {
      return Leave(Label, "PCI device " + std::to_string(Device) + " function " +
                              std::to_string(Function) + " does not exist");
    }
    std::span<const Node> Rest(Nodes->data() + 2, Nodes->size() - 2);
    if (Is(Rest[0], 0x01, 0x01, 2)) {
      return Leave(Label, "a device behind a PCI bridge; machine files have a flat PCI bus");
    }
    Below(Device, Function, Rest, Use);
  }

  // Picks the kind of device from the node under the PCI device, since the path itself does not
  // state the PCI class. The first matching test decides, and a node that none accepts is noted
  // under its type.
  void Below(std::uint8_t Device, std::uint8_t Function, std::span<const Node> Rest, PathUse Use) {
    const Node &Item = Rest[0];
    if (Is(Item, 0x03, 0x12, 6)) {
      return Drive(Device, Function, InferredController::Ahci, U16(Item.Body, 0), {}, Rest);
    }
    if (Is(Item, 0x03, 0x01, 4)) {
      // Folds the two IDE selectors into one port number from 0 to 3: the first byte chooses the
      // channel, the second the drive on it. Secondary channel, first drive is 1 * 2 + 0 = 2.
      const std::uint16_t Port =
          static_cast<std::uint16_t>((Item.Body[0] & 1) * 2 + (Item.Body[1] & 1));
      return Drive(Device, Function, InferredController::Ide, Port, {}, Rest);
    }
    if (Is(Item, 0x03, 0x17, 12)) {
      const std::uint32_t Namespace = U32(Item.Body, 0);
      // Namespace numbers start at 1, and the value is stored as a 16-bit port, so anything above
      // 0xFFFF would be cut to a different namespace.
      if (Namespace == 0 || Namespace > 0xFFFF) {
        return Leave(Label, "NVMe namespace " + std::to_string(Namespace) + " cannot be modelled");
      }
      std::array<std::uint8_t, 8> Eui{};
      std::copy_n(Item.Body.begin() + 4, 8, Eui.begin());
      return Drive(Device, Function, InferredController::Nvme,
                   static_cast<std::uint16_t>(Namespace), Eui, Rest);
    }
    if (Is(Item, 0x03, 0x05, 2)) {
      if (Use == PathUse::Input) {
        return Keyboard(Device, Function, Item.Body[0]);
      }
      if (Rest.size() > 1 && Is(Rest[1], 0x03, 0x05, 2)) {
        return Leave(Label,
                     "a USB device behind a hub; machine files put USB devices on root ports");
      }
      return Drive(Device, Function, InferredController::Usb, Item.Body[0], {}, Rest);
    }
    if (Is(Item, 0x03, 0x0B, 33)) {
      return Network(Device, Function, Rest);
    }
    if (Is(Item, 0x02, 0x03, 4) && Use == PathUse::Output) {
      return Display(Device, Function, U32(Item.Body, 0));
    }
    Leave(Label, Describe(Item) + " below PCI device " + std::to_string(Device));
  }

  static std::string Describe(const Node &Item) {
    if (Item.Type == 0x01 && Item.SubType == 0x04) {
      return "a vendor-defined hardware node (VenHw)";
    }
    if (Item.SubType == 0x0A) {
      return "a vendor-defined node";
    }
    char Text[64];
    std::snprintf(Text, sizeof Text, "a node of type %u, subtype %u", Item.Type, Item.SubType);
    return Text;
  }

  // The PCI device a path names, of the class its child implies; the first
  // claim on a location wins.
  bool Claim(std::uint8_t Device, std::uint8_t Function, std::uint8_t Class, std::uint8_t SubClass,
             std::uint8_t Interface, const char *What) {
    for (const InferredPci &Pci : Machine.Pci) {
      if (Pci.Device == Device && Pci.Function == Function) {
        if (Pci.Class == Class && Pci.SubClass == SubClass) {
          return true;
        }
        Leave(Label, std::string("it takes PCI ") + std::to_string(Device) + "." +
                         std::to_string(Function) + " for " + What + ", which another option " +
                         "gave to " + Pci.Why);
        return false;
      }
    }
    Machine.Pci.push_back({Device, Function, Class, SubClass, Interface, What});
    return true;
  }

  // Adds or finds the disk a path leads to, then merges the partition and loader into it. Kind
  // indexes both the Kinds table here and StorageKinds, so the two tables and the
  // InferredController enumeration must keep the same order.
  void Drive(std::uint8_t Device, std::uint8_t Function, InferredController Kind,
             std::uint16_t Port, std::array<std::uint8_t, 8> Eui, std::span<const Node> Rest) {
    static const struct {
      std::uint8_t Class, SubClass, Interface;
      const char *What;
    } Kinds[] = {{0x01, 0x06, 0x01, "a SATA (AHCI) controller"},
                 {0x01, 0x01, 0x80, "an IDE controller"},
                 {0x01, 0x08, 0x02, "an NVMe controller"},
                 {0x0C, 0x03, 0x30, "a USB (xHCI) controller"}};
    const auto &Controller = Kinds[static_cast<int>(Kind)];
    // The partition is parsed before the controller is claimed, so that a path refused for its
    // partition or file does not put a controller on the PCI bus. PartitionOf has already written
    // the note when it returns nothing.
    std::optional<InferredPartition> Partition = PartitionOf(Rest.subspan(1));
    if (!Partition) {
      return;
    }
    if (!Claim(Device, Function, Controller.Class, Controller.SubClass, Controller.Interface,
               Controller.What)) {
      return;
    }
    const storage::PortRange Ports = storage::PortsOf(StorageKinds[static_cast<int>(Kind)]);
    if (Port < Ports.First || Port > Ports.Last) {
      return Leave(Label, std::string(Ports.What) + " " + std::to_string(Port) +
                              ", past what a controller has (" + std::to_string(Ports.First) +
                              " to " + std::to_string(Ports.Last) + ")");
    }
    InferredDisk *Disk = FindDisk(Kind, Device, Function, Port);
    // Checked before the disk is created, so that a duplicated GUID does not leave an empty disk
    // behind. With nullptr no disk is skipped in the search. Number 0 is the whole-disk form,
    // which has no GUID yet.
    if (Disk == nullptr && Partition->Number != 0 && GuidElsewhere(nullptr, Partition->Guid)) {
      return Leave(Label, "its partition GUID is that of a partition on another disk");
    }
    if (Disk == nullptr) {
      if (Machine.Disks.size() >= MaxDisks) {
        return Leave(Label, "more than " + std::to_string(MaxDisks) + " disks");
      }
      Machine.Disks.push_back({Kind, Device, Function, Port, Eui, {}, {}, {}, {}});
      Disk = &Machine.Disks.back();
    }
    // The first option that brings a serial number settles both serial and model; later options on
    // the same disk do not replace them.
    if (Disk->Serial.empty() && !Serial.empty()) {
      Disk->Serial = Serial;
      Disk->Model = Model;
    }
    AddPartition(*Disk, std::move(*Partition));
  }

  // A disk is identified by controller kind, PCI location and port together. The pointer goes into
  // Machine.Disks and is invalid once another disk is added to that vector.
  InferredDisk *FindDisk(InferredController Kind, std::uint8_t Device, std::uint8_t Function,
                         std::uint16_t Port) {
    for (InferredDisk &Disk : Machine.Disks) {
      if (Disk.Controller == Kind && Disk.PciDevice == Device && Disk.PciFunction == Function &&
          Disk.Port == Port) {
        return &Disk;
      }
    }
    return nullptr;
  }

  // HD(...) and the file after it; a path that ends at the drive names the
  // whole disk, which the removable-media rule boots from \EFI\BOOT.
  std::optional<InferredPartition> PartitionOf(std::span<const Node> Rest) {
    if (Rest.empty()) {
      InferredPartition Whole;
      Whole.Loaders.push_back("EFI\\BOOT\\BOOTX64.EFI");
      return Whole;
    }
    const Node &Hd = Rest[0];
    if (!Is(Hd, 0x04, 0x01, 38)) {
      Leave(Label, Describe(Hd) + " where a partition (HD) was expected");
      return std::nullopt;
    }
    // Bytes 36 and 37 are the partition format and signature type. Both are 2 for a GPT partition
    // identified by GUID; only then are the 16 bytes at offset 20 a partition GUID.
    if (Hd.Body[36] != 2 || Hd.Body[37] != 2) {
      Leave(Label, "an MBR partition; inferred disks are GPT disks");
      return std::nullopt;
    }
    InferredPartition Partition;
    Partition.Number = U32(Hd.Body, 0);
    Partition.Start = U64(Hd.Body, 4);
    Partition.Size = U64(Hd.Body, 12);
    std::copy_n(Hd.Body.begin() + 20, 16, Partition.Guid.begin());
    // A system partition of less than 1 MiB cannot hold a FAT volume for the
    // loaders (and no real one is that small).
    if (Partition.Number == 0 || Partition.Number > 128 || Partition.Start < 34 ||
        Partition.Size < 2048 || Partition.Start > MaxBlocks || Partition.Size > MaxBlocks) {
      Leave(Label, "a partition (number " + std::to_string(Partition.Number) +
                       ") that no GPT disk can hold");
      return std::nullopt;
    }
    if (Rest.size() > 1) {
      std::optional<std::string> Loader =
          Is(Rest[1], 0x04, 0x04, 2) ? LoaderPath(Rest[1].Body) : std::nullopt;
      if (!Loader) {
        Leave(Label, "a file path no FAT volume can hold");
        return std::nullopt;
      }
      Partition.Loaders.push_back(*Loader);
    } else {
      // An option that names the partition only (the firmware's own for a
      // removable medium) boots the removable-media file on it.
      Partition.Loaders.push_back("EFI\\BOOT\\BOOTX64.EFI");
    }
    return Partition;
  }

  // Whether another disk already has a partition of this GUID: a GUID names
  // one partition of a machine.
  bool GuidElsewhere(const InferredDisk *Disk, const std::array<std::uint8_t, 16> &Guid) const {
    for (const InferredDisk &Other : Machine.Disks) {
      if (&Other == Disk) {
        continue;
      }
      for (const InferredPartition &Partition : Other.Partitions) {
        if (Partition.Guid == Guid) {
          return true;
        }
      }
    }
    return false;
  }

  // The loaders of another option on a partition already placed. FAT names
  // compare without case: a path another option names in other letters is
  // the same file, there already; one that is the folder of another's
  // loader, or lies in it, cannot be on the same volume.
  void AddLoaders(InferredDisk &Disk, InferredPartition &Existing,
                  const std::vector<std::string> &Loaders) {
    // New loaders are collected first and appended only after the checks pass, so a clash leaves
    // the partition's loaders and NeededBy as they were.
    std::vector<std::string> New;
    for (const std::string &Loader : Loaders) {
      bool There = false;
      for (const std::string &Other : Existing.Loaders) {
        switch (ClashOf(Other, Loader)) {
        case LoaderPathClash::SameFile:
          There = true;
          break;
        case LoaderPathClash::FolderOfOther:
          return Leave(Label, "its loader \\" + Loader + " and another option's \\" + Other +
                                  " cannot both be on one FAT volume (one is the other's folder)");
        case LoaderPathClash::None:
          break;
        }
      }
      if (!There) {
        New.push_back(Loader);
      }
    }
    Existing.Loaders.insert(Existing.Loaders.end(), New.begin(), New.end());
    Disk.NeededBy.push_back(Label);
  }

  // Merges one partition into a disk. The same partition named again only contributes its loaders,
  // one that disagrees with a known partition is left out with a note, and otherwise it is added.
  // The option is entered in NeededBy only when it was accepted.
  void AddPartition(InferredDisk &Disk, InferredPartition Partition) {
    if (Partition.Number != 0 && GuidElsewhere(&Disk, Partition.Guid)) {
      return Leave(Label, "its partition GUID is that of a partition on another disk");
    }
    if (Partition.Number == 0) {
      // The whole-disk form: give the disk a system partition unless it has one.
      if (Disk.Partitions.empty()) {
        Partition.Number = 1;
        // A start at block 2048 and 0x32000 = 204800 blocks make a 100 MiB partition in 512-byte
        // blocks, ending before block 206848. The disk is already in Machine.Disks, so the index
        // passed for the GUID is 1 for the first disk.
        Partition.Start = 2048;
        Partition.Size = 0x32000;
        Partition.Guid = GuidFromLabel(Machine.Disks.size());
        Disk.Partitions.push_back(Partition);
      }
      Disk.NeededBy.push_back(Label);
      return;
    }
    for (InferredPartition &Existing : Disk.Partitions) {
      const bool SameNumber = Existing.Number == Partition.Number;
      // Both ranges are half open, so neighbours do not collide: a partition at 2048 with 204800
      // blocks ends at 206848, and another may start exactly there.
      const bool Overlaps = Partition.Start < Existing.Start + Existing.Size &&
                            Existing.Start < Partition.Start + Partition.Size;
      // This test must precede the contradiction test, because an identical partition has the same
      // number and overlaps itself.
      if (SameNumber && Existing.Start == Partition.Start && Existing.Size == Partition.Size &&
          Existing.Guid == Partition.Guid) {
        return AddLoaders(Disk, Existing, Partition.Loaders);
      }
      if (SameNumber || Overlaps) {
        return Leave(Label, "partition " + std::to_string(Partition.Number) +
                                " contradicts what another option says of the same disk");
      }
    }
    Disk.Partitions.push_back(std::move(Partition));
    Disk.NeededBy.push_back(Label);
  }

  // A stable partition GUID for a disk that no option gave one.
  static std::array<std::uint8_t, 16> GuidFromLabel(std::size_t Index) {
    std::array<std::uint8_t, 16> Guid = {0x65, 0x6E, 0x6F, 0x6E, 0x01, 0x00, 0x00, 0x40,
                                         0x80, 0x00, 0x68, 0x6F, 0x73, 0x74, 0x64, 0x78};
    // Only the low byte of the index is used. It stays unique because the index is a disk count,
    // which MaxDisks holds to 64.
    Guid[5] = static_cast<std::uint8_t>(Index);
    return Guid;
  }

  // HD(...)/\file alone: the partition is found by its GUID wherever it is,
  // so any disk of the machine can carry it; one of its own is added.
  void ShortForm(const std::vector<Node> &Nodes) {
    std::optional<InferredPartition> Partition = PartitionOf(Nodes);
    if (!Partition) {
      return;
    }
    // A disk that already carries the GUID gets the option. AddPartition still compares number,
    // start and size, so a short form that disagrees with the full path is noted as a
    // contradiction.
    for (InferredDisk &Disk : Machine.Disks) {
      for (const InferredPartition &Existing : Disk.Partitions) {
        if (Existing.Guid == Partition->Guid) {
          return AddPartition(Disk, std::move(*Partition));
        }
      }
    }
    const std::uint8_t Device = ShortFormController();
    if (Device == 0 || Machine.Disks.size() >= MaxDisks) {
      return Leave(Label, "no room for another disk");
    }
    std::uint16_t Port = 0;
    // Takes the lowest port without a disk on this controller. The search ends because the number
    // of disks is limited, and the result is then checked against the controller's last port.
    while (FindDisk(InferredController::Ahci, Device, 0, Port) != nullptr) {
      ++Port;
    }
    if (Port > storage::PortsOf(storage::ControllerKind::Ahci).Last) {
      return Leave(Label, "no room for another disk on the SATA controller");
    }
    Machine.Disks.push_back({InferredController::Ahci, Device, 0, Port, {}, {}, {}});
    AddPartition(Machine.Disks.back(), std::move(*Partition));
  }

  // The SATA controller short-form disks sit on: one already inferred, or a
  // free PCI device from 0x17 on. 0 when every device number is taken.
  std::uint8_t ShortFormController() {
    for (const InferredPci &Pci : Machine.Pci) {
      if (Pci.Class == 0x01 && Pci.SubClass == 0x06 && Pci.Function == 0) {
        return Pci.Device;
      }
    }
    // Tries 0x17 up to 0x1F, then wraps to the low numbers. Device 0 is passed over because 0 is
    // the value that reports failure.
    for (std::uint8_t Device = 0x17; Device != 0x16; Device = (Device + 1) % 32) {
      const bool Taken = std::any_of(Machine.Pci.begin(), Machine.Pci.end(),
                                     [&](const InferredPci &Pci) { return Pci.Device == Device; });
      if (Device != 0 && !Taken) {
        Machine.Pci.push_back({Device, 0, 0x01, 0x06, 0x01, "a SATA (AHCI) controller"});
        return Device;
      }
    }
    return 0;
  }

  // One controller can be named by several options, for example IPv4 and IPv6 boot, so entries are
  // merged by PCI location and their boot methods add up. The MAC address must agree between them.
  void Network(std::uint8_t Device, std::uint8_t Function, std::span<const Node> Rest) {
    if (!Claim(Device, Function, 0x02, 0x00, 0x00, "a network controller")) {
      return;
    }
    std::array<std::uint8_t, 6> Mac{};
    std::copy_n(Rest[0].Body.begin(), 6, Mac.begin());
    // Found is an iterator into Machine.Nics, and push_back may move the elements, so it is set
    // again after a controller is added.
    auto Found =
        std::find_if(Machine.Nics.begin(), Machine.Nics.end(), [&](const InferredNic &Nic) {
          return Nic.PciDevice == Device && Nic.PciFunction == Function;
        });
    if (Found == Machine.Nics.end()) {
      if (Machine.Nics.size() >= MaxNics) {
        return Leave(Label, "more than " + std::to_string(MaxNics) + " network controllers");
      }
      Machine.Nics.push_back({Device, Function, Mac});
      Found = Machine.Nics.end() - 1;
    } else if (Found->Mac != Mac) {
      return Leave(Label, "a second MAC address for one network controller");
    }
    // The node after the MAC address tells IPv4 (0x0C) from IPv6 (0x0D); a URI node (0x18) after
    // that makes it HTTP boot instead of PXE. MAC/IPv4/URI sets only HttpIpv4, while MAC/IPv4 sets
    // only PxeIpv4.
    const bool V4 = Rest.size() > 1 && Rest[1].Type == 0x03 && Rest[1].SubType == 0x0C;
    const bool V6 = Rest.size() > 1 && Rest[1].Type == 0x03 && Rest[1].SubType == 0x0D;
    const bool Http = Rest.size() > 2 && Rest[2].Type == 0x03 && Rest[2].SubType == 0x18;
    Found->PxeIpv4 |= V4 && !Http;
    Found->PxeIpv6 |= V6 && !Http;
    Found->HttpIpv4 |= V4 && Http;
    Found->HttpIpv6 |= V6 && Http;
    Found->NeededBy.push_back(Label);
  }

  void Display(std::uint8_t Device, std::uint8_t Function, std::uint32_t Output) {
    if (!Claim(Device, Function, 0x03, 0x00, 0x00, "a display controller")) {
      return;
    }
    auto Found = std::find_if(
        Machine.Displays.begin(), Machine.Displays.end(), [&](const InferredDisplay &Display) {
          return Display.PciDevice == Device && Display.PciFunction == Function;
        });
    if (Found == Machine.Displays.end()) {
      Machine.Displays.push_back({Device, Function, {}});
      Found = Machine.Displays.end() - 1;
    }
    // An output named by both ConOut and ErrOut is entered once. Beyond eight outputs, further
    // ones are dropped without a note.
    if (std::find(Found->Outputs.begin(), Found->Outputs.end(), Output) == Found->Outputs.end() &&
        Found->Outputs.size() < 8) {
      Found->Outputs.push_back(Output);
    }
  }

  void Keyboard(std::uint8_t Device, std::uint8_t Function, std::uint8_t Port) {
    if (!Claim(Device, Function, 0x0C, 0x03, 0x30, "a USB (xHCI) controller")) {
      return;
    }
    // The same port named again is not an error, so it returns without a note.
    for (const InferredKeyboard &Keyboard : Machine.Keyboards) {
      if (Keyboard.PciDevice == Device && Keyboard.PciFunction == Function &&
          Keyboard.Port == Port) {
        return;
      }
    }
    // A root port holds one device; the disk an option boots from keeps it.
    if (FindDisk(InferredController::Usb, Device, Function, Port) != nullptr) {
      return Leave(Label, "a keyboard on the USB port of a disk");
    }
    Machine.Keyboards.push_back({Device, Function, Port});
  }

  // UsbClass(...) in ConIn names any keyboard: one on the first USB
  // controller, if the store names none at a real port.
  void UsbClassKeyboard() {
    if (!Machine.Keyboards.empty()) {
      return;
    }
    // Uses the first USB controller in claim order. This works because Machine.Pci is sorted only
    // after the walk.
    for (const InferredPci &Pci : Machine.Pci) {
      if (Pci.Class == 0x0C && Pci.SubClass == 0x03) {
        return Keyboard(Pci.Device, Pci.Function, 4);
      }
    }
    // No USB controller is known, so Keyboard claims one at device 0x14, function 0. If another
    // class already holds that place, the claim fails with a note and no keyboard is added.
    Keyboard(0x14, 0, 4);
  }

  // Owned by the caller, which must keep it alive as long as this object.
  InferredMachine &Machine;
  // Option label and a copy of its path bytes, filled by Option and emptied by PlaceShortForms.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ShortForms;
  // The option or console variable being walked, as it appears in notes and NeededBy lists.
  std::string Label;
  std::string Serial; // of the option being read
  std::string Model;
};

std::string OptionName(const std::u16string &Name) {
  std::string Text;
  for (char16_t Char : Name) {
    Text += Char < 0x80 ? static_cast<char>(Char) : '?';
  }
  return Text;
}

// Accepts a known prefix followed by exactly four upper-case hex digits. Boot0001 passes;
// BootOrder fails on length, BootNext on its letters, and Boot000a on its lower-case digit.
bool IsOptionName(const std::u16string &Name) {
  const std::u16string_view View(Name);
  for (std::u16string_view Prefix : {u"Boot", u"Driver", u"SysPrep"}) {
    if (View.size() == Prefix.size() + 4 && View.substr(0, Prefix.size()) == Prefix &&
        std::all_of(View.begin() + static_cast<std::ptrdiff_t>(Prefix.size()), View.end(),
                    [](char16_t Char) {
                      return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F');
                    })) {
      return true;
    }
  }
  return false;
}

} // namespace

// Reads a directory with one file per variable, each holding 4 bytes of attributes followed by the
// data. Files that do not fit the naming or size rules are skipped without a message; only a
// directory that cannot be opened throws. The result follows directory order, which is
// unspecified.
std::vector<Variable> ReadStoreCopy(const std::filesystem::path &Directory) {
  std::error_code Error;
  std::filesystem::directory_iterator Entries(Directory, Error);
  if (Error) {
    throw std::runtime_error(Directory.string() + ": cannot list the store: " + Error.message());
  }
  std::vector<Variable> Variables;
  for (const std::filesystem::directory_entry &Entry : Entries) {
    const std::string File = Entry.path().filename().string();
    // Name-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX; the name may hold dashes.
    if (File.size() < 38 || File[File.size() - 37] != '-' || !Entry.is_regular_file(Error) ||
        Entry.file_size(Error) > (1u << 20) || Entry.file_size(Error) < 4) {
      continue;
    }
    Variable Value;
    unsigned Data4[8];
    char Extra = 0;
    const std::string GuidText = File.substr(File.size() - 36);
    // Exactly 11 conversions are wanted: the final %c would make 12 if characters were left over.
    // The last eight bytes go through unsigned ints because %2x writes a full int, and are
    // narrowed afterwards.
    if (std::sscanf(GuidText.c_str(), "%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x%c",
                    &Value.Guid.Data1, &Value.Guid.Data2, &Value.Guid.Data3, &Data4[0], &Data4[1],
                    &Data4[2], &Data4[3], &Data4[4], &Data4[5], &Data4[6], &Data4[7],
                    &Extra) != 11) {
      continue;
    }
    for (int Index = 0; Index < 8; ++Index) {
      Value.Guid.Data4[Index] = static_cast<UINT8>(Data4[Index]);
    }
    const std::string Name = File.substr(0, File.size() - 37);
    if (Name.empty() || std::any_of(Name.begin(), Name.end(),
                                    [](char C) { return static_cast<unsigned char>(C) >= 0x80; })) {
      continue;
    }
    Value.Name.assign(Name.begin(), Name.end());
    std::ifstream In(Entry.path(), std::ios::binary);
    std::vector<std::uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                                    std::istreambuf_iterator<char>());
    // The size is tested again on what was actually read, since a file that cannot be opened or
    // has shrunk yields fewer bytes, and U32 does no check of its own.
    if (Bytes.size() < 4) {
      continue;
    }
    Value.Attributes = U32(Bytes, 0);
    Value.Data.assign(Bytes.begin() + 4, Bytes.end());
    Variables.push_back(std::move(Value));
  }
  return Variables;
}

// Runs the whole inference over the variables of the global GUID and ignores those of other
// vendors. Sorted holds pointers into Variables, so the names and data are not copied.
InferredMachine InferMachineFromStore(const std::vector<Variable> &Variables) {
  InferredMachine Machine;
  Inference Walk(Machine);
  std::vector<const Variable *> Sorted;
  for (const Variable &Entry : Variables) {
    if (std::memcmp(&Entry.Guid, &GlobalGuid, sizeof(EFI_GUID)) == 0) {
      Sorted.push_back(&Entry);
    }
  }
  // Options in name order, so that the first claim is the lowest number's;
  // the consoles after them.
  std::sort(Sorted.begin(), Sorted.end(),
            [](const Variable *A, const Variable *B) { return A->Name < B->Name; });
  for (const Variable *Entry : Sorted) {
    if (IsOptionName(Entry->Name)) {
      Walk.Option(OptionName(Entry->Name), Entry->Data);
    }
    // Only the presence of a variable named PK is recorded; its contents are not looked at.
    Machine.HasPlatformKey = Machine.HasPlatformKey || Entry->Name == u"PK";
  }
  Walk.PlaceShortForms();
  // Consoles come after all disks are placed, so a keyboard gives way to a disk on the same USB
  // port.
  for (const Variable *Entry : Sorted) {
    if (Entry->Name == u"ConOut" || Entry->Name == u"ErrOut" || Entry->Name == u"ConIn") {
      Walk.Console(OptionName(Entry->Name), Entry->Data);
    }
  }
  // Sorted last, because the searches during the walk take the first matching controller in the
  // order of the claims.
  std::sort(Machine.Pci.begin(), Machine.Pci.end(), [](const InferredPci &A, const InferredPci &B) {
    return A.Device != B.Device ? A.Device < B.Device : A.Function < B.Function;
  });
  return Machine;
}

} // namespace hostdxe::machine
