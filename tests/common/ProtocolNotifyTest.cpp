// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

// Checks that CreateProtocolNotify creates an event and registers it for a protocol GUID, and that
// it undoes its work when either step fails. Three fake boot services record their arguments in
// the shared Calls and return the statuses a test has set there. SetUp resets Calls, puts the
// fakes into the platform's table and then initializes the module globals.
const EFI_GUID Watched =
    EFI_GUID_VALUE(0x3AA83745, 0x9454, 0x4F7A, 0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E);

struct EventCalls {
  EFI_STATUS CreateStatus = EFI_SUCCESS;
  EFI_STATUS RegisterStatus = EFI_SUCCESS;
  UINT32 Type = 0;
  EFI_TPL Tpl = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  // Starts non-null, so the nullptr expected later can only come from a CreateEvent call.
  VOID *Context = reinterpret_cast<VOID *>(1);
  const EFI_GUID *RegisteredGuid = nullptr;
  EFI_EVENT RegisteredEvent = nullptr;
  EFI_EVENT Closed = nullptr;
  int Registers = 0;
};
EventCalls Calls;
int EventObject;
int RegistrationObject;

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                              EFI_EVENT *Event) {
  Calls.Type = Type;
  Calls.Tpl = Tpl;
  Calls.Notify = Notify;
  Calls.Context = Context;
  // A failed create leaves *Event unwritten, so the nullptr the test expects has to be set by
  // CreateProtocolNotify itself.
  if (EFI_ERROR(Calls.CreateStatus)) {
    return Calls.CreateStatus;
  }
  *Event = &EventObject;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                         VOID **Registration) {
  Calls.Registers++;
  Calls.RegisteredGuid = Protocol;
  Calls.RegisteredEvent = Event;
  *Registration = &RegistrationObject;
  return Calls.RegisterStatus;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Calls.Closed = Event;
  return EFI_SUCCESS;
}

VOID EFIAPI OnInstall(EFI_EVENT, VOID *) {}

class ProtocolNotifyTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Calls outlives a single test, so statuses and counts left by one would otherwise reach the
    // next.
    Calls = {};
    EFI_BOOT_SERVICES *Boot = Platform.SystemTable()->BootServices;
    Boot->CreateEvent = &CreateEvent;
    Boot->RegisterProtocolNotify = &RegisterProtocolNotify;
    Boot->CloseEvent = &CloseEvent;
    InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  }
  hostdxe::testing::PoolOnlyPlatform Platform;
};

TEST_F(ProtocolNotifyTest, CreatesACallbackEventAndRegistersIt) {
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  ASSERT_EQ(CreateProtocolNotify(&Watched, &OnInstall, &Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(Calls.Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Calls.Tpl, static_cast<EFI_TPL>(TPL_CALLBACK));
  EXPECT_EQ(Calls.Notify, &OnInstall);
  EXPECT_EQ(Calls.Context, nullptr);
  EXPECT_EQ(Calls.RegisteredGuid, &Watched);
  EXPECT_EQ(Calls.RegisteredEvent, &EventObject);
  EXPECT_EQ(Event, &EventObject);
  EXPECT_EQ(Registration, &RegistrationObject);
}

TEST_F(ProtocolNotifyTest, FailuresRegisterNothingAndLeaveNoEvent) {
  // Starts non-null, so the check below fails if the output is left alone on error.
  EFI_EVENT Event = reinterpret_cast<EFI_EVENT>(1);
  VOID *Registration = nullptr;
  Calls.CreateStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(CreateProtocolNotify(&Watched, &OnInstall, &Event, &Registration),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Calls.Registers, 0);
  EXPECT_EQ(Event, nullptr);

  // Now creation works and registration fails. The event already exists at that point, so it must
  // be closed as well as withheld from the caller.
  Calls = {};
  Calls.RegisterStatus = EFI_INVALID_PARAMETER;
  EXPECT_EQ(CreateProtocolNotify(&Watched, &OnInstall, &Event, &Registration),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Calls.Closed, &EventObject);
  EXPECT_EQ(Event, nullptr);
}

} // namespace
