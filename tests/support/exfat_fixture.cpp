#include "support/exfat_fixture.h"

#include <fstream>
#include <stdexcept>

#include "engine/exfat/exfat_engine.h"
#include "engine/exfat/exfat_layout.h"
#include "support/tools.h"

namespace fw::test {

bool have_exfat_tools()
{
    for (const char* p : {"mkfs.exfat", "mount.exfat-fuse", "fusermount", "losetup", "fls", "icat"})
        if (!have_program(p))
            return false;
    return is_root() && std::filesystem::exists("/dev/fuse");
}

namespace {

std::string attach_loop(const std::filesystem::path& img, uint32_t sector_bytes)
{
    std::string out;
    const std::string cmd = "losetup -f --show" +
                            (sector_bytes != 512 ? " --sector-size " + std::to_string(sector_bytes) : std::string()) +
                            " " + sh_quote(img.string()) + " 2>&1";
    if (run(cmd, &out) != 0)
        throw std::runtime_error("losetup failed: " + out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace

void make_exfat_image(const std::filesystem::path& img, int mib, uint32_t cluster_bytes, uint32_t sector_bytes)
{
    std::filesystem::remove(img);
    write_file(img, "");
    std::filesystem::resize_file(img, static_cast<uintmax_t>(mib) << 20);
    std::string target = img.string();
    std::string loop;
    if (sector_bytes != 512) {
        loop = attach_loop(img, sector_bytes);
        target = loop;
    }
    std::string cmd = "mkfs.exfat";
    if (cluster_bytes > 0)
        cmd += " -c " + std::to_string(cluster_bytes);
    cmd += " " + sh_quote(target) + " 2>&1";
    std::string out;
    const int rc = run(cmd, &out);
    if (!loop.empty())
        run("losetup -d " + loop);
    if (rc != 0)
        throw std::runtime_error("mkfs.exfat failed: " + cmd + "\n" + out);
}

ExfatMount::ExfatMount(const std::filesystem::path& img, const std::filesystem::path& dir, uint32_t sector_bytes)
    : dir_(dir)
{
    std::filesystem::create_directories(dir);
    loop_ = attach_loop(img, sector_bytes);
    std::string out;
    if (run("mount.exfat-fuse " + loop_ + " " + sh_quote(dir.string()) + " 2>&1", &out) != 0) {
        run("losetup -d " + loop_);
        throw std::runtime_error("mount.exfat-fuse failed: " + out);
    }
    mounted_ = true;
}

void ExfatMount::close()
{
    if (!mounted_)
        return;
    mounted_ = false;
    run("sync");
    std::string out;
    const int rc = run("fusermount -u " + sh_quote(dir_.string()) + " 2>&1", &out);
    // The driver writes its last sectors as it exits; the loop device goes
    // once it has.
    for (int i = 0; i < 50 && run("losetup -d " + loop_ + " 2>/dev/null") != 0; ++i)
        run("sleep 0.1");
    if (rc != 0)
        throw std::runtime_error("fusermount failed: " + out);
}

ExfatMount::~ExfatMount()
{
    try {
        close();
    } catch (...) {
    }
}

std::vector<DriveInfo> exfat_drives(const std::filesystem::path& img)
{
    DriveInfo d;
    d.letter = 'c';
    d.fs_name = "exFAT";
    d.fs_type = "exFAT";
    d.selected = true;
    d.source = VolumeSource{img.string(), 0, 0};
    d.total_bytes = static_cast<int64_t>(std::filesystem::file_size(img));
    return {d};
}

void scan_exfat_image(ExfatScanRun& r, const std::filesystem::path& img)
{
    clear_found_files(r.app.found);
    r.app.found.drives = exfat_drives(img);
    r.app.run.current_drive = 0;
    r.result = scan_exfat(r.app, r.host);
}

ExfatBuilder::ExfatBuilder(uint32_t total_sectors) : cluster_count_(total_sectors - 64)
{
    img_.assign(static_cast<size_t>(total_sectors) * 512, '\0');
    auto* b = reinterpret_cast<uint8_t*>(img_.data());
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    std::copy_n("EXFAT   ", 8, img_.begin() + 3);
    put_u64(72, total_sectors);
    put_u32(80, 32);              // allocation table
    put_u32(84, 32);              // 32 sectors: 4096 entries
    put_u32(88, 64);              // heap
    put_u32(92, cluster_count_);
    put_u32(96, 4);               // root folder
    b[104] = 0;
    b[105] = 1;
    b[108] = 9;
    b[109] = 0;
    b[110] = 1;
    b[510] = 0x55;
    b[511] = 0xAA;
    set_fat(0, 0xFFFFFFF8);
    set_fat(1, 0xFFFFFFFF);
    for (uint32_t c : {2u, 3u, 4u}) {
        set_fat(c, 0xFFFFFFFF);
        set_used(c, true);
    }
    // Root folder: the bitmap, the up-case table.
    const int64_t r = root_pos();
    b[r] = exfat_type_bitmap;
    put_u32(r + 20, 2);
    put_u64(r + 24, (cluster_count_ + 7) / 8);
    b[r + 32] = exfat_type_upcase;
    put_u32(r + 32 + 20, 3);
    put_u64(r + 32 + 24, 128);
}

void ExfatBuilder::set_fat(uint32_t c, uint32_t value)
{
    put_u32(32 * 512 + static_cast<int64_t>(c) * 4, value);
}

void ExfatBuilder::set_used(uint32_t c, bool used)
{
    const int64_t at = cluster_pos(2) + (c - 2) / 8;
    const auto bit = static_cast<char>(1 << ((c - 2) % 8));
    img_[static_cast<size_t>(at)] = static_cast<char>(used ? (img_[static_cast<size_t>(at)] | bit)
                                                           : (img_[static_cast<size_t>(at)] & ~bit));
}

int64_t ExfatBuilder::put_set(int64_t pos, const std::u16string& name, uint64_t size, uint32_t first_cluster,
                              bool no_fat_chain, bool deleted, bool directory, uint64_t valid)
{
    const size_t names = (name.size() + 14) / 15;
    const size_t count = 2 + names;
    std::string set(count * 32, '\0');
    auto* s = reinterpret_cast<uint8_t*>(set.data());
    s[0] = exfat_type_file;
    s[1] = static_cast<uint8_t>(count - 1);
    s[4] = directory ? 0x10 : 0x20;
    const uint32_t stamp = (46u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (30u << 5) | 5u;
    for (int at : {8, 12, 16})
        for (int k = 0; k < 4; ++k)
            s[at + k] = static_cast<uint8_t>(stamp >> (8 * k));
    s[32] = exfat_type_stream;
    s[33] = static_cast<uint8_t>(0x01 | (no_fat_chain ? exfat_flag_no_fat_chain : 0));
    s[35] = static_cast<uint8_t>(name.size());
    const uint64_t v = valid == UINT64_MAX ? size : valid;
    for (int k = 0; k < 8; ++k) {
        s[40 + k] = static_cast<uint8_t>(v >> (8 * k));
        s[56 + k] = static_cast<uint8_t>(size >> (8 * k));
    }
    for (int k = 0; k < 4; ++k)
        s[52 + k] = static_cast<uint8_t>(first_cluster >> (8 * k));
    for (size_t i = 0; i < names; ++i) {
        uint8_t* e = s + (2 + i) * 32;
        e[0] = exfat_type_name;
        for (size_t k = 0; k < 15 && i * 15 + k < name.size(); ++k) {
            e[2 + 2 * k] = static_cast<uint8_t>(name[i * 15 + k] & 0xFF);
            e[3 + 2 * k] = static_cast<uint8_t>(name[i * 15 + k] >> 8);
        }
    }
    const uint16_t sum = exfat_set_checksum(s, count);
    s[2] = static_cast<uint8_t>(sum & 0xFF);
    s[3] = static_cast<uint8_t>(sum >> 8);
    if (deleted)
        for (size_t i = 0; i < count; ++i)
            s[i * 32] &= 0x7F;
    put_bytes(pos, set);
    return pos + static_cast<int64_t>(set.size());
}

void ExfatBuilder::put_bytes(int64_t pos, const std::string& bytes)
{
    img_.replace(static_cast<size_t>(pos), bytes.size(), bytes);
}

void ExfatBuilder::put_u32(int64_t pos, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        img_[static_cast<size_t>(pos) + k] = static_cast<char>(v >> (8 * k));
}

void ExfatBuilder::put_u64(int64_t pos, uint64_t v)
{
    for (int k = 0; k < 8; ++k)
        img_[static_cast<size_t>(pos) + k] = static_cast<char>(v >> (8 * k));
}

void ExfatBuilder::save(const std::filesystem::path& p) const
{
    write_file(p, img_);
}

} // namespace fw::test

namespace fw::test {

const char* const exfat_sample_long_name =
    "Фотографии с отпуска 2026 — 海辺の写真 και μερικές ακόμη λέξεις για ένα πολύ μακρύ όνομα αρχείου.jpeg";
const char* const exfat_sample_fragmented = "frag.bin";

ExfatSample make_exfat_sample(const std::filesystem::path& dir, const std::string& name, int mib,
                              uint32_t cluster_bytes, uint32_t sector_bytes)
{
    ExfatSample s;
    s.img = dir / (name + ".img");
    s.cluster_bytes = cluster_bytes;
    make_exfat_image(s.img, mib, cluster_bytes, sector_bytes);
    ExfatMount m(s.img, dir / (name + ".mnt"), sector_bytes);
    uint32_t seed = 1;
    auto put = [&](const std::string& path, size_t size) {
        const std::string bytes = pattern_bytes(size, seed++);
        write_file(m / path, bytes);
        return bytes;
    };
    const size_t cb = cluster_bytes;
    put("keep.txt", 1000);
    const std::string gone = put("gone.bin", 5 * cb + 123);
    const std::string long_name = put(exfat_sample_long_name, 2 * cb + 7);
    put("empty.dat", 0);
    // Two files growing at once take turns at the free clusters; the live
    // one stays and splits the deleted one into pieces.
    {
        std::ofstream frag(m / exfat_sample_fragmented, std::ios::binary);
        std::ofstream live(m / "between.bin", std::ios::binary);
        for (uint32_t i = 0; i < 6; ++i) {
            const std::string a = pattern_bytes(cb, 100 + i);
            frag.write(a.data(), static_cast<std::streamsize>(a.size())).flush();
            s.deleted[exfat_sample_fragmented] += a;
            const std::string b = pattern_bytes(cb, 200 + i);
            live.write(b.data(), static_cast<std::streamsize>(b.size())).flush();
        }
    }
    if (run("touch -d '2021-03-04 05:06:07 UTC' " + sh_quote((m / exfat_sample_fragmented).string())) != 0)
        throw std::runtime_error("touch failed");
    std::filesystem::create_directories(m / "docs");
    put("docs/keep too.txt", 300);
    const std::string report = put("docs/old report.docx", cb + 1);
    std::filesystem::create_directories(m / "Photos Ω" / "sub");
    const std::string photo = put("Photos Ω/IMG 0001.jpg", 3 * cb);
    const std::string deep = put("Photos Ω/sub/deep.dat", 777);
    // Enough names to take the deleted folder past its first cluster.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many = put("Photos Ω/sub/name number " + std::to_string(i) + " of a folder that grows.txt", 10);

    for (const char* p : {"gone.bin", "empty.dat", "docs/old report.docx"})
        std::filesystem::remove(m / p);
    std::filesystem::remove(m / exfat_sample_long_name);
    std::filesystem::remove(m / exfat_sample_fragmented);
    std::filesystem::remove_all(m / "Photos Ω");
    m.close();

    s.deleted["gone.bin"] = gone;
    s.deleted[exfat_sample_long_name] = long_name;
    s.deleted["docs/old report.docx"] = report;
    s.deleted["Photos Ω/IMG 0001.jpg"] = photo;
    s.deleted["Photos Ω/sub/deep.dat"] = deep;
    for (int i = 0; i < 40; ++i)
        s.deleted["Photos Ω/sub/name number " + std::to_string(i) + " of a folder that grows.txt"] =
            pattern_bytes(10, static_cast<uint32_t>(seed - 40 + i));
    return s;
}

} // namespace fw::test
