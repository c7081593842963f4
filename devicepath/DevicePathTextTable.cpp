// SPDX-License-Identifier: MIT
//
// The node text table: which function prints which node, by Type and
// SubType. The lookup takes the first match, so the order is the one the
// text conversion has always used; nodes without a row take the fall-back
// form.
#include "devicepath/DevicePathTextInternal.h"

namespace {

// Connects a node's Type and SubType to the function that prints it. FindDevicePathToTextRow walks
// the rows from the top and hands back the whole row, leaving the call to its caller. A new node
// kind needs a function with the common signature, a declaration in the shared header and a row
// placed above the last one. The last row ends the walk through its NULL function, so a NULL
// function higher up would hide every row below it. The table is constant, so lookups share no
// changing state.
const DEVICE_PATH_TO_TEXT_ROW mDevicePathToTextTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, PciToText},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, PcCardToText},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMappedToText},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, HardwareVendorToText},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, ControllerToText},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, BmcToText},
    {ACPI_DEVICE_PATH, ACPI_DP, AcpiToText},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, AcpiExpandedToText},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, AcpiAdrToText},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, AtapiToText},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, ScsiToText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, FibreToText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, FibreExToText},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, SasExToText},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, NvmeToText},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, UfsToText},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, SdToText},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, EmmcToText},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, I1394ToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, UsbToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, UsbWwidToText},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, LogicalUnitToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassToText},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, SataToText},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, I2oToText},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, MacToText},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Ipv4ToText},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, Ipv6ToText},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, InfinibandToText},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, UartToText},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, MessagingVendorToText},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, IscsiToText},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, VlanToText},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, DnsToText},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, UriToText},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, BluetoothToText},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, WifiToText},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, BluetoothLeToText},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HardDriveToText},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, CdromToText},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, MediaVendorToText},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, MediaProtocolToText},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FilePathToText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, FirmwareVolumeToText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, FirmwareFileToText},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, RelativeOffsetToText},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskToText},
    {BBS_DEVICE_PATH, BBS_BBS_DP, BbsToText},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, EndInstanceToText},
    {0, 0, NULL},
};

} // namespace

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed. A caller has to test it for NULL before using ToText.
const DEVICE_PATH_TO_TEXT_ROW *FindDevicePathToTextRow(IN UINT8 Type, IN UINT8 SubType) {
  // The end is recognised by the function pointer and not by the zero Type and SubType, so a
  // lookup of 0, 0 also runs off the end and returns NULL.
  for (const DEVICE_PATH_TO_TEXT_ROW *Row = mDevicePathToTextTable; Row->ToText != NULL; Row++) {
    // Both values must match because subtypes repeat between types. For Type 4 and SubType 2, the
    // rows for PC Card, extended ACPI and SCSI share the subtype but not the type, and the walk
    // goes on to CdromToText.
    if (Row->Type == Type && Row->SubType == SubType) {
      return Row;
    }
  }
  return NULL;
}
