// The NTFS on-disk structures the engine reads, declared once. Only the
// fields the engine uses carry names; the rest are padding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/byte_fields.h"

namespace fw::ntfs {

// Sector 0 of the volume.
struct BootSector {
    uint8_t jump[3];               // 0
    char oem_id[8];                // 3: "NTFS    "
    Le16 bytes_per_sector;         // 11
    uint8_t sectors_per_cluster;   // 13
    uint8_t unused1[26];           // 14
    Le64 total_sectors;            // 40: sectors in the volume
    Le64 mft_lcn;                  // 48: cluster of MFT record 0
    Le64 mftmirr_lcn;              // 56
    Le32 clusters_per_record;      // 64: low byte signed: > 0 clusters, < 0 a power of two in bytes
    Le32 clusters_per_index;       // 68: the same for index records
    uint8_t unused2[440];          // 72
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, bytes_per_sector) == 11);
static_assert(offsetof(BootSector, sectors_per_cluster) == 13);
static_assert(offsetof(BootSector, total_sectors) == 40);
static_assert(offsetof(BootSector, mft_lcn) == 48);
static_assert(offsetof(BootSector, clusters_per_record) == 64);
static_assert(offsetof(BootSector, clusters_per_index) == 68);

// Header of an MFT record ("FILE").
struct RecordHeader {
    char signature[4];             // 0: "FILE"
    Le16 usa_offset;               // 4: update-sequence array
    Le16 usa_count;                // 6: entries in it, the check value included
    Le64 lsn;                      // 8
    Le16 sequence;                 // 16
    Le16 link_count;               // 18
    Le16 attrs_offset;             // 20: first attribute
    Le16 flags;                    // 22: record_in_use, record_is_directory
    Le32 bytes_in_use;             // 24
    Le32 bytes_allocated;          // 28
    Le64 base_record;              // 32: 0 for a base record, else the base it extends
    Le16 next_attr_id;             // 40
    Le16 unused;                   // 42
    Le32 record_number;            // 44: present from NTFS 3.1 on
};
static_assert(sizeof(RecordHeader) == 48);
static_assert(offsetof(RecordHeader, usa_offset) == 4);
static_assert(offsetof(RecordHeader, usa_count) == 6);
static_assert(offsetof(RecordHeader, attrs_offset) == 20);
static_assert(offsetof(RecordHeader, flags) == 22);
static_assert(offsetof(RecordHeader, base_record) == 32);

inline constexpr uint16_t record_in_use = 0x0001;
inline constexpr uint16_t record_is_directory = 0x0002;

// The part every attribute header shares.
struct AttrHeader {
    Le32 type;                     // 0: low 16 bits compared; FFFFh ends the list
    Le32 length;                   // 4: distance to the next attribute
    uint8_t non_resident;          // 8
    uint8_t name_length;           // 9: UTF-16 units, 0 = unnamed
    Le16 name_offset;              // 10
    Le16 flags;                    // 12: compressed mask 00FFh, encrypted 4000h, sparse 8000h
    Le16 attr_id;                  // 14
};
static_assert(sizeof(AttrHeader) == 16);
static_assert(offsetof(AttrHeader, length) == 4);
static_assert(offsetof(AttrHeader, non_resident) == 8);
static_assert(offsetof(AttrHeader, name_length) == 9);
static_assert(offsetof(AttrHeader, flags) == 12);

struct ResidentHeader {
    AttrHeader common;             // 0
    Le32 value_length;             // 16
    Le16 value_offset;             // 20
    uint8_t indexed;               // 22
    uint8_t unused;                // 23
};
static_assert(sizeof(ResidentHeader) == 24);
static_assert(offsetof(ResidentHeader, value_length) == 16);
static_assert(offsetof(ResidentHeader, value_offset) == 20);

struct NonResidentHeader {
    AttrHeader common;             // 0
    Le64 first_vcn;                // 16
    Le64 last_vcn;                 // 24
    Le16 runs_offset;              // 32: run list, from the attribute's start
    Le16 compression_unit;         // 34: log2 of the unit in clusters, 0 = not compressed
    uint8_t unused[4];             // 36
    Le64 allocated_size;           // 40
    Le64 data_size;                // 48: the file size
    Le64 initialized_size;         // 56: bytes past it read as zeros
};
static_assert(sizeof(NonResidentHeader) == 64);
static_assert(offsetof(NonResidentHeader, first_vcn) == 16);
static_assert(offsetof(NonResidentHeader, last_vcn) == 24);
static_assert(offsetof(NonResidentHeader, runs_offset) == 32);
static_assert(offsetof(NonResidentHeader, compression_unit) == 34);
static_assert(offsetof(NonResidentHeader, allocated_size) == 40);
static_assert(offsetof(NonResidentHeader, data_size) == 48);
static_assert(offsetof(NonResidentHeader, initialized_size) == 56);

inline constexpr uint16_t attr_compressed_mask = 0x00FF;
inline constexpr uint16_t attr_encrypted = 0x4000;

// Attribute types.
inline constexpr uint16_t at_standard_information = 0x10;
inline constexpr uint16_t at_attribute_list = 0x20;
inline constexpr uint16_t at_file_name = 0x30;
inline constexpr uint16_t at_data = 0x80;
inline constexpr uint16_t at_index_allocation = 0xA0;
inline constexpr uint16_t at_bitmap = 0xB0;
inline constexpr uint16_t at_end = 0xFFFF;

// Value of $STANDARD_INFORMATION (10h).
struct StandardInformation {
    Le64 created;                  // 0: FILETIME
    Le64 modified;                 // 8
    Le64 mft_changed;              // 16
    Le64 accessed;                 // 24
};
static_assert(sizeof(StandardInformation) == 32);
static_assert(offsetof(StandardInformation, mft_changed) == 16);

// Value of $FILE_NAME (30h); the name follows at offset 66.
struct FileNameValue {
    Le64 parent;                   // 0: low 48 bits record number, high 16 sequence
    Le64 created;                  // 8
    Le64 modified;                 // 16
    Le64 mft_changed;              // 24
    Le64 accessed;                 // 32
    Le64 allocated_size;           // 40
    Le64 data_size;                // 48
    Le32 file_flags;               // 56
    Le32 reparse;                  // 60
    uint8_t name_length;           // 64: UTF-16 units
    uint8_t name_space;            // 65: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
};
static_assert(sizeof(FileNameValue) == 66);
static_assert(offsetof(FileNameValue, name_length) == 64);
static_assert(offsetof(FileNameValue, name_space) == 65);

// The bit of FileNameValue::file_flags that marks a folder.
inline constexpr uint32_t file_name_is_directory = 0x10000000;

// Header of an index block ("INDX"), one node of a folder's index, followed
// by its update-sequence array and its entries.
struct IndexBlockHeader {
    char signature[4];             // 0: "INDX"
    Le16 usa_offset;               // 4
    Le16 usa_count;                // 6: entries in it, the check value included
    Le64 lsn;                      // 8
    Le64 vcn;                      // 16: this block's place in the index
    Le32 entries_offset;           // 24: first entry, counted from offset 24
    Le32 index_length;             // 28: bytes in use, counted from offset 24
    Le32 allocated_size;           // 32: bytes the block has for entries, from offset 24
    uint8_t flags;                 // 36: 1 when the entries have sub-nodes
    uint8_t unused[3];             // 37
};
static_assert(sizeof(IndexBlockHeader) == 40);
static_assert(offsetof(IndexBlockHeader, entries_offset) == 24);
static_assert(offsetof(IndexBlockHeader, allocated_size) == 32);

// Header of one entry of a folder index; for a folder's own index ($I30)
// the key that follows is the $FILE_NAME value of the file it names.
struct IndexEntryHeader {
    Le64 file;                     // 0: low 48 bits record number, high 16 sequence
    Le16 length;                   // 8: distance to the next entry
    Le16 key_length;               // 10
    Le16 flags;                    // 12: index_entry_has_node, index_entry_last
    Le16 unused;                   // 14
};
static_assert(sizeof(IndexEntryHeader) == 16);

inline constexpr uint16_t index_entry_has_node = 0x0001;   // a sub-node's VCN ends the entry
inline constexpr uint16_t index_entry_last = 0x0002;       // ends the node, without a key

// One entry of an $ATTRIBUTE_LIST (20h) value.
struct AttrListEntry {
    Le32 type;                     // 0
    Le16 length;                   // 4: distance to the next entry
    uint8_t name_length;           // 6
    uint8_t name_offset;           // 7
    Le64 first_vcn;                // 8
    Le64 record;                   // 16: MFT reference of the record that holds it
    Le16 attr_id;                  // 24
};
static_assert(sizeof(AttrListEntry) == 26);
static_assert(offsetof(AttrListEntry, first_vcn) == 8);
static_assert(offsetof(AttrListEntry, record) == 16);

// Record numbers of the system files the engine reads.
inline constexpr uint32_t mft_record_mft = 0;
inline constexpr uint32_t mft_record_root = 5;
inline constexpr uint32_t mft_record_bitmap = 6;
// Records below this one belong to the volume's own files.
inline constexpr uint32_t mft_first_user_record = 16;

} // namespace fw::ntfs
