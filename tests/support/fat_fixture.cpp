#include "support/fat_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/fat/fat_engine.h"
#include "support/tools.h"

namespace fw::test {

bool have_fat_tools()
{
    for (const char* p : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "fls", "icat"})
        if (!have_program(p))
            return false;
    return true;
}

void mtools(const std::string& args)
{
    std::string out;
    int rc = run("MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 " + args + " 2>&1", &out);
    if (rc != 0)
        throw std::runtime_error("mtools failed: " + args + "\n" + out);
}

void make_fat_image(const std::filesystem::path& img, int bits, int kib, int sectors_per_cluster,
                    const std::string& extra)
{
    std::filesystem::remove(img);
    std::string cmd = "mkfs.fat -C -F " + std::to_string(bits);
    if (sectors_per_cluster > 0)
        cmd += " -s " + std::to_string(sectors_per_cluster);
    cmd += " " + extra + " " + sh_quote(img.string()) + " " + std::to_string(kib) + " 2>&1";
    std::string out;
    if (run(cmd, &out) != 0)
        throw std::runtime_error("mkfs.fat failed: " + cmd + "\n" + out);
}

void put_file(const std::filesystem::path& img, const std::string& dest, const std::string& bytes)
{
    std::filesystem::path tmp = img;
    tmp += ".put";
    write_file(tmp, bytes);
    mtools("mcopy -o -i " + sh_quote(img.string()) + " " + sh_quote(tmp.string()) + " " + sh_quote(dest));
    std::filesystem::remove(tmp);
}

std::vector<DriveInfo> fat_drives(const std::filesystem::path& img, const std::string& fs_name)
{
    DriveInfo d;
    d.letter = 'c';
    d.fs_name = fs_name;
    d.selected = true;
    d.source = VolumeSource{img.string(), 0, 0};
    d.total_bytes = static_cast<int64_t>(std::filesystem::file_size(img));
    return {d};
}

void scan_image(FatScanRun& r, const std::filesystem::path& img, const std::string& fs_name)
{
    clear_found_files(r.app.found);
    r.app.found.drives = fat_drives(img, fs_name);
    r.app.run.current_drive = 0;
    r.result = scan_fat(r.app, r.host);
}

namespace {

// The first sector of the data region, from fsstat.
int64_t cluster_area_start(const std::filesystem::path& img)
{
    std::string out;
    if (run("fsstat " + sh_quote(img.string()) + " 2>/dev/null", &out) != 0)
        throw std::runtime_error("fsstat failed");
    const auto at = out.find("Cluster Area: ");
    if (at == std::string::npos)
        throw std::runtime_error("fsstat gives no cluster area:\n" + out);
    return std::stoll(out.substr(at + 14));
}

} // namespace

std::vector<uint32_t> istat_clusters(const std::filesystem::path& img, uint64_t inode)
{
    std::string out;
    if (run("istat " + sh_quote(img.string()) + " " + std::to_string(inode) + " 2>/dev/null", &out) != 0)
        throw std::runtime_error("istat failed");
    const auto at = out.find("Sectors:\n");
    if (at == std::string::npos)
        throw std::runtime_error("istat gives no sectors:\n" + out);
    const int64_t area = cluster_area_start(img);
    std::vector<uint32_t> clusters;
    std::istringstream in(out.substr(at + 9));
    int64_t sector = 0;
    while (in >> sector)
        clusters.push_back(static_cast<uint32_t>(sector - area + 2));
    if (clusters.empty())
        throw std::runtime_error("istat lists no sector:\n" + out);
    return clusters;
}

uint64_t fls_inode(const std::filesystem::path& img, const std::string& path)
{
    std::string out;
    if (run("fls -r -p " + sh_quote(img.string()) + " 2>/dev/null", &out) != 0)
        throw std::runtime_error("fls failed on " + img.string());
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) != path)
            continue;
        // "d/d 4:" or "r/r * 39:": the number before the colon.
        const auto colon = line.rfind(':', tab);
        const auto space = line.rfind(' ', colon);
        return std::stoull(line.substr(space + 1, colon - space - 1));
    }
    return 0;
}

std::vector<FlsFile> fls_deleted_files(const std::filesystem::path& img)
{
    std::string out;
    if (run("fls -r -d -p -l " + sh_quote(img.string()) + " 2>/dev/null", &out) != 0)
        throw std::runtime_error("fls failed on " + img.string());
    std::vector<FlsFile> files;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t start = 0;
        while (true) {
            size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // "r/r * 583:"  path  mtime atime ctime crtime  size  uid gid
        if (f.size() < 7 || f[0].size() < 4 || f[0][2] != 'r' || f[0].find('*') == std::string::npos)
            continue;
        if (f[1].rfind("$OrphanFiles", 0) == 0)
            continue;
        FlsFile file;
        size_t star = f[0].find('*');
        file.inode = std::stoull(f[0].substr(star + 1));
        file.path = f[1];
        file.size = std::stoll(f[6]);
        files.push_back(file);
    }
    return files;
}

std::string icat(const std::filesystem::path& img, uint64_t inode)
{
    std::string out;
    run("icat -r " + sh_quote(img.string()) + " " + std::to_string(inode) + " 2>/dev/null", &out);
    return out;
}

std::string fls_style_path(const FoundFile& f)
{
    std::string p = f.path.size() > 3 ? f.path.str().substr(3) : std::string();
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p + f.name;
}

std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// ---- byte-built volumes ----

FatBuilder::FatBuilder(int bits, uint32_t total_sectors, uint8_t sectors_per_cluster, uint16_t root_entries,
                       uint16_t reserved, uint8_t tables)
    : bits_(bits), spc_(sectors_per_cluster), reserved_(reserved ? reserved : (bits == 32 ? 32 : 1)),
      tables_(tables), root_entries_(bits == 32 ? 0 : root_entries)
{
    const uint64_t entries = total_sectors / spc_ + 2;
    fat_sectors_ = static_cast<uint32_t>((entries * static_cast<uint64_t>(bits) / 8 + 511) / 512);
    data_sector_ = reserved_ + tables_ * fat_sectors_ + root_entries_ * 32 / 512;
    data_clusters_ = (total_sectors - data_sector_) / spc_;
    img_.assign(static_cast<size_t>(total_sectors) * 512, '\0');

    auto* b = reinterpret_cast<uint8_t*>(img_.data());
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "FENNOTST", 8);
    put_u16(11, 512);
    b[13] = sectors_per_cluster;
    put_u16(14, static_cast<uint16_t>(reserved_));
    b[16] = static_cast<uint8_t>(tables_);
    put_u16(17, static_cast<uint16_t>(root_entries_));
    if (total_sectors < 65536 && bits != 32)
        put_u16(19, static_cast<uint16_t>(total_sectors));
    else
        put_u32(32, total_sectors);
    b[21] = 0xF8;
    if (bits == 32) {
        put_u32(36, fat_sectors_);
        put_u32(44, 2);
    } else {
        put_u16(22, static_cast<uint16_t>(fat_sectors_));
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    set_fat(0, bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8);
    set_fat(1, bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF);
    if (bits == 32)
        set_fat(2, 0x0FFFFFFF);
}

int64_t FatBuilder::cluster_pos(uint32_t c) const
{
    return (static_cast<int64_t>(data_sector_) + (static_cast<int64_t>(c) - 2) * spc_) * 512;
}

int64_t FatBuilder::root_pos() const
{
    if (bits_ == 32)
        return cluster_pos(2);
    return static_cast<int64_t>(reserved_ + tables_ * fat_sectors_) * 512;
}

void FatBuilder::set_fat(uint32_t c, uint32_t value)
{
    for (uint32_t copy = 0; copy < tables_; ++copy)
        set_fat_in(copy, c, value);
}

void FatBuilder::set_fat_in(uint32_t copy, uint32_t c, uint32_t value)
{
    const int64_t base = static_cast<int64_t>(reserved_ + copy * fat_sectors_) * 512;
    auto* b = reinterpret_cast<uint8_t*>(img_.data());
    if (bits_ == 32) {
        put_u32(base + 4 * static_cast<int64_t>(c), value);
    } else if (bits_ == 16) {
        put_u16(base + 2 * static_cast<int64_t>(c), static_cast<uint16_t>(value));
    } else {
        int64_t at = base + static_cast<int64_t>(c) * 3 / 2;
        if (c % 2 == 0) {
            b[at] = static_cast<uint8_t>(value & 0xFF);
            b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        } else {
            b[at] = static_cast<uint8_t>((b[at] & 0x0F) | ((value & 0x0F) << 4));
            b[at + 1] = static_cast<uint8_t>((value >> 4) & 0xFF);
        }
    }
}

uint32_t FatBuilder::fat(uint32_t c) const
{
    const int64_t base = static_cast<int64_t>(reserved_) * 512;
    auto* b = reinterpret_cast<const uint8_t*>(img_.data());
    if (bits_ == 32) {
        int64_t at = base + 4 * static_cast<int64_t>(c);
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    if (bits_ == 16) {
        int64_t at = base + 2 * static_cast<int64_t>(c);
        return b[at] | (b[at + 1] << 8);
    }
    int64_t at = base + static_cast<int64_t>(c) * 3 / 2;
    uint32_t v = b[at] | (b[at + 1] << 8);
    return c % 2 ? v >> 4 : v & 0xFFF;
}

void FatBuilder::put_entry(int64_t pos, const std::string& name11, uint8_t attributes, uint32_t first_cluster,
                           uint32_t size, uint16_t date, uint16_t time)
{
    std::string n = name11;
    n.resize(11, ' ');
    put_bytes(pos, n);
    auto* b = reinterpret_cast<uint8_t*>(img_.data());
    b[pos + 11] = attributes;
    put_u16(pos + 14, time);
    put_u16(pos + 16, date);
    put_u16(pos + 20, static_cast<uint16_t>(first_cluster >> 16));
    put_u16(pos + 22, time);
    put_u16(pos + 24, date);
    put_u16(pos + 26, static_cast<uint16_t>(first_cluster & 0xFFFF));
    put_u32(pos + 28, size);
}

int64_t FatBuilder::put_long_name(int64_t pos, const std::u16string& name, bool deleted)
{
    const size_t pieces = (name.size() + 12) / 13;
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    auto* b = reinterpret_cast<uint8_t*>(img_.data());
    for (size_t i = 0; i < pieces; ++i) {
        const size_t piece = pieces - 1 - i;  // last piece first
        int64_t at = pos + static_cast<int64_t>(i) * 32;
        std::memset(b + at, 0, 32);
        b[at] = deleted ? 0xE5 : static_cast<uint8_t>((piece + 1) | (i == 0 ? 0x40 : 0));
        b[at + 11] = 0x0F;
        for (size_t k = 0; k < 13; ++k) {
            size_t idx = piece * 13 + k;
            uint16_t ch = idx < name.size() ? name[idx] : idx == name.size() ? 0x0000 : 0xFFFF;
            put_u16(at + offsets[k], ch);
        }
    }
    return pos + static_cast<int64_t>(pieces) * 32;
}

void FatBuilder::put_bytes(int64_t pos, const std::string& bytes) { img_.replace(static_cast<size_t>(pos), bytes.size(), bytes); }

void FatBuilder::put_u16(int64_t pos, uint16_t v)
{
    img_[pos] = static_cast<char>(v & 0xFF);
    img_[pos + 1] = static_cast<char>(v >> 8);
}

void FatBuilder::put_u32(int64_t pos, uint32_t v)
{
    put_u16(pos, static_cast<uint16_t>(v & 0xFFFF));
    put_u16(pos + 2, static_cast<uint16_t>(v >> 16));
}

void FatBuilder::save(const std::filesystem::path& p) const { write_file(p, img_); }

} // namespace fw::test
