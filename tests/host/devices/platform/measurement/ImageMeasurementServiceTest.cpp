// SPDX-License-Identifier: MIT
//
// What the measurement service records, and the TCG protocol's presence.
#include <gtest/gtest.h>

#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "host/devices/platform/measurement/ImageMeasurementService.h"
#include "uefi/Protocol/Tcg.h"

namespace {

using hostdxe::platform::ImageMeasurementService;

// Calls the measurement protocol as a client would, after looking it up through the boot services,
// and then inspects the list the service object kept. The service's second constructor argument
// decides whether the TCG protocol is installed beside it. The trace must be active during the
// calls for their notes to be found afterwards.
EFI_GUID MeasurementGuid = IMAGE_MEASUREMENT_PROTOCOL_GUID;
EFI_GUID TcgGuid = EFI_TCG_PROTOCOL_GUID;

TEST(ImageMeasurementService, RecordsImagesAndPartitionTables) {
  hostdxe::Platform Host;
  ImageMeasurementService Service(Host.BootServices(), false);
  VOID *Interface = nullptr;
  ASSERT_EQ(Host.BootServices()->LocateProtocol(&MeasurementGuid, nullptr, &Interface),
            EFI_SUCCESS);
  auto *Protocol = static_cast<IMAGE_MEASUREMENT_PROTOCOL *>(Interface);
  VOID *Tcg = nullptr;
  EXPECT_EQ(Host.BootServices()->LocateProtocol(&TcgGuid, nullptr, &Tcg), EFI_NOT_FOUND);

  // The remaining 62 bytes are zero. Two signature bytes are enough here, as the service records
  // the image without needing full headers.
  std::uint8_t Image[64] = {'M', 'Z'};
  // A 12-byte ACPI node followed by the 4-byte end node. These 16 bytes become the 32 hex digits
  // expected below, end node included.
  std::uint8_t Path[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A,
                         0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  hostdxe::Trace Log;
  Log.Activate();
  EXPECT_EQ(Protocol->MeasureImage(0, Image, sizeof(Image), 0, 10, 0,
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)),
            EFI_SUCCESS);
  EXPECT_EQ(Protocol->MeasureImage(0, Image, sizeof(Image), 0, 10, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Protocol->MeasureGpt(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)), EFI_SUCCESS);
  EXPECT_EQ(Protocol->MeasureGpt(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->MeasureImage(0, nullptr, 4, 0, 10, 0, nullptr), EFI_INVALID_PARAMETER);
  Log.Deactivate();

  const auto &Taken = Service.Measurements();
  // Five calls were made and the two with invalid arguments left no entry, so three remain, in
  // call order.
  ASSERT_EQ(Taken.size(), 3u);
  EXPECT_EQ(Taken[0].What, "image");
  EXPECT_EQ(Taken[0].Size, 64u);
  EXPECT_EQ(Taken[0].ImageType, 10);
  EXPECT_EQ(Taken[0].Path, "02010c00d041030a000000007fff0400");
  // A null device path is accepted for an image and recorded as an empty string, whereas
  // MeasureGpt refuses it.
  EXPECT_EQ(Taken[1].Path, "");
  EXPECT_EQ(Taken[2].What, "gpt");
  EXPECT_EQ(Log.Find(hostdxe::TraceKind::Note).size(), 3u);
}

TEST(ImageMeasurementService, TcgIsPresentWhenAsked) {
  hostdxe::Platform Host;
  {
    // The inner block ends the service's life before the platform's. The second lookup then shows
    // that destroying the service takes the TCG protocol away.
    ImageMeasurementService Service(Host.BootServices(), true);
    VOID *Tcg = nullptr;
    EXPECT_EQ(Host.BootServices()->LocateProtocol(&TcgGuid, nullptr, &Tcg), EFI_SUCCESS);
  }
  VOID *Tcg = nullptr;
  EXPECT_EQ(Host.BootServices()->LocateProtocol(&TcgGuid, nullptr, &Tcg), EFI_NOT_FOUND);
}

} // namespace
