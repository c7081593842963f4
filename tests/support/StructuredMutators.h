// SPDX-License-Identifier: MIT
//
// Mutations for libFuzzer custom mutators that keep the lengths inside a
// device path and a load option consistent, so that mutated inputs get past
// the first length check to the code behind it. A node or a field is
// mutated with libFuzzer's own byte mutations, and the lengths that cover
// it are rewritten afterwards. Input that does not parse is taken as one
// raw node, so every input can be mutated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *Data, size_t Size, size_t MaxSize);

namespace hostdxe::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Mutates Value in place with libFuzzer's byte mutations, to at most MaxSize bytes.
inline void MutateBytes(Bytes &Value, std::size_t MaxSize) {
  const std::size_t Size = Value.size();
  Value.resize(std::max<std::size_t>(MaxSize, 1));
  Value.resize(LLVMFuzzerMutate(Value.data(), Size, Value.size()));
}

// The nodes of a device path list (each with its 4-byte header); bytes
// from the first node whose length does not fit on are one raw node.
inline std::vector<Bytes> SplitNodes(const std::uint8_t *Data, std::size_t Size) {
  std::vector<Bytes> Nodes;
  std::size_t At = 0;
  while (At < Size) {
    const std::size_t Length = Size - At >= 4 ? (Data[At + 2] | (Data[At + 3] << 8)) : 0;
    if (Length < 4 || Length > Size - At) {
      Nodes.emplace_back(Data + At, Data + Size);
      break;
    }
    Nodes.emplace_back(Data + At, Data + At + Length);
    At += Length;
  }
  return Nodes;
}

inline void FixNodeLength(Bytes &Node) {
  Node.resize(std::clamp<std::size_t>(Node.size(), 4, 0xFFFF));
  Node[2] = static_cast<std::uint8_t>(Node.size());
  Node[3] = static_cast<std::uint8_t>(Node.size() >> 8);
}

inline Bytes JoinNodes(const std::vector<Bytes> &Nodes) {
  Bytes Path;
  for (const Bytes &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  return Path;
}

// One structural change of a device path list: a node's content mutated, a
// node's type or subtype changed, a node repeated, removed, or an end node
// put after it; every node keeps a length that matches its size.
inline Bytes MutateDevicePath(const std::uint8_t *Data, std::size_t Size, std::size_t MaxSize,
                              std::minstd_rand &Random) {
  std::vector<Bytes> Nodes = SplitNodes(Data, Size);
  if (Nodes.empty()) {
    Nodes.push_back({0x7F, 0xFF, 4, 0});
  }
  const std::size_t Pick = Random() % Nodes.size();
  Bytes &Node = Nodes[Pick];
  switch (Random() % 5) {
  case 0:
    MutateBytes(Node, std::min<std::size_t>(MaxSize, 0xFFFF));
    FixNodeLength(Node);
    break;
  case 1:
    FixNodeLength(Node);
    Node[Random() % 2] = static_cast<std::uint8_t>(Random());
    break;
  case 2:
    Nodes.insert(Nodes.begin() + static_cast<std::ptrdiff_t>(Pick), Node);
    break;
  case 3:
    if (Nodes.size() > 1) {
      Nodes.erase(Nodes.begin() + static_cast<std::ptrdiff_t>(Pick));
    }
    break;
  default: // the end of this instance (7F 01) or of the whole path (7F FF)
    Nodes.insert(Nodes.begin() + static_cast<std::ptrdiff_t>(Pick) + 1,
                 Bytes{0x7F, static_cast<std::uint8_t>(Random() % 2 ? 0xFF : 0x01), 4, 0});
    break;
  }
  Bytes Path = JoinNodes(Nodes);
  if (Path.size() > MaxSize) {
    Path.resize(MaxSize);
  }
  return Path;
}

// An EFI_LOAD_OPTION in its parts; what does not parse stays in the part
// it falls into, so that serializing a parsed option gives its bytes back.
struct LoadOptionParts {
  Bytes Attributes{1, 0, 0, 0};
  Bytes Description{0, 0}; // UCS-2 with its terminator
  Bytes Paths;
  Bytes OptionalData;

  static LoadOptionParts Parse(const std::uint8_t *Data, std::size_t Size) {
    LoadOptionParts Parts;
    if (Size < 6) {
      Parts.OptionalData.assign(Data, Data + Size);
      return Parts;
    }
    Parts.Attributes.assign(Data, Data + 4);
    const std::size_t PathLength = Data[4] | (Data[5] << 8);
    std::size_t At = 6;
    while (At + 1 < Size && (Data[At] != 0 || Data[At + 1] != 0)) {
      At += 2;
    }
    At = std::min(At + 2, Size);
    Parts.Description.assign(Data + 6, Data + At);
    const std::size_t Paths = std::min(PathLength, Size - At);
    Parts.Paths.assign(Data + At, Data + At + Paths);
    Parts.OptionalData.assign(Data + At + Paths, Data + Size);
    return Parts;
  }

  Bytes Serialize() const {
    Bytes Option = Attributes;
    Option.push_back(static_cast<std::uint8_t>(Paths.size()));
    Option.push_back(static_cast<std::uint8_t>(Paths.size() >> 8));
    Option.insert(Option.end(), Description.begin(), Description.end());
    Option.insert(Option.end(), Paths.begin(), Paths.end());
    Option.insert(Option.end(), OptionalData.begin(), OptionalData.end());
    return Option;
  }
};

// One change of one part of a load option, with FilePathListLength kept
// equal to the size of the path list. The optional data may hold the
// firmware's group members, which are load options themselves: one of
// them is mutated the same way, its entry length kept.
inline Bytes MutateLoadOption(const std::uint8_t *Data, std::size_t Size, std::size_t MaxSize,
                              std::minstd_rand &Random, unsigned Depth = 0) {
  LoadOptionParts Parts = LoadOptionParts::Parse(Data, Size);
  switch (Random() % 5) {
  case 0:
    MutateBytes(Parts.Attributes, 4);
    Parts.Attributes.resize(4, 0);
    break;
  case 1:
    MutateBytes(Parts.Description, std::max<std::size_t>(MaxSize / 4, 2));
    if (Parts.Description.size() % 2 != 0) {
      Parts.Description.push_back(0);
    }
    if (Random() % 4 != 0) { // mostly terminated
      Parts.Description.insert(Parts.Description.end(), {0, 0});
    }
    break;
  case 2:
  case 3:
    Parts.Paths = MutateDevicePath(Parts.Paths.data(), Parts.Paths.size(),
                                   std::min<std::size_t>(MaxSize, 0xFFFF), Random);
    break;
  default:
    // A member entry: marker 4F4E0000h, u32 length, then an option.
    if (Depth < 2 && Parts.OptionalData.size() > 12 && Parts.OptionalData[4 + 2] == 0x4E &&
        Parts.OptionalData[4 + 3] == 0x4F) {
      const std::size_t EntryStart = 4;
      std::uint32_t Length = 0;
      std::memcpy(&Length, Parts.OptionalData.data() + EntryStart + 4, 4);
      const std::size_t Inner = std::min<std::size_t>(Length >= 8 ? Length - 8 : 0,
                                                      Parts.OptionalData.size() - EntryStart - 8);
      Bytes Member = MutateLoadOption(Parts.OptionalData.data() + EntryStart + 8, Inner, MaxSize,
                                      Random, Depth + 1);
      const std::uint32_t NewLength = static_cast<std::uint32_t>(Member.size() + 8);
      Bytes Rest(Parts.OptionalData.begin() + static_cast<std::ptrdiff_t>(EntryStart + 8 + Inner),
                 Parts.OptionalData.end());
      Parts.OptionalData.resize(EntryStart + 8);
      std::memcpy(Parts.OptionalData.data() + EntryStart + 4, &NewLength, 4);
      Parts.OptionalData.insert(Parts.OptionalData.end(), Member.begin(), Member.end());
      Parts.OptionalData.insert(Parts.OptionalData.end(), Rest.begin(), Rest.end());
    } else {
      MutateBytes(Parts.OptionalData, std::max<std::size_t>(MaxSize / 2, 1));
    }
    break;
  }
  Bytes Option = Parts.Serialize();
  if (Option.size() > MaxSize) {
    Option.resize(MaxSize);
  }
  return Option;
}

// The custom mutator's body: a structural change three times in four,
// libFuzzer's plain byte mutations otherwise (they find the length checks).
template <typename Structural>
std::size_t MutateWith(Structural Mutate, std::uint8_t *Data, std::size_t Size, std::size_t MaxSize,
                       unsigned Seed) {
  std::minstd_rand Random(Seed);
  if (Random() % 4 == 0) {
    return LLVMFuzzerMutate(Data, Size, MaxSize);
  }
  Bytes Mutated = Mutate(Data, Size, MaxSize, Random);
  if (Mutated.empty()) {
    return LLVMFuzzerMutate(Data, Size, MaxSize);
  }
  std::memcpy(Data, Mutated.data(), Mutated.size());
  return Mutated.size();
}

} // namespace hostdxe::fuzz
