// On-disk layouts of exFAT volumes as the exFAT engine reads them: the boot
// sector and the 32-byte directory entries of an entry set. Every field is
// little-endian and of alignment 1; bytes come in through load().
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/byte_fields.h"

namespace fw {

// The main boot sector, sector 0 of the volume.
struct ExfatBootSector {
    uint8_t jump[3];              // 0: EB 76 90
    uint8_t name[8];              // 3: "EXFAT   "
    uint8_t zero[53];             // 11: must be zero (where FAT keeps its BPB)
    Le64 partition_offset;        // 64: sectors before the volume on its disk
    Le64 volume_length;           // 72: volume size in sectors
    Le32 fat_offset;              // 80: first sector of the first allocation table
    Le32 fat_length;              // 84: sectors per allocation table
    Le32 heap_offset;             // 88: first sector of the cluster heap
    Le32 cluster_count;           // 92: clusters of the heap
    Le32 root_cluster;            // 96: first cluster of the root folder
    Le32 serial;                  // 100
    Le16 revision;                // 104
    Le16 flags;                   // 106: bit 0 the active table
    uint8_t bytes_per_sector_shift;     // 108: 9..12
    uint8_t sectors_per_cluster_shift;  // 109: bytes per cluster at most 2^25
    uint8_t fat_count;            // 110: 1 or 2
    uint8_t drive_select;         // 111
    uint8_t percent_in_use;       // 112
};
static_assert(sizeof(ExfatBootSector) == 113 && alignof(ExfatBootSector) == 1);
static_assert(offsetof(ExfatBootSector, volume_length) == 72);
static_assert(offsetof(ExfatBootSector, root_cluster) == 96);
static_assert(offsetof(ExfatBootSector, bytes_per_sector_shift) == 108);

inline constexpr size_t exfat_entry_size = 32;

// Entry types (byte 0). Bit 7 is the in-use bit: a deleted set keeps its
// types with that bit cleared.
inline constexpr uint8_t exfat_type_end = 0x00;
inline constexpr uint8_t exfat_in_use = 0x80;
inline constexpr uint8_t exfat_type_bitmap = 0x81;
inline constexpr uint8_t exfat_type_upcase = 0x82;
inline constexpr uint8_t exfat_type_label = 0x83;
inline constexpr uint8_t exfat_type_file = 0x85;
inline constexpr uint8_t exfat_type_stream = 0xC0;
inline constexpr uint8_t exfat_type_name = 0xC1;

inline constexpr uint16_t exfat_attr_directory = 0x10;
// Stream flags: bit 0 clusters allocated, bit 1 the clusters are one run
// and the allocation table holds no chain for them.
inline constexpr uint8_t exfat_flag_no_fat_chain = 0x02;

// The primary entry of a file or folder (type 0x85).
struct ExfatFileEntry {
    uint8_t type;
    uint8_t secondary_count;      // 1: entries that follow in the set
    Le16 set_checksum;            // 2
    Le16 attributes;              // 4
    Le16 reserved1;
    Le32 create_time;             // 8: DOS-style date and time
    Le32 modify_time;             // 12
    Le32 access_time;             // 16
    uint8_t create_10ms;          // 20: 0..199 hundredths of a second
    uint8_t modify_10ms;          // 21
    uint8_t create_utc_offset;    // 22: bit 7 valid, bits 0-6 quarter hours
    uint8_t modify_utc_offset;    // 23
    uint8_t access_utc_offset;    // 24
    uint8_t reserved2[7];
};
static_assert(sizeof(ExfatFileEntry) == 32);

// The stream extension entry (type 0xC0), second of every file set.
struct ExfatStreamEntry {
    uint8_t type;
    uint8_t flags;                // 1
    uint8_t reserved1;
    uint8_t name_length;          // 3: characters
    Le16 name_hash;               // 4
    Le16 reserved2;
    Le64 valid_data_length;       // 8
    Le32 reserved3;
    Le32 first_cluster;           // 20
    Le64 data_length;             // 24
};
static_assert(sizeof(ExfatStreamEntry) == 32);
static_assert(offsetof(ExfatStreamEntry, first_cluster) == 20);

// The allocation bitmap and up-case table entries of the root folder share
// this shape: first cluster at 20, length at 24.
struct ExfatTableEntry {
    uint8_t type;
    uint8_t flags;                // 1: bitmap: bit 0 which table it serves
    uint8_t reserved[2];
    Le32 checksum;                // 4: up-case table only
    uint8_t reserved2[12];
    Le32 first_cluster;           // 20
    Le64 data_length;             // 24
};
static_assert(sizeof(ExfatTableEntry) == 32);

// The checksum of an entry set: every byte of every entry, bytes 2 and 3 of
// the first (where it is kept) left out.
uint16_t exfat_set_checksum(const uint8_t* set, size_t entries);

} // namespace fw
