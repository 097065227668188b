// Helpers for the exFAT engine's tests: real volumes made with mkfs.exfat and
// written through the exFAT FUSE driver on a loop device, and volumes built
// byte by byte for damage no real tool writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/records.h"
#include "support/engine_state.h"
#include "support/test_host.h"

namespace fw::test {

// Whether mkfs.exfat, the FUSE driver, losetup and The Sleuth Kit are there,
// and the process may mount (root, /dev/fuse).
bool have_exfat_tools();

// Creates an image of `mib` MiB with mkfs.exfat; cluster_bytes 0 leaves the
// choice to mkfs.exfat. With sector_bytes 4096 the volume is made on a loop
// device of 4 KiB logical sectors, so that its sectors are 4 KiB.
void make_exfat_image(const std::filesystem::path& img, int mib, uint32_t cluster_bytes = 0,
                      uint32_t sector_bytes = 512);

// The image mounted read-write through the FUSE driver on a loop device
// (of the given logical sector size) for as long as the object lives.
class ExfatMount {
public:
    ExfatMount(const std::filesystem::path& img, const std::filesystem::path& dir, uint32_t sector_bytes = 512);
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    // Unmounts and detaches now; throws when that fails.
    void close();

private:
    std::filesystem::path dir_;
    std::string loop_;
    bool mounted_ = false;
};

// One exFAT drive, c, on the image, selected.
std::vector<DriveInfo> exfat_drives(const std::filesystem::path& img);

struct ExfatScanRun {
    EngineState app;
    TestHost host;
    int32_t result = 0;
};
void scan_exfat_image(ExfatScanRun& run, const std::filesystem::path& img);

// An exFAT volume built byte by byte: 512-byte sectors and clusters, the
// allocation table at sector 32, the heap at sector 64, the bitmap in
// cluster 2, an up-case table in cluster 3 and the root folder in cluster 4.
class ExfatBuilder {
public:
    explicit ExfatBuilder(uint32_t total_sectors = 2048);
    uint32_t cluster_count() const { return cluster_count_; }
    int64_t cluster_pos(uint32_t c) const { return (64 + static_cast<int64_t>(c) - 2) * 512; }
    int64_t root_pos() const { return cluster_pos(4); }
    void set_fat(uint32_t c, uint32_t value);
    void set_used(uint32_t c, bool used);
    // Writes an entry set (file, stream, names) at pos with a correct
    // checksum; deleted clears the in-use bits afterwards. Returns the
    // position after it.
    int64_t put_set(int64_t pos, const std::u16string& name, uint64_t size, uint32_t first_cluster,
                    bool no_fat_chain = true, bool deleted = true, bool directory = false, uint64_t valid = UINT64_MAX);
    void put_bytes(int64_t pos, const std::string& bytes);
    void put_u32(int64_t pos, uint32_t v);
    void put_u64(int64_t pos, uint64_t v);
    std::string& bytes() { return img_; }
    void save(const std::filesystem::path& p) const;

private:
    uint32_t cluster_count_;
    std::string img_;
};

} // namespace fw::test

namespace fw::test {

// A real volume with deleted files of every kind the engine tells apart:
// contiguous files, a long name outside Latin script, an empty file, a file
// fragmented by a live one written at the same time, a file in a live
// folder, and a deleted folder holding files and a deleted subfolder.
struct ExfatSample {
    std::filesystem::path img;
    uint32_t cluster_bytes = 0;
    // The deleted files with data, by their path as fls writes it.
    std::map<std::string, std::string> deleted;
};
ExfatSample make_exfat_sample(const std::filesystem::path& dir, const std::string& name, int mib,
                              uint32_t cluster_bytes, uint32_t sector_bytes = 512);

// The path of the sample's long non-Latin name, and of its fragmented file.
extern const char* const exfat_sample_long_name;
extern const char* const exfat_sample_fragmented;

} // namespace fw::test
