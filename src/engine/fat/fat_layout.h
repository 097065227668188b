// On-disk layouts of FAT12/16/32 volumes as the FAT engine reads them: the
// boot sector, the 32-byte directory entry and the long-name entry. Every
// field is little-endian and of alignment 1; bytes come in through load().
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/byte_fields.h"

namespace fw {

// The first sector of the volume (BIOS parameter block).
struct FatBootSector {
    uint8_t jump[3];             // 0: jump instruction
    uint8_t oem_name[8];         // 3: formatting system's name
    Le16 bytes_per_sector;       // 11: sector size for all position arithmetic
    uint8_t sectors_per_cluster; // 13: cluster size in sectors
    Le16 reserved_sectors;       // 14: sectors before the first allocation table
    uint8_t fat_count;           // 16: number of allocation tables
    Le16 root_entry_count;       // 17: slots of the fixed root directory (FAT12/16)
    Le16 total_sectors_16;       // 19: volume size in sectors when it fits 16 bits, else 0
    uint8_t media;               // 21: media descriptor
    Le16 fat_size_16;            // 22: sectors per allocation table (FAT12/16)
    Le16 sectors_per_track;      // 24: geometry, unused here
    Le16 heads;                  // 26: geometry, unused here
    Le32 hidden_sectors;         // 28: sectors before the volume on its disk
    Le32 total_sectors_32;       // 32: volume size in sectors when 19 holds 0
    Le32 fat_size_32;            // 36: sectors per allocation table (FAT32)
    Le16 ext_flags;              // 40: FAT32 table mirroring flags
    Le16 fs_version;             // 42: FAT32 version
    Le32 root_cluster;           // 44: first cluster of the FAT32 root directory
};
static_assert(sizeof(FatBootSector) == 48 && alignof(FatBootSector) == 1);
static_assert(offsetof(FatBootSector, bytes_per_sector) == 11);
static_assert(offsetof(FatBootSector, sectors_per_cluster) == 13);
static_assert(offsetof(FatBootSector, reserved_sectors) == 14);
static_assert(offsetof(FatBootSector, fat_count) == 16);
static_assert(offsetof(FatBootSector, root_entry_count) == 17);
static_assert(offsetof(FatBootSector, total_sectors_16) == 19);
static_assert(offsetof(FatBootSector, fat_size_16) == 22);
static_assert(offsetof(FatBootSector, total_sectors_32) == 32);
static_assert(offsetof(FatBootSector, fat_size_32) == 36);
static_assert(offsetof(FatBootSector, root_cluster) == 44);

// Attribute bits of byte 11 of a directory entry.
inline constexpr uint8_t fat_attr_volume_label = 0x08;
inline constexpr uint8_t fat_attr_directory = 0x10;
inline constexpr uint8_t fat_attr_long_name = 0x0F;  // the four low bits together
inline constexpr uint8_t fat_attr_reserved = 0xC0;

// Values of byte 0 of a directory entry.
inline constexpr uint8_t fat_entry_end = 0x00;       // no entry here or after
inline constexpr uint8_t fat_entry_deleted = 0xE5;
inline constexpr uint8_t fat_entry_dot = 0x2E;       // "." and ".."
inline constexpr uint8_t fat_entry_kanji_e5 = 0x05;  // a name whose first byte really is 0xE5

inline constexpr size_t fat_entry_size = 32;

// A short (8.3) directory entry.
struct FatDirEntry {
    uint8_t name[8];             // 0: base name, blank-padded; byte 0 is also the entry's state
    uint8_t ext[3];              // 8: extension, blank-padded
    uint8_t attributes;          // 11: attribute bits
    uint8_t case_flags;          // 12: lower-case flags of base and extension
    uint8_t create_tenths;       // 13: creation time, tenths of a second
    Le16 create_time;            // 14: creation time
    Le16 create_date;            // 16: creation date
    Le16 access_date;            // 18: last access date
    Le16 first_cluster_high;     // 20: high 16 bits of the first cluster
    Le16 write_time;             // 22: last-write time
    Le16 write_date;             // 24: last-write date
    Le16 first_cluster_low;      // 26: low 16 bits of the first cluster
    Le32 size;                   // 28: file size in bytes

    uint32_t first_cluster() const
    {
        return (static_cast<uint32_t>(first_cluster_high.get()) << 16) | first_cluster_low.get();
    }
};
static_assert(sizeof(FatDirEntry) == fat_entry_size && alignof(FatDirEntry) == 1);
static_assert(offsetof(FatDirEntry, attributes) == 11);
static_assert(offsetof(FatDirEntry, create_time) == 14);
static_assert(offsetof(FatDirEntry, create_date) == 16);
static_assert(offsetof(FatDirEntry, first_cluster_high) == 20);
static_assert(offsetof(FatDirEntry, write_time) == 22);
static_assert(offsetof(FatDirEntry, write_date) == 24);
static_assert(offsetof(FatDirEntry, first_cluster_low) == 26);
static_assert(offsetof(FatDirEntry, size) == 28);

// A long-name entry: 13 UTF-16 characters of the name in three runs. The
// entries of one name stand before its 8.3 entry, last piece first.
struct FatLongNameEntry {
    uint8_t sequence;            // 0: piece number, 0x40 on the last piece
    Le16 name1[5];               // 1: characters 1-5 of the piece
    uint8_t attributes;          // 11: always 0x0F
    uint8_t type;                // 12: 0
    uint8_t checksum;            // 13: checksum of the 8.3 name it belongs to
    Le16 name2[6];               // 14: characters 6-11
    Le16 first_cluster;          // 26: always 0
    Le16 name3[2];               // 28: characters 12-13
};
static_assert(sizeof(FatLongNameEntry) == fat_entry_size && alignof(FatLongNameEntry) == 1);
static_assert(offsetof(FatLongNameEntry, name1) == 1);
static_assert(offsetof(FatLongNameEntry, attributes) == 11);
static_assert(offsetof(FatLongNameEntry, checksum) == 13);
static_assert(offsetof(FatLongNameEntry, name2) == 14);
static_assert(offsetof(FatLongNameEntry, name3) == 28);

} // namespace fw
