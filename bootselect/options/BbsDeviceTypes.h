// SPDX-License-Identifier: MIT
//
// BBS device types of the legacy boot table (the DeviceType of a BBS entry
// and of a BBS device path node).
#pragma once

#define BBS_DEVICE_TYPE_FLOPPY           0x01
#define BBS_DEVICE_TYPE_HARDDISK         0x02
#define BBS_DEVICE_TYPE_CDROM            0x03
#define BBS_DEVICE_TYPE_PCMCIA           0x04
#define BBS_DEVICE_TYPE_USB              0x05
#define BBS_DEVICE_TYPE_EMBEDDED_NETWORK 0x06
#define BBS_DEVICE_TYPE_BEV              0x80
