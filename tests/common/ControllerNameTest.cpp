// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/ControllerName.h"
#include "tests/common/FakeServices.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DiskIo.h"

namespace {

using hostdxe::testing::FakeServices;

// Checks how controller and device names are obtained from the component name protocols of the
// drivers that opened them. FakeServices supplies the pool and the protocol lookup, HandleDatabase
// puts handles, openings and device paths on top of it, and FakeDriver answers name requests and
// logs the languages it was asked in. A test creates handles, registers drivers on their agent
// handles, records openings and then calls GetControllerNameByDriver or GetDeviceName. Buffers
// handed out on the way come from the platform's pool, so the tear-down can tell whether they were
// freed.
const EFI_GUID PciIoGuid =
    EFI_GUID_VALUE(0x4CF5B200, 0x68B8, 0x4CA5, 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A);
const EFI_GUID DiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;
const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// A driver's component name protocols: names by controller, child and language.
struct FakeDriver {
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  EFI_COMPONENT_NAME_PROTOCOL Name1{};
  // The key has to match in full: a name stored with a null child is not found when a child is
  // given, nor the other way round.
  std::map<std::tuple<EFI_HANDLE, EFI_HANDLE, std::string>, std::u16string> Names;
  // Logs failed requests too, so the order of the language attempts can be checked.
  std::vector<std::string> Asked;
  // The protocol functions receive just a protocol pointer, and a driver holds two protocols at
  // different offsets. This map leads from either address back to the driver.
  static inline std::map<const void *, FakeDriver *> Owners;

  FakeDriver() {
    Name2.GetControllerName = &GetName2;
    Name1.GetControllerName = &GetName1;
    Owners[&Name2] = this;
    Owners[&Name1] = this;
  }
  // Drivers are locals of the tests. Removing the addresses keeps a later object at the same place
  // from being mapped to one that is gone.
  ~FakeDriver() {
    Owners.erase(&Name2);
    Owners.erase(&Name1);
  }
  // A copy would carry protocol structures whose addresses are not in Owners, and its name calls
  // would throw.
  FakeDriver(const FakeDriver &) = delete;
  FakeDriver &operator=(const FakeDriver &) = delete;
  // The name returned points into the string stored in Names, so it is valid only while the driver
  // and that entry exist. When nothing is found *Name keeps its old value.
  EFI_STATUS Lookup(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
    Asked.push_back(Language);
    auto Found = Names.find({Controller, Child, Language});
    if (Found == Names.end()) {
      return EFI_UNSUPPORTED;
    }
    *Name = Found->second.data();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetName2(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_HANDLE Child, CHAR8 *Language, CHAR16 **Name) {
    return Owners.at(This)->Lookup(Controller, Child, Language, Name);
  }
  static EFI_STATUS EFIAPI GetName1(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_HANDLE Child, CHAR8 *Language, CHAR16 **Name) {
    return Owners.at(This)->Lookup(Controller, Child, Language, Name);
  }
};

// One use of a protocol on a handle. Agent is the driver that opened it; for a BY_CHILD_CONTROLLER
// opening ControllerHandle is the child the driver made.
struct Opening {
  EFI_GUID Protocol;
  EFI_HANDLE Agent;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
};

// A handle database: the protocols on each handle with their openings, and
// each handle's device path.
class HandleDatabase {
public:
  // Replaces three entries in the table that FakeServices has already set up; the pool functions
  // stay the platform's. The replacements are static and reach this object through Active, so one
  // database can be in use at a time.
  explicit HandleDatabase(FakeServices &Fake) : Services(Fake) {
    Active = this;
    EFI_BOOT_SERVICES *Boot = Services.Platform.SystemTable()->BootServices;
    Boot->ProtocolsPerHandle = &ProtocolsPerHandle;
    Boot->OpenProtocolInformation = &OpenProtocolInformation;
    Boot->LocateDevicePath = &LocateDevicePath;
  }
  ~HandleDatabase() { Active = nullptr; }

  // A handle is the entry's index plus one: the first is 1, and none is ever null, which stands
  // for "no handle" in the openings. Growing Handles may move the entries, so a reference from Get
  // must not be kept across this call.
  EFI_HANDLE NewHandle() {
    Handles.emplace_back();
    return reinterpret_cast<EFI_HANDLE>(Handles.size());
  }
  void Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent, UINT32 Attributes,
            EFI_HANDLE ControllerHandle = nullptr) {
    Get(Handle).Openings.push_back({Protocol, Agent, ControllerHandle, Attributes});
  }
  // Registers the address of the path's bytes for HandleProtocol. The address stays valid when
  // Handles grows, because moving an entry moves its vectors without relocating their contents.
  void SetDevicePath(EFI_HANDLE Handle, std::vector<UINT8> Path) {
    Get(Handle).Path = std::move(Path);
    Services.HandleProtocols[{Handle, DevicePathGuid}] = Get(Handle).Path.data();
  }
  // Registers one version only. With Version1 set, a lookup of the newer protocol on this agent
  // fails with EFI_UNSUPPORTED, which forces the fallback to the older one.
  void AddDriver(EFI_HANDLE Agent, FakeDriver &Driver, bool Version1 = false) {
    if (Version1) {
      Services.HandleProtocols[{Agent, EFI_GUID(EFI_COMPONENT_NAME_PROTOCOL_GUID)}] = &Driver.Name1;
    } else {
      Services.HandleProtocols[{Agent, EFI_GUID(EFI_COMPONENT_NAME2_PROTOCOL_GUID)}] =
          &Driver.Name2;
    }
  }

private:
  struct HandleEntry {
    std::vector<Opening> Openings;
    std::vector<UINT8> Path;
    std::vector<EFI_GUID> ProtocolList;
  };

  // Undoes the offset of NewHandle. A null handle wraps to the largest index, so at() throws
  // instead of returning a wrong entry.
  HandleEntry &Get(EFI_HANDLE Handle) { return Handles.at(reinterpret_cast<UINTN>(Handle) - 1); }

  // Uses the boot service and not new, so that the buffer is counted by the platform and is
  // subject to its allocation limit. The code under test becomes the owner and has to free it.
  template <typename T> T *Allocate(UINTN Count) {
    VOID *Buffer = nullptr;
    Services.Platform.SystemTable()->BootServices->AllocatePool(EfiBootServicesData,
                                                                Count * sizeof(T), &Buffer);
    return static_cast<T *>(Buffer);
  }

  // Derives the protocol list from the openings, naming each GUID once: two openings of PCI I/O
  // give one entry. A handle without openings gives an empty list, but a buffer is still allocated
  // for it.
  static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
    HandleEntry &Entry = Active->Get(Handle);
    // The pointers returned lead into this list, so they are valid until the next call for the
    // same handle rebuilds it.
    Entry.ProtocolList.clear();
    for (const Opening &Open : Entry.Openings) {
      bool Known = false;
      for (const EFI_GUID &Guid : Entry.ProtocolList) {
        Known = Known || Guid == Open.Protocol;
      }
      if (!Known) {
        Entry.ProtocolList.push_back(Open.Protocol);
      }
    }
    *Count = Entry.ProtocolList.size();
    *Buffer = Active->Allocate<EFI_GUID *>(*Count);
    // Filled in after the list is complete, since a push_back could move the GUIDs and leave
    // earlier pointers dangling.
    for (UINTN Index = 0; Index < *Count; Index++) {
      (*Buffer)[Index] = &Entry.ProtocolList[Index];
    }
    return EFI_SUCCESS;
  }

  // Returns the openings of one protocol in the order they were recorded, each with an open count
  // of 1. No match is still a success, with a count of 0.
  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                                   UINTN *Count) {
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Found;
    for (const Opening &Open : Active->Get(Handle).Openings) {
      if (Open.Protocol == *Protocol) {
        Found.push_back({Open.Agent, Open.ControllerHandle, Open.Attributes, 1});
      }
    }
    *Count = Found.size();
    *Entries = Active->Allocate<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>(Found.size());
    std::copy(Found.begin(), Found.end(), *Entries);
    return EFI_SUCCESS;
  }

  // The handle whose path (without its end node) is the longest prefix of
  // *Path; *Path moves past that prefix.
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **Path,
                                            EFI_HANDLE *Device) {
    const auto *Wanted = reinterpret_cast<const UINT8 *>(*Path);
    UINTN WantedLength = 0; // without the end node
    // A node's length is little-endian in its bytes 2 and 3. For the PCI, SATA and disk nodes
    // below the steps are 6, 10 and 8, which gives 24. A length of 0 would never advance, so the
    // caller has to pass a well-formed path.
    while (Wanted[WantedLength] != 0x7F) {
      WantedLength += Wanted[WantedLength + 2] | (Wanted[WantedLength + 3] << 8);
    }
    UINTN Best = 0;
    EFI_HANDLE BestHandle = nullptr;
    for (UINTN Index = 0; Index < Active->Handles.size(); Index++) {
      const std::vector<UINT8> &Own = Active->Handles[Index].Path;
      // Skips handles without a path; the end node alone takes 4 bytes.
      if (Own.size() < 4) {
        continue;
      }
      UINTN Prefix = Own.size() - 4;
      // With >= a path of just an end node (prefix 0) can match too, and among equal prefixes the
      // handle created last wins. For a wanted path of 16 bytes, PCI plus SATA, the controller
      // matches with 6 and the port then replaces it with 16.
      if (Prefix >= Best && Prefix <= WantedLength &&
          std::memcmp(Own.data(), Wanted, Prefix) == 0) {
        Best = Prefix;
        BestHandle = reinterpret_cast<EFI_HANDLE>(Index + 1);
      }
    }
    // Tested by handle and not by Best, because a match of length 0 is a valid one. On failure
    // neither *Path nor *Device is changed.
    if (BestHandle == nullptr) {
      return EFI_NOT_FOUND;
    }
    *Device = BestHandle;
    *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Wanted) + Best);
    return EFI_SUCCESS;
  }

  FakeServices &Services;
  std::vector<HandleEntry> Handles;
  static inline HandleDatabase *Active = nullptr;
};

// Joins the nodes and adds the 4-byte end node, so Path({}) is a valid path that consists of the
// end node alone.
std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> Nodes) {
  std::vector<UINT8> Bytes;
  for (const auto &Node : Nodes) {
    Bytes.insert(Bytes.end(), Node.begin(), Node.end());
  }
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}
// Byte 2 of these nodes is their total length (6, 10 and 8) and has to agree with the number of
// bytes listed, since a path is walked by it.
const std::vector<UINT8> PciNode = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F};
const std::vector<UINT8> SataNode = {0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
const std::vector<UINT8> DiskNode = {0x04, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};

class ControllerNameTest : public ::testing::Test {
protected:
  // Runs after each test body: the buffers from ProtocolsPerHandle, OpenProtocolInformation and
  // similar calls must have been freed, and none freed wrongly, on the error paths as well.
  void TearDown() override {
    EXPECT_EQ(Services.Platform.OutstandingAllocations(), 0u);
    EXPECT_EQ(Services.Platform.BadFrees(), 0u);
  }
  FakeServices Services;
  // Declared after Services because it is built from it and patches its table; it is also
  // destroyed first.
  HandleDatabase Database{Services};
};

TEST_F(ControllerNameTest, AsksTheManagingDriversInLanguageOrderSkippingDiskIo) {
  EFI_HANDLE Controller = Database.NewHandle();
  EFI_HANDLE DiskIoDriver = Database.NewHandle();
  EFI_HANDLE PciDriver = Database.NewHandle();
  FakeDriver DiskIoNames, PciNames;
  // This driver could answer in the first language and its opening comes first, so only the
  // skipping of Disk I/O keeps its name out of the result.
  DiskIoNames.Names[{Controller, nullptr, "en-US"}] = u"Disk I/O";
  PciNames.Names[{Controller, nullptr, "en"}] = u"SATA Controller";
  Database.AddDriver(DiskIoDriver, DiskIoNames);
  Database.AddDriver(PciDriver, PciNames);
  Database.Open(Controller, DiskIoGuid, DiskIoDriver, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // An opening that does not manage the controller. The driver qualifies through the next one,
  // where BY_DRIVER is combined with EXCLUSIVE, so the attribute has to be tested as a bit and not
  // compared as a whole.
  Database.Open(Controller, PciIoGuid, PciDriver, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  Database.Open(Controller, PciIoGuid, PciDriver,
                EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);

  CHAR16 *Name = nullptr;
  // Starts as TRUE so that the FALSE expected below proves that the function writes it.
  BOOLEAN ChildMatched = TRUE;
  ASSERT_EQ(GetControllerNameByDriver(Controller, nullptr, &Name, &ChildMatched), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view(Name), u"SATA Controller");
  EXPECT_EQ(ChildMatched, FALSE);
  EXPECT_TRUE(DiskIoNames.Asked.empty());
  // One attempt per language, and one round only, although the driver has two openings.
  EXPECT_EQ(PciNames.Asked, (std::vector<std::string>{"en-US", "en"}));

  // Version 1 of the protocol is asked in "eng".
  EFI_HANDLE Other = Database.NewHandle();
  EFI_HANDLE OldDriver = Database.NewHandle();
  FakeDriver OldNames;
  OldNames.Names[{Other, nullptr, "eng"}] = u"Legacy name";
  Database.AddDriver(OldDriver, OldNames, true);
  Database.Open(Other, PciIoGuid, OldDriver, EFI_OPEN_PROTOCOL_BY_DRIVER);
  ASSERT_EQ(GetControllerNameByDriver(Other, nullptr, &Name, &ChildMatched), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view(Name), u"Legacy name");

  EFI_HANDLE Nameless = Database.NewHandle();
  // The agent handle carries no name protocol of either version, so nobody can be asked.
  Database.Open(Nameless, PciIoGuid, Database.NewHandle(), EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(GetControllerNameByDriver(Nameless, nullptr, &Name, &ChildMatched), EFI_NOT_FOUND);
}

TEST_F(ControllerNameTest, GetDeviceNameWalksUpToTheParentWhoseDriverNamesTheChild) {
  // PCI controller -> SATA port -> disk. The disk's own driver has no name
  // for it, the port's driver does not name its child, the controller's
  // driver does.
  EFI_HANDLE Controller = Database.NewHandle();
  EFI_HANDLE Port = Database.NewHandle();
  EFI_HANDLE Disk = Database.NewHandle();
  EFI_HANDLE AhciDriver = Database.NewHandle();
  EFI_HANDLE PortDriver = Database.NewHandle();
  Database.SetDevicePath(Controller, Path({PciNode}));
  Database.SetDevicePath(Port, Path({PciNode, SataNode}));
  Database.SetDevicePath(Disk, Path({PciNode, SataNode, DiskNode}));
  FakeDriver AhciNames, PortNames;
  // The same driver knows names for two children of the controller. The child passed to it has to
  // be the disk, or "Port 0" would come back.
  AhciNames.Names[{Controller, Disk, "en-US"}] = u"Samsung SSD";
  AhciNames.Names[{Controller, Port, "en-US"}] = u"Port 0"; // not the disk
  Database.AddDriver(AhciDriver, AhciNames);
  Database.AddDriver(PortDriver, PortNames);
  Database.Open(Port, PciIoGuid, PortDriver, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Disk);
  Database.Open(Controller, PciIoGuid, AhciDriver, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Port);
  Database.Open(Controller, PciIoGuid, AhciDriver, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Disk);

  CHAR16 *Name = nullptr;
  // The disk has no openings, so the search moves to the port at prefix 16, whose driver fails in
  // both languages, and then to the controller at prefix 6, where "en-US" succeeds.
  ASSERT_EQ(GetDeviceName(Disk, &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view(Name), u"Samsung SSD");
  EXPECT_EQ(PortNames.Asked, (std::vector<std::string>{"en-US", "en"}));

  // Starts as FALSE this time, the counterpart of the check in the first test.
  BOOLEAN ChildMatched = FALSE;
  ASSERT_EQ(GetControllerNameByDriver(Controller, Disk, &Name, &ChildMatched), EFI_SUCCESS);
  EXPECT_EQ(ChildMatched, TRUE);

  // A handle nobody names, up to the root of its path.
  EFI_HANDLE Orphan = Database.NewHandle();
  // The nearest parent is the controller, whose driver has no name for this child. Above it no
  // handle has a matching path, so the walk ends with EFI_NOT_FOUND.
  Database.SetDevicePath(Orphan, Path({PciNode, DiskNode}));
  EXPECT_EQ(GetDeviceName(Orphan, &Name), EFI_NOT_FOUND);
}

TEST_F(ControllerNameTest, GetDeviceNameRefusesMissingAndMalformedPaths) {
  EFI_HANDLE NoPath = Database.NewHandle();
  CHAR16 *Name = nullptr;
  EXPECT_EQ(GetDeviceName(NoPath, &Name), EFI_NOT_FOUND);

  // A node shorter than its header would make the walk spin in place.
  EFI_HANDLE Broken = Database.NewHandle();
  // The first node claims 2 bytes, less than the 4 of its own header.
  Database.SetDevicePath(Broken, {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  EXPECT_EQ(GetDeviceName(Broken, &Name), EFI_NOT_FOUND);

  EFI_HANDLE Root = Database.NewHandle();
  // A path with nothing before its end node has no parent to move to.
  Database.SetDevicePath(Root, Path({}));
  EXPECT_EQ(GetDeviceName(Root, &Name), EFI_NOT_FOUND);

  EFI_HANDLE Named = Database.NewHandle();
  Database.SetDevicePath(Named, Path({PciNode, DiskNode}));
  // The limit is set after the handle is ready. The first allocation succeeds, the next one fails,
  // and that failure has to be reported as such and not as "no name found".
  Services.Platform.FailAllocationsAfter(1); // the (empty) protocol list only
  EXPECT_EQ(GetDeviceName(Named, &Name), EFI_OUT_OF_RESOURCES);
  // Lifts the limit again so it does not reach beyond this check.
  Services.Platform.AllowAllAllocations();
}

} // namespace
