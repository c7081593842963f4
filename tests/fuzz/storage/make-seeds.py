#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the small seed disks of partition-corpus/: a tiny GPT disk, an MBR
# disk with an extended partition, and an El Torito boot catalog. The FAT
# seeds in fat-corpus/ were made with mkfs.vfat -C and mcopy (128 KiB,
# FAT12, a few files in a subdirectory).
import struct, zlib, os

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "partition-corpus")
os.makedirs(out, exist_ok=True)

def gpt(sectors=64):
    disk = bytearray(sectors * 512)
    disk[446 + 4] = 0xEE
    struct.pack_into("<II", disk, 446 + 8, 1, sectors - 1)
    disk[510:512] = b"\x55\xaa"
    entries = bytearray(4 * 128)
    entries[0:16] = bytes(range(1, 17))
    entries[16:32] = bytes(range(17, 33))
    struct.pack_into("<QQ", entries, 32, 10, 20)
    for lba, other, entry_lba in ((1, sectors - 1, 2), (sectors - 1, 1, sectors - 2)):
        header = bytearray(92)
        header[0:8] = b"EFI PART"
        struct.pack_into("<IIIIQQQQ", header, 8, 0x10000, 92, 0, 0, lba, other, 3, sectors - 3)
        struct.pack_into("<QIII", header, 72, entry_lba, 4, 128, zlib.crc32(entries))
        struct.pack_into("<I", header, 16, zlib.crc32(header))
        disk[lba * 512:lba * 512 + 92] = header
        disk[entry_lba * 512:entry_lba * 512 + len(entries)] = entries
    return disk

def mbr(sectors=64):
    disk = bytearray(sectors * 512)
    struct.pack_into("<I", disk, 440, 0x12345678)
    def entry(lba, slot, kind, start, size):
        off = lba * 512 + 446 + slot * 16
        disk[off + 4] = kind
        struct.pack_into("<II", disk, off + 8, start, size)
        disk[lba * 512 + 510:lba * 512 + 512] = b"\x55\xaa"
    entry(0, 0, 0x06, 1, 10)
    entry(0, 1, 0x05, 20, 40)
    entry(20, 0, 0x83, 1, 5)
    entry(20, 1, 0x05, 10, 20)
    entry(30, 0, 0x0B, 1, 5)
    return disk

def eltorito():
    disc = bytearray(24 * 2048)
    rec = 17 * 2048
    disc[rec + 1:rec + 6] = b"CD001"
    disc[rec + 6] = 1
    disc[rec + 7:rec + 30] = b"EL TORITO SPECIFICATION"
    struct.pack_into("<I", disc, rec + 0x47, 19)
    cat = 19 * 2048
    disc[cat] = 1
    disc[cat + 1] = 0xEF
    disc[cat + 30:cat + 32] = b"\x55\xaa"
    total = sum(struct.unpack_from("<16H", disc, cat)) & 0xFFFF
    struct.pack_into("<H", disc, cat + 28, (-total) & 0xFFFF)
    disc[cat + 32] = 0x88
    struct.pack_into("<HI", disc, cat + 32 + 6, 4, 20)
    disc[cat + 64] = 0x91
    struct.pack_into("<H", disc, cat + 66, 1)
    disc[cat + 96] = 0x88
    struct.pack_into("<HI", disc, cat + 96 + 6, 4, 22)
    return disc

for name, data in (("gpt.img", gpt()), ("mbr.img", mbr()), ("eltorito.iso", eltorito())):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
