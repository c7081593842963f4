// SPDX-License-Identifier: MIT
//
// The platform's key modules: the mode variables derived from the enrolled
// PK, default-key provisioning on request, and the key-management service.
#include <gtest/gtest.h>

#include "bootselect/SetupOffsets.h"
#include "host/devices/platform/keys/DefaultKeyProvisioning.h"
#include "host/devices/platform/keys/KeyManagementService.h"
#include "uefi/ImageSecurity.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the key modules through the variables they leave in a store: publishing derives SetupMode
// and SecureBoot from the PK and the setup record, and enrolling writes or deletes the key
// databases. Provisioning and the key-management service are two ways to trigger that enrolling,
// one from a pending record, the other from a request byte and an access level. Publishing has to
// be run again after a change of keys or record, as the mode variables are computed at that
// moment.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID RecordGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID AccessGuid = SYSTEM_ACCESS_VARIABLE_GUID;
// The UEFI attribute bits added up: non-volatile 1, boot service access 2, runtime access 4.
constexpr UINT32 NvBsRt = 7;

// Stand-ins for signature lists: the modules store them as given.
const SecureBootKeySet Keys = {{1, 1}, {2, 2}, {3, 3}, {}};

class SecureBootKeysTest : public ::testing::Test {
protected:
  // Returns a copy of the data. A missing variable gives nullopt, which stays distinct from a
  // variable that exists with empty data.
  std::optional<Bytes> Get(std::u16string_view Name, const EFI_GUID &Guid) {
    auto Found = Store.Find(Name, Guid);
    return Found ? std::optional<Bytes>(Found->Data) : std::nullopt;
  }
  void SetRecord(Bytes Record) { Store.Put({u"SecureBootSetup", RecordGuid, NvBsRt, Record}); }

  VariableStore Store;
};

TEST_F(SecureBootKeysTest, TheModeFollowsTheEnrolledPkAndTheSetUpRecord) {
  // The store is still empty, and having no PK is what puts the platform in setup mode with secure
  // boot off.
  PublishSecureBootMode(Store);
  EXPECT_EQ(Get(u"SetupMode", GlobalGuid), Bytes{1});
  EXPECT_EQ(Get(u"SecureBoot", GlobalGuid), Bytes{0});

  EnrollKeySet(Store, Keys);
  PublishSecureBootMode(Store);
  EXPECT_EQ(Get(u"SetupMode", GlobalGuid), Bytes{0});
  EXPECT_EQ(Get(u"SecureBoot", GlobalGuid), Bytes{1});
  // 6 is boot service access 2 plus runtime access 4, without the non-volatile bit 1.
  EXPECT_EQ(Store.Find(u"SecureBoot", GlobalGuid)->Attributes, 6u); // volatile

  // The PK stays enrolled here, so the record alone turns SecureBoot to 0 while SetupMode keeps
  // its 0.
  SetRecord({0, 0, 0, 1, 4, 4, 4});
  PublishSecureBootMode(Store);
  EXPECT_EQ(Get(u"SecureBoot", GlobalGuid), Bytes{0});
  EXPECT_EQ(Get(u"SetupMode", GlobalGuid), Bytes{0});
}

TEST_F(SecureBootKeysTest, EnrollingReplacesEveryDatabaseAndRemovesWhatTheSetLeavesOut) {
  // The fourth list in Keys is empty. Enrolling it must delete this older dbx, not store an empty
  // variable or leave the 9 behind.
  Store.Put({u"dbx", DatabaseGuid, EnrolledKeyAttributes, {9}});
  EnrollKeySet(Store, Keys);
  EXPECT_EQ(Get(u"PK", GlobalGuid), (Bytes{1, 1}));
  EXPECT_EQ(Get(u"KEK", GlobalGuid), (Bytes{2, 2}));
  EXPECT_EQ(Get(u"db", DatabaseGuid), (Bytes{3, 3}));
  EXPECT_FALSE(Get(u"dbx", DatabaseGuid).has_value());
  EXPECT_EQ(Store.Find(u"PK", GlobalGuid)->Attributes, EnrolledKeyAttributes);
}

TEST_F(SecureBootKeysTest, ProvisioningActsOnlyOnAPendingStandardKeyRequest) {
  // Bytes 0, 1 and 2 decide whether the request counts. The third to fifth rows below each flip
  // one of them: byte 1 to 1, byte 2 to 0, then byte 0 to 0.
  const Bytes Pending = {1, 0, 1, 1, 4, 4, 4};
  struct Case {
    std::optional<Bytes> Record;
    bool HasKeys;
    bool Enrolls;
  };
  const Case Cases[] = {
      {Pending, true, true},
      {Pending, false, false},
      {Bytes{1, 1, 1, 1, 4, 4, 4}, true, false},
      {Bytes{1, 0, 0, 1, 4, 4, 4}, true, false},
      {Bytes{0, 0, 1, 1, 4, 4, 4}, true, false},
      {Bytes{1, 0, 1}, true, false}, // too short to be the record
      {std::nullopt, true, false},
  };
  for (const Case &Each : Cases) {
    // A new store for each row keeps a PK enrolled by the first row from showing up in the later
    // ones.
    VariableStore Fresh;
    if (Each.Record) {
      Fresh.Put({u"SecureBootSetup", RecordGuid, NvBsRt, *Each.Record});
    }
    EXPECT_EQ(ProvisionDefaultKeys(Fresh, Each.HasKeys ? Keys : SecureBootKeySet{}), Each.Enrolls);
    EXPECT_EQ(Fresh.Find(u"PK", GlobalGuid).has_value(), Each.Enrolls);
    // The request is BootSelect's to clear.
    if (Each.Record) {
      EXPECT_EQ(Fresh.Find(u"SecureBootSetup", RecordGuid)->Data, *Each.Record);
    }
  }
}

TEST_F(SecureBootKeysTest, KeyManagementRestoresTheKeysAtAccessLevelZeroAndClearsTheRequest) {
  // The variable has its full size with zeros everywhere but the request byte, so the offset stays
  // within the data.
  Bytes Setup(SETUP_IMAGE_SIZE, 0);
  Setup[SETUP_KEY_SERVICE_REQUEST_OFFSET] = 1;
  Store.Put({u"Setup", SetupGuid, NvBsRt, Setup});
  KeyManagementService Service(Store, Keys);
  KEY_MANAGEMENT_PROTOCOL *Protocol = Service.Protocol();

  EXPECT_EQ(Protocol->Apply(Protocol), EFI_NOT_READY); // nothing prepared
  EXPECT_EQ(Protocol->Prepare(Protocol), EFI_SUCCESS);
  // A refused Apply keeps the prepared state: the attempts below go on without another Prepare,
  // and the last of them succeeds.
  EXPECT_EQ(Protocol->Apply(Protocol), EFI_ACCESS_DENIED); // no SystemAccess
  EXPECT_FALSE(Get(u"PK", GlobalGuid).has_value());
  Store.Put({u"SystemAccess", AccessGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1}});
  EXPECT_EQ(Protocol->Apply(Protocol), EFI_ACCESS_DENIED); // another level
  Store.Put({u"SystemAccess", AccessGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0}});
  EXPECT_EQ(Protocol->Apply(Protocol), EFI_SUCCESS);
  EXPECT_EQ(Get(u"PK", GlobalGuid), (Bytes{1, 1}));
  // Read from the store again, since the local Setup vector still holds the 1.
  EXPECT_EQ(Get(u"Setup", SetupGuid)->at(SETUP_KEY_SERVICE_REQUEST_OFFSET), 0);
  EXPECT_EQ(Protocol->Apply(Protocol), EFI_NOT_READY); // applied once per Prepare
}

TEST_F(SecureBootKeysTest, KeyManagementWithoutDefaultKeysFailsPrepare) {
  KeyManagementService Service(Store, SecureBootKeySet{});
  EXPECT_EQ(Service.Protocol()->Prepare(Service.Protocol()), EFI_NOT_READY);
}

} // namespace
} // namespace hostdxe::platform
