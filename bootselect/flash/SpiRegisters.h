// SPDX-License-Identifier: MIT
//
// The platform controller hub's SPI controller as the flash code drives
// it: where its register block is found, the registers and their bits.
#pragma once

// The register block's address is the 32-bit value of register 0x10 of bus
// 0, device 31, function 5, read through the memory-mapped configuration
// window at 0xC0000000; its low 12 bits are cleared.
#define PCI_CONFIG_WINDOW_BASE 0xC0000000U
#define PCI_CONFIG_ADDRESS(Device, Function, Register)                                             \
  (PCI_CONFIG_WINDOW_BASE + ((Device) << 15) + ((Function) << 12) + (Register))
#define SPI_PCI_DEVICE        31
#define SPI_PCI_FUNCTION      5
#define LPC_PCI_FUNCTION      0
#define SPI_BAR_REGISTER      0x10
#define SPI_BAR_ADDRESS       PCI_CONFIG_ADDRESS(SPI_PCI_DEVICE, SPI_PCI_FUNCTION, SPI_BAR_REGISTER)
#define SPI_BAR_MASK          0xFFFFF000U
#define BIOS_CONTROL_REGISTER 0xDC
#define BIOS_CONTROL_TOP_SWAP 0x10

// Register offsets from the register block.
#define SPI_BIOS_PRIMARY_REGION 0x00 // bits 0-15 BIOS base / 4 KiB; bit 31 BIOS region alias
#define SPI_HSFS                0x04
#define SPI_HSFC                0x06
#define SPI_FADDR               0x08
#define SPI_FDATA               0x10
#define SPI_FDATA_SIZE          64
#define SPI_REGION_0_11         0x54
#define SPI_BIOS_REGION_ALIAS   0x6C
#define SPI_REGION_12_15        0xE0
#define SPI_SSFS                0xA0
#define SPI_SSFC                0xA1
#define SPI_OPTYPE_HIGH         0xA7
#define SPI_OPMENU_SLOT_7       0xAF
#define SPI_FDOC                0xB4
#define SPI_FDOD                0xB8
#define SPI_LVSCC               0xC4
#define SPI_UVSCC               0xC8

// Hardware-sequencing status: cycle done, error, access error, cycle in
// progress; status writes disabled.
#define HSFS_DONE                  0x0001
#define HSFS_CYCLE_IN_PROGRESS     0x0020
#define HSFS_CLEAR                 0x0007
#define HSFS_STATUS_WRITE_DISABLED 0x0800
// Hardware-sequencing control: go, the cycle in bits 1-4, the byte count
// minus one in bits 8-13.
#define HSFC_GO                 0x0001
#define HSFC_CYCLE(Cycle)       ((UINT16)((Cycle) << 1))
#define HSFC_COUNT(Bytes)       ((UINT16)(((Bytes)-1) << 8))
#define HSFC_CYCLE_READ         0
#define HSFC_CYCLE_WRITE        2
#define HSFC_CYCLE_ERASE_4K     3
#define HSFC_CYCLE_ERASE_64K    4
#define HSFC_CYCLE_READ_ID      6
#define HSFC_CYCLE_WRITE_STATUS 7
#define HSFC_CYCLE_READ_STATUS  8

// Software sequencing: status (cycle in progress, done), the control word
// that runs the opcode in menu slot 7, and the type bits of that slot.
#define SSFS_CYCLE_IN_PROGRESS 0x01
#define SSFS_DONE              0x04
#define SSFS_CLEAR             0x1C
#define SSFC_RUN_SLOT_7        0x0072
#define OPTYPE_SLOT_7_SHIFT    6
#define OPTYPE_SLOT_7_MASK     0xC0

// The flash descriptor through its index and data registers.
#define FDOC_SIGNATURE              0x0000
#define FDOC_MAP_0                  0x0004
#define FDOC_COMPONENTS             0x1000
#define FLASH_DESCRIPTOR_SIGNATURE  0x0FF0A55AU
#define FLMAP0_COMPONENT_COUNT(Map) ((((Map) >> 8) & 0x3) + 1)

// Component capability: bit 29 = 64 KiB erase usable.
#define LVSCC_64K_ERASE (1U << 29)

// Region registers: base and limit in 4 KiB units.
#define FLASH_REGION_COUNT        16
#define FLASH_REGION_DESCRIPTOR   0
#define FLASH_REGION_BIOS         1
#define FLASH_REGION_UNUSED       0x00007FFFU
#define FLASH_REGION_BASE(Value)  (((Value)&0x7FFFU) << 12)
#define FLASH_REGION_LIMIT(Value) ((((Value) >> 16) & 0x7FFFU) << 12 | 0xFFFU)

// The chip's status register: write in progress and the protect bits.
#define FLASH_STATUS_BUSY         0x01
#define FLASH_STATUS_PROTECT_MASK 0x1C

// Waiting limits.
#define SPI_CYCLE_POLL_LIMIT  0x4000000U
#define FLASH_BUSY_POLL_LIMIT 0xFFFFU
