// SPDX-License-Identifier: MIT
//
// The flash-access set-up of the driver entry: the controller's register
// block and the descriptor's BIOS region, then the flash providers in
// order until one answers.
#include "bootselect/flash/FlashSetup.h"

#include "bootselect/flash/FlashCatalogue.h"
#include "bootselect/flash/FlashIdentify.h"
#include "bootselect/flash/FlashPart.h"
#include "bootselect/flash/SpiController.h"

VOID SetUpFlashAccess(VOID) {
  ResetFlashCatalogue();
  ResetFlashIdentification();
  ResetSpiOperationState();
  SpiForgetRegions();
  // Without an SPI controller (its configuration space reads as all ones)
  // there is no flash part to identify.
  if (SpiRefreshBase() == 0) {
    return;
  }
  SpiBiosBase();
  for (UINTN Index = 0; gFlashProviders[Index] != NULL; Index++) {
    if (gFlashProviders[Index](FLASH_BASE_ADDRESS, &mFlashInterface)) {
      break;
    }
  }
}
