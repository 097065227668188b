// Helpers for the FAT engine's tests: real volumes made with mkfs.fat and
// mtools, The Sleuth Kit's view of them, byte-built volumes for damage, and a
// scan of an image through the engine.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/records.h"
#include "support/engine_state.h"
#include "support/test_host.h"

namespace fw::test {

// Whether mkfs.fat, mtools and The Sleuth Kit are all on PATH.
bool have_fat_tools();

// Runs one mtools command line (e.g. "mcopy -i IMG a ::/b") with the settings
// that make it work on image files and keep UTF-8 names; throws on failure.
void mtools(const std::string& args);

// Creates an image of `kib` KiB with mkfs.fat; bits 12, 16 or 32;
// sectors_per_cluster 0 leaves the choice to mkfs.fat. `extra` is passed on.
void make_fat_image(const std::filesystem::path& img, int bits, int kib, int sectors_per_cluster = 0,
                    const std::string& extra = "");

// Copies bytes into the image as the file `dest` ("::/a/b.txt").
void put_file(const std::filesystem::path& img, const std::string& dest, const std::string& bytes);

// One drive, c, on the image, selected.
std::vector<DriveInfo> fat_drives(const std::filesystem::path& img, const std::string& fs_name);

// A scan of the image through the engine.
struct FatScanRun {
    EngineState app;
    TestHost host;
    int32_t result = 0;
};
void scan_image(FatScanRun& run, const std::filesystem::path& img, const std::string& fs_name);

// One deleted regular file as fls -r -d -p -l lists it.
struct FlsFile {
    uint64_t inode = 0;
    std::string path;   // "a/b/name"
    int64_t size = 0;
};
// The deleted regular files The Sleuth Kit lists, without its $OrphanFiles.
std::vector<FlsFile> fls_deleted_files(const std::filesystem::path& img);
// The bytes icat -r gives for one inode.
std::string icat(const std::filesystem::path& img, uint64_t inode);

// The clusters istat lists for an inode, in its order, on a volume of one
// sector per cluster; throws when istat gives none.
std::vector<uint32_t> istat_clusters(const std::filesystem::path& img, uint64_t inode);
// The inode fls -r -p gives the path "a/b" (live or deleted), or 0.
uint64_t fls_inode(const std::filesystem::path& img, const std::string& path);

// "C:\a\b\" + name -> "a/b/name", as fls writes paths.
std::string fls_style_path(const FoundFile& f);
std::string lower_ascii(std::string s);

// A FAT volume built byte by byte, for what real tools never write.
class FatBuilder {
public:
    // bits 12, 16 or 32; the layout is fixed by the arguments. `tables` is
    // the number of allocation tables, which follow each other.
    FatBuilder(int bits, uint32_t total_sectors, uint8_t sectors_per_cluster, uint16_t root_entries = 64,
               uint16_t reserved = 0, uint8_t tables = 1);

    int bits() const { return bits_; }
    std::string fs_name() const { return bits_ == 32 ? "FAT32" : "FAT"; }
    uint32_t cluster_bytes() const { return spc_ * 512u; }
    uint32_t data_clusters() const { return data_clusters_; }
    int64_t cluster_pos(uint32_t c) const;
    int64_t root_pos() const;        // fixed root region (FAT12/16) or the root cluster (FAT32)
    uint32_t root_cluster() const { return 2; }

    // Writes the entry of cluster c into every table, or into table `copy`
    // (0 the first) alone.
    void set_fat(uint32_t c, uint32_t value);
    void set_fat_in(uint32_t copy, uint32_t c, uint32_t value);
    uint32_t fat(uint32_t c) const;   // the first table's entry
    // Writes a 32-byte 8.3 entry at byte position pos.
    void put_entry(int64_t pos, const std::string& name11, uint8_t attributes, uint32_t first_cluster, uint32_t size,
                   uint16_t date = 0x3A21, uint16_t time = 0x6000);
    // Writes the long-name entries of `name` (UTF-16) before an 8.3 entry,
    // starting at pos; returns the position after them. Set deleted to mark
    // them 0xE5.
    int64_t put_long_name(int64_t pos, const std::u16string& name, bool deleted);
    void put_bytes(int64_t pos, const std::string& bytes);
    void put_u16(int64_t pos, uint16_t v);
    void put_u32(int64_t pos, uint32_t v);
    std::string& bytes() { return img_; }
    void save(const std::filesystem::path& p) const;

private:
    int bits_;
    uint32_t spc_;
    uint32_t reserved_;
    uint32_t fat_sectors_;
    uint32_t tables_;
    uint32_t root_entries_;
    uint32_t data_sector_;
    uint32_t data_clusters_;
    std::string img_;
};

} // namespace fw::test
