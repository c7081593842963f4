// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tests/host/core/PlatformFixture.h"

namespace hostdxe::testing {
namespace {

// A driver model whose drivers stop when asked, unless told to refuse: Stop()
// closes what the driver opened on the controller.
class StoppingDrivers : public DriverModel {
public:
  explicit StoppingDrivers(EFI_BOOT_SERVICES *Services) : BS(Services) {}
  // Logs the request before deciding, so refused disconnects show up in Disconnects too. A refusal
  // returns an error and leaves the open record in place, which is how the handle database comes
  // to see the interface as still held.
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver,
                                  EFI_HANDLE Child) override {
    Disconnects.emplace_back(Controller, Driver);
    if (Refusing.count(Driver) != 0) {
      return EFI_DEVICE_ERROR;
    }
    // Runs inside the OpenProtocol, uninstall or reinstall call that asked for the stop, so it
    // re-enters the handle database. The controller argument matches the one Open() uses by
    // default; with another one the record would not be found.
    BS->CloseProtocol(Controller, &ProtocolA, Driver, Controller);
    return EFI_SUCCESS;
  }
  // Only counts the request. It does not open the protocol again, so after a reconnect no driver
  // holds the interface.
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *,
                               BOOLEAN) override {
    Connects++;
    return EFI_SUCCESS;
  }
  EFI_BOOT_SERVICES *BS;
  std::set<EFI_HANDLE> Refusing;
  std::vector<std::pair<EFI_HANDLE, EFI_HANDLE>> Disconnects;
  int Connects = 0;
};

class OpenProtocolTest : public PlatformTest {
protected:
  // The drivers are plain handles carrying ProtocolB, so that they are valid agents. ProtocolA is
  // the sole protocol on Controller, which is why uninstalling it makes the handle disappear in
  // the tests below.
  void SetUp() override {
    Host.SetDriverModel(&Drivers);
    Controller = NewHandle(ProtocolA, &Interface);
    DriverOne = NewHandle(ProtocolB);
    DriverTwo = NewHandle(ProtocolB);
  }
  // Opens ProtocolA on Controller for Agent and returns just the status. OnBehalf names the child
  // for BY_CHILD_CONTROLLER opens; left null, the controller itself is used, as a driver does for
  // its own open.
  EFI_STATUS Open(EFI_HANDLE Agent, UINT32 Attributes, EFI_HANDLE OnBehalf = nullptr) {
    VOID *Out = nullptr;
    return BS->OpenProtocol(Controller, &ProtocolA, &Out, Agent,
                            OnBehalf != nullptr ? OnBehalf : Controller, Attributes);
  }

  // BS belongs to the base class and is therefore set before this member is built.
  StoppingDrivers Drivers{BS};
  int Interface = 0;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE DriverOne = nullptr;
  EFI_HANDLE DriverTwo = nullptr;
};

TEST_F(OpenProtocolTest, ByDriverConflictsByAgentAndAttribute) {
  struct Case {
    UINT32 Held;     // what DriverOne holds
    EFI_HANDLE *Who; // who asks next
    UINT32 Asked;
    EFI_STATUS Expected;
  };
  const UINT32 Driver = EFI_OPEN_PROTOCOL_BY_DRIVER;
  const UINT32 DriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  const UINT32 Exclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
  // The same agent asking again for what it holds gets EFI_ALREADY_STARTED. Another agent gets
  // EFI_ACCESS_DENIED as soon as a driver or exclusive open is involved on both sides.
  const Case Cases[] = {
      {Driver, &DriverOne, Driver, EFI_ALREADY_STARTED},
      {Driver, &DriverTwo, Driver, EFI_ACCESS_DENIED},
      {DriverExclusive, &DriverOne, DriverExclusive, EFI_ALREADY_STARTED},
      {DriverExclusive, &DriverTwo, DriverExclusive, EFI_ACCESS_DENIED},
      {DriverExclusive, &DriverTwo, Driver, EFI_ACCESS_DENIED},
      {DriverExclusive, &DriverTwo, Exclusive, EFI_ACCESS_DENIED},
      {Exclusive, &DriverTwo, Driver, EFI_ACCESS_DENIED},
      // Passive opens never conflict.
      {DriverExclusive, &DriverTwo, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {DriverExclusive, &DriverTwo, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "held " << C.Held << " asked " << C.Asked);
    ASSERT_EQ(Open(DriverOne, C.Held), EFI_SUCCESS);
    // Without the refusal, an exclusive request would have DriverOne stopped and then succeed, for
    // example in the row where DriverTwo asks for plain exclusive access.
    Drivers.Refusing = {DriverOne};
    EXPECT_EQ(Open(*C.Who, C.Asked), C.Expected);
    Drivers.Refusing.clear();
    // Both agents are closed so that the next row starts with no opens. Where DriverTwo was denied
    // it has nothing to close, so the status is ignored; after a GET_PROTOCOL row it has a record
    // to remove.
    BS->CloseProtocol(Controller, &ProtocolA, DriverOne, Controller);
    BS->CloseProtocol(Controller, &ProtocolA, DriverTwo, Controller);
  }
}

TEST_F(OpenProtocolTest, AlreadyStartedStillHandsOutTheInterface) {
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  VOID *Out = nullptr;
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, &Out, DriverOne, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  // The status is an error code, yet the pointer is filled in, so a driver that meets this status
  // can still use the interface.
  EXPECT_EQ(Out, &Interface);
}

TEST_F(OpenProtocolTest, ExclusiveOpenStopsTheDriversHoldingTheInterface) {
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  // The request has DriverOne disconnected first; its stop closes the conflicting open and the
  // request then goes through.
  EXPECT_EQ(Open(DriverTwo, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  ASSERT_EQ(Drivers.Disconnects.size(), 1u);
  EXPECT_EQ(Drivers.Disconnects[0], std::make_pair(Controller, DriverOne));
  auto Records = Host.Handles().OpenRecords(Controller, ProtocolA);
  // DriverOne's record is gone and only the new owner is left.
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].AgentHandle, DriverTwo);

  // A driver that will not stop keeps the interface.
  BS->CloseProtocol(Controller, &ProtocolA, DriverTwo, Controller);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  Drivers.Refusing = {DriverOne};
  // The holder is asked to stop, returns an error and stays open, so the exclusive request is
  // denied.
  EXPECT_EQ(Open(DriverTwo, EFI_OPEN_PROTOCOL_EXCLUSIVE), EFI_ACCESS_DENIED);
}

TEST_F(OpenProtocolTest, AttributesAndArgumentsAreChecked) {
  VOID *Out = nullptr;
  // No attribute at all is refused, and so is 0x40 below, the first bit above
  // EFI_OPEN_PROTOCOL_EXCLUSIVE (0x20).
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, &Out, DriverOne, Controller, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, &Out, DriverOne, Controller, 0x40),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, nullptr, DriverOne, Controller,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  // A child controller must differ from the handle.
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, &Out, DriverOne, Controller,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_INVALID_PARAMETER);
  // TEST_PROTOCOL needs no interface pointer and leaves no record.
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, nullptr, nullptr, nullptr,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  // ProtocolB is not installed on Controller, so the test open answers no without needing an
  // output pointer.
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolB, nullptr, nullptr, nullptr,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  // Any non-null value will do; the failed open must overwrite it with null.
  Out = &Out;
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolB, &Out, DriverOne, Controller,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Out, nullptr);
  // Neither the refused opens nor the successful TEST_PROTOCOL open left a record.
  EXPECT_TRUE(Host.Handles().OpenRecords(Controller, ProtocolA).empty());
}

TEST_F(OpenProtocolTest, InformationCountsRepeatedOpensAndCloseRemovesThem) {
  EFI_HANDLE Child = NewHandle(ProtocolB);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  // The same agent, controller and attributes as the open before, so it raises that record's
  // OpenCount instead of adding a record.
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Child), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(BS->OpenProtocolInformation(Controller, &ProtocolA, &Entries, &Count), EFI_SUCCESS);
  // Four opens make three entries: GET_PROTOCOL counted twice, BY_DRIVER, and BY_CHILD_CONTROLLER
  // under the child's handle.
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(Entries[0].OpenCount, 2u);
  EXPECT_EQ(Entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Entries[2].ControllerHandle, Child);
  // The array was allocated from pool for the caller, who has to free it.
  BS->FreePool(Entries);

  // A close is matched by agent and controller handle, so this removes the child's record. The
  // second identical call finds nothing left.
  EXPECT_EQ(BS->CloseProtocol(Controller, &ProtocolA, DriverOne, Child), EFI_SUCCESS);
  EXPECT_EQ(BS->CloseProtocol(Controller, &ProtocolA, DriverOne, Child), EFI_NOT_FOUND);
  EXPECT_EQ(BS->CloseProtocol(Controller, &ProtocolB, DriverOne, Controller), EFI_NOT_FOUND);
  EXPECT_EQ(BS->OpenProtocolInformation(Controller, &ProtocolB, &Entries, &Count), EFI_NOT_FOUND);
}

TEST_F(OpenProtocolTest, UninstallStopsDriversAndRefusesWhileAChildRemains) {
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  // A GET_PROTOCOL open does not stand in the way of an uninstall: the second attempt below
  // succeeds although DriverTwo never closes its own.
  ASSERT_EQ(Open(DriverTwo, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  Drivers.Refusing = {DriverOne};
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &ProtocolA, &Interface), EFI_ACCESS_DENIED);
  EXPECT_EQ(Drivers.Connects, 1); // the handle is given back to its drivers
  Drivers.Refusing.clear();
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &ProtocolA, &Interface), EFI_SUCCESS);
  // The last protocol is gone, and the handle goes with it.
  EXPECT_FALSE(Host.Handles().IsValidHandle(Controller));
}

TEST_F(OpenProtocolTest, ReinstallStopsAndRestartsTheDrivers) {
  int Replacement = 0;
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  // The driver is stopped before the interface is swapped and connected afterwards, so one
  // disconnect and one connect are expected.
  ASSERT_EQ(BS->ReinstallProtocolInterface(Controller, &ProtocolA, &Interface, &Replacement),
            EFI_SUCCESS);
  EXPECT_EQ(Drivers.Disconnects.size(), 1u);
  EXPECT_EQ(Drivers.Connects, 1);
  // Replacement is installed now, so naming the old interface finds no match.
  EXPECT_EQ(BS->ReinstallProtocolInterface(Controller, &ProtocolA, &Interface, &Replacement),
            EFI_NOT_FOUND);
}

// A driver whose Stop() tears the controller handle down entirely, while
// the database is in the middle of a request about that handle.
class DestroyingDrivers : public DriverModel {
public:
  // Interface must be the pointer that was installed, because the uninstall in
  // DisconnectController names the interface to remove.
  DestroyingDrivers(EFI_BOOT_SERVICES *Services, int *Interface) : BS(Services), Held(Interface) {}
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE) override {
    // The close has to come first. Otherwise the nested uninstall would find the driver still
    // holding the interface.
    BS->CloseProtocol(Controller, &ProtocolA, Driver, Controller);
    return BS->UninstallProtocolInterface(Controller, &ProtocolA, Held);
  }
  EFI_BOOT_SERVICES *BS;
  int *Held;
};

TEST_F(OpenProtocolTest, AStopThatRemovesTheHandleLeavesNoDanglingState) {
  DestroyingDrivers Destroying(BS, &Interface);
  // Replaces the driver model set in SetUp, so stops now go to the driver that removes the handle.
  Host.SetDriverModel(&Destroying);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  VOID *Out = &Out;
  // The exclusive open has DriverOne stopped, and that stop removes the very handle being opened.
  // The database must look again afterwards and report the protocol as missing, not return an
  // interface it found before the stop.
  EXPECT_EQ(BS->OpenProtocol(Controller, &ProtocolA, &Out, DriverTwo, nullptr,
                             EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Out, nullptr);
  EXPECT_FALSE(Host.Handles().IsValidHandle(Controller));

  // The first half destroyed the old handle, so the uninstall case needs a new one.
  Controller = NewHandle(ProtocolA, &Interface);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  // The nested uninstall has already removed the interface when this outer one resumes; the caller
  // still gets success.
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &ProtocolA, &Interface), EFI_SUCCESS);
  EXPECT_FALSE(Host.Handles().IsValidHandle(Controller));
}

TEST_F(OpenProtocolTest, WithoutADriverModelDriverHeldInterfacesStay) {
  Host.SetDriverModel(nullptr);
  ASSERT_EQ(Open(DriverOne, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  // With no driver model there is nobody to ask for a stop, so the BY_DRIVER open blocks the
  // uninstall.
  EXPECT_EQ(BS->UninstallProtocolInterface(Controller, &ProtocolA, &Interface), EFI_ACCESS_DENIED);
  EXPECT_EQ(BS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(BS->DisconnectController(Controller, nullptr, nullptr), EFI_UNSUPPORTED);
}

} // namespace
} // namespace hostdxe::testing
