// The FAT template volumes of the FAT fuzz targets and the way an input
// becomes a volume image from them.
//
// The first input byte picks a template volume by its low two bits: FAT12,
// FAT16, FAT32 (small trees of live and deleted files and folders, long names
// included) or a large FAT32 volume of 140,000 clusters of 512 bytes, two
// allocation tables that disagree on a live folder, and deleted entries whose
// cluster's high word is 0, so that several clusters are candidates for their
// first one. Only a few ranges of a template are stored; the rest of it reads
// as zeros. The rest of the input is a list of patches (2-byte offset, 1-byte
// length, bytes) laid over the stored ranges taken one after another (for
// the small templates, the volume's first 64 KiB), so that mutations land in
// boot sector, tables and folders from the first run on. With bit 7 of the
// first byte set, the rest of the input is the volume itself. Bit 6 makes the
// scan a deep search.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/fat/fat_engine.h"
#include "fuzz_support.h"

namespace fuzz_fat {

inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    put16(v, at, static_cast<uint16_t>(x));
    put16(v, at + 2, static_cast<uint16_t>(x >> 16));
}

struct Template {
    std::vector<uint8_t> img;
    int bits = 12;
    uint32_t data_sector = 0;
    uint32_t root_sector = 0;
    uint32_t fat_sectors = 0;
    uint32_t fats = 1;   // the tables follow sector 0 and each other

    // The entry of cluster c in every table, or in table `copy` alone.
    void fat(uint32_t c, uint32_t v)
    {
        for (uint32_t copy = 0; copy < fats; ++copy)
            fat_in(copy, c, v);
    }
    void fat_in(uint32_t copy, uint32_t c, uint32_t v)
    {
        const size_t base = 512 + static_cast<size_t>(copy) * fat_sectors * 512;
        if (bits == 32) {
            put32(img, base + 4 * c, v);
        } else if (bits == 16) {
            put16(img, base + 2 * c, static_cast<uint16_t>(v));
        } else {
            size_t at = base + c * 3 / 2;
            if (c % 2 == 0) {
                img[at] = static_cast<uint8_t>(v);
                img[at + 1] = static_cast<uint8_t>((img[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
            } else {
                img[at] = static_cast<uint8_t>((img[at] & 0x0F) | ((v & 0x0F) << 4));
                img[at + 1] = static_cast<uint8_t>(v >> 4);
            }
        }
    }
    void entry(size_t at, const char* name11, uint8_t attr, uint32_t first, uint32_t size)
    {
        std::memcpy(&img[at], name11, 11);
        img[at + 11] = attr;
        put16(img, at + 14, 0x6000);
        put16(img, at + 16, 0x3A21);
        put16(img, at + 20, static_cast<uint16_t>(first >> 16));
        put16(img, at + 22, 0x6000);
        put16(img, at + 24, 0x3A21);
        put16(img, at + 26, static_cast<uint16_t>(first));
        put32(img, at + 28, size);
    }
    size_t long_name(size_t at, const char16_t* name, bool deleted)
    {
        size_t len = std::char_traits<char16_t>::length(name);
        size_t pieces = (len + 12) / 13;
        static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (size_t i = 0; i < pieces; ++i) {
            size_t piece = pieces - 1 - i;
            size_t e = at + i * 32;
            img[e] = deleted ? 0xE5 : static_cast<uint8_t>((piece + 1) | (i == 0 ? 0x40 : 0));
            img[e + 11] = 0x0F;
            for (size_t k = 0; k < 13; ++k) {
                size_t idx = piece * 13 + k;
                put16(img, e + offs[k], idx < len ? name[idx] : idx == len ? 0 : 0xFFFF);
            }
        }
        return at + pieces * 32;
    }
};

// A volume of 128 sectors whose boot sector claims more, so that FAT16 and
// FAT32 get their widths without a large image; reads past its end give zeros.
inline Template make_template(int bits)
{
    Template t;
    t.bits = bits;
    t.img.assign(128 * 512, 0);
    const uint32_t fat_sectors = bits == 32 ? 40 : bits == 16 ? 20 : 2;
    t.fat_sectors = fat_sectors;
    const uint32_t reserved = 1;
    const uint32_t claimed = bits == 12 ? 128 : bits == 16 ? 4200 * 2 : 70000;
    auto& b = t.img;
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    put16(b, 11, 512);
    b[13] = bits == 16 ? 2 : 1;
    put16(b, 14, reserved);
    b[16] = 1;
    b[21] = 0xF8;
    if (bits == 32) {
        put32(b, 32, claimed);
        put32(b, 36, fat_sectors);
        put32(b, 44, 2);
        t.data_sector = reserved + fat_sectors;
    } else {
        put16(b, 17, 32);
        put16(b, 19, static_cast<uint16_t>(claimed));
        put16(b, 22, static_cast<uint16_t>(fat_sectors));
        t.root_sector = reserved + fat_sectors;
        t.data_sector = t.root_sector + 2;
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    const uint32_t end = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    t.fat(0, end - 7);
    t.fat(1, end);
    const size_t spc = bits == 16 ? 2 : 1;
    auto cl = [&](uint32_t c) { return (t.data_sector + (c - 2) * spc) * 512u; };
    size_t root = bits == 32 ? cl(2) : t.root_sector * 512u;
    if (bits == 32)
        t.fat(2, end);
    t.entry(root, "LIVE    TXT", 0x20, 20, 300);
    t.entry(root + 32, "\xE5OO     TXT", 0x20, 21, 700);
    size_t at = t.long_name(root + 64, u"A deleted long name.txt", true);
    t.entry(at, "\xE5" "DELET~1TXT", 0x20, 22, 1500);
    t.entry(at + 32, "SUB        ", 0x10, 10, 0);
    t.entry(at + 64, "\xE5OLD       ", 0x10, 12, 0);
    // SUB: two clusters, a long name crossing between them.
    t.fat(10, 11);
    t.fat(11, end);
    t.entry(cl(10), ".          ", 0x10, 10, 0);
    t.entry(cl(10) + 32, "..         ", 0x10, 0, 0);
    at = cl(10) + 64;
    while (at + 96 <= cl(10) + 512 * spc - 32) {
        at = t.long_name(at, u"filler name", false);
        t.entry(at, "FILLER  TXT", 0x20, 30, 10);
        at += 32;
    }
    at = t.long_name(at, u"crossing the cluster boundary.bin", true);
    t.entry(at, "\xE5ROSSI~1BIN", 0x20, 23, 4000);
    // OLD: deleted, its entries live.
    t.entry(cl(12), ".          ", 0x10, 12, 0);
    t.entry(cl(12) + 32, "..         ", 0x10, 0, 0);
    t.entry(cl(12) + 64, "INSIDE  DAT", 0x20, 24, 900);
    // A lost folder in free clusters, for the deep search: a full block
    // that begins a folder (".." naming OLD), a cluster of file data, then
    // a later block of the same folder.
    const size_t lost = cl(14);
    t.entry(lost, ".          ", 0x10, 14, 0);
    t.entry(lost + 32, "..         ", 0x10, 12, 0);
    for (at = lost + 64; at + 32 <= lost + 512 * spc; at += 32)
        t.entry(at, "LOSTFILETXT", 0x20, 25, 100);
    std::memset(&t.img[cl(15)], 0x5A, 512 * spc);
    for (at = cl(16); at < cl(16) + 256; at += 32)
        t.entry(at, "LATER   TXT", 0x20, 26, 100);
    t.fat(20, end);
    for (uint32_t c = 30; c < 40; ++c)
        t.fat(c, c + 1 < 40 ? c + 1 : end);
    return t;
}

// A volume of which only some ranges are stored: the rest of its `bytes`
// reads as zeros.
struct Volume {
    struct Range {
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Range> ranges;
    int64_t bytes = 0;
};

inline Volume whole_volume(std::vector<uint8_t> img)
{
    Volume v;
    v.bytes = static_cast<int64_t>(img.size());
    v.ranges.push_back({0, std::move(img)});
    return v;
}

// FAT32 with 140,000 clusters of one sector: past 65,536 and 131,072, so a
// low word below 8,900 names up to three clusters. Two tables of 1,094
// sectors each follow the boot sector; the data region starts at sector
// 2,189. What is stored: the boot sector and the start of the first table,
// its entries around clusters 65,536 and 131,072, the start of the second
// table and the first 32 clusters.
inline Volume make_large_fat32()
{
    const uint32_t clusters = 140000;
    Template t;
    t.bits = 32;
    t.fats = 2;
    t.fat_sectors = (clusters + 2) * 4 / 512 + 1;
    t.data_sector = 1 + t.fats * t.fat_sectors;
    auto cl = [&](uint32_t c) { return (t.data_sector + (c - 2)) * size_t{512}; };
    t.img.assign(cl(34), 0);
    auto& b = t.img;
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    put16(b, 11, 512);
    b[13] = 1;
    put16(b, 14, 1);
    b[16] = static_cast<uint8_t>(t.fats);
    b[21] = 0xF8;
    put32(b, 32, t.data_sector + clusters);
    put32(b, 36, t.fat_sectors);
    put32(b, 44, 2);
    b[510] = 0x55;
    b[511] = 0xAA;
    const uint32_t end = 0x0FFFFFFF;
    t.fat(0, 0x0FFFFFF8);
    t.fat(1, end);
    t.fat(2, end);
    auto chain = [&](uint32_t from, uint32_t count) {
        for (uint32_t c = from; c < from + count; ++c)
            t.fat(c, c + 1 < from + count ? c + 1 : end);
    };
    // The entry of a deleted file whose cluster's high word was cleared.
    auto cleared = [&](size_t at, const char* name11, uint32_t low, uint32_t size) {
        t.entry(at, name11, 0x20, low, size);
    };
    const size_t root = cl(2);
    // A live file over clusters 20-29, so the low candidates of the deleted
    // files below are taken.
    t.entry(root, "LOWFILL BIN", 0x20, 20, 10 * 512);
    chain(20, 10);
    // Near 65,536 + 20 a few clusters are taken: the candidates there have
    // short free runs; near 131,072 everything is free.
    chain(0x10000 + 22, 2);
    chain(0x10000 + 25, 6);
    cleared(root + 32, "\xE5WO     BIN", 20, 1500);
    cleared(root + 64, "\xE5HREE   BIN", 25, 4000);
    size_t at = t.long_name(root + 96, u"a cleared long name.dat", true);
    cleared(at, "\xE5" "CLEAR~1DAT", 21, 40000);
    at += 32;
    t.entry(at, "DOCS       ", 0x10, 10, 0);
    t.entry(at + 32, "\xE5OLD       ", 0x10, 14, 0);
    // DOCS: clusters 10, 11 and 12 by the second table; the first marks its
    // first cluster free.
    chain(10, 3);
    t.fat_in(0, 10, 0);
    t.entry(cl(10), ".          ", 0x10, 10, 0);
    t.entry(cl(10) + 32, "..         ", 0x10, 0, 0);
    for (uint32_t c = 10; c <= 12; ++c)
        for (size_t i = c == 10 ? 2 : 0; i < 16; ++i) {
            char name[12] = "\xE5OC00000BIN";
            name[3] = static_cast<char>('0' + c % 10);
            name[4] = static_cast<char>('A' + i);
            cleared(cl(c) + 32 * i, name, static_cast<uint32_t>(20 + i), static_cast<uint32_t>(300 * (i + 1)));
        }
    // OLD: deleted, its entries live.
    t.entry(cl(14), ".          ", 0x10, 14, 0);
    t.entry(cl(14) + 32, "..         ", 0x10, 0, 0);
    t.entry(cl(14) + 64, "INSIDE  DAT", 0x20, 0x10000 + 30, 900);

    const int64_t fat2 = (1 + int64_t{t.fat_sectors}) * 512;
    const int64_t near_64k = 512 + 4 * int64_t{0x10000 - 32};
    const int64_t near_128k = 512 + 4 * int64_t{0x20000 - 32};
    Volume v;
    v.bytes = (int64_t{t.data_sector} + clusters) * 512;
    for (auto [from, length] : {std::pair<int64_t, int64_t>{0, 4096}, {near_64k, 1024}, {near_128k, 1024},
                                {fat2, 4096}, {static_cast<int64_t>(cl(2)), 32 * 512}})
        v.ranges.push_back({from, std::vector<uint8_t>(b.begin() + from, b.begin() + from + length)});
    return v;
}

// The volume an input describes, and the width in bits of its table.
inline Volume volume_from_input(const uint8_t* data, size_t size, int& bits)
{
    const uint8_t mode = data[0];
    bits = (mode & 3) == 0 ? 12 : (mode & 3) == 1 ? 16 : 32;
    if (mode & 0x80) {
        std::vector<uint8_t> img(data + 1, data + size);
        if (img.size() < 512)
            img.resize(512, 0);
        return whole_volume(std::move(img));
    }
    static const Volume templates[4] = {whole_volume(make_template(12).img), whole_volume(make_template(16).img),
                                        whole_volume(make_template(32).img), make_large_fat32()};
    Volume v = templates[mode & 3];
    size_t i = 1;
    while (i + 3 <= size) {
        size_t off = data[i] | (data[i + 1] << 8);
        size_t len = data[i + 2] % 16 + 1;
        i += 3;
        for (size_t k = 0; k < len && i < size; ++k, ++i) {
            // The offset counts through the stored ranges in turn.
            size_t at = off + k;
            for (Volume::Range& r : v.ranges) {
                if (at < r.bytes.size()) {
                    r.bytes[at] = data[i];
                    break;
                }
                at -= r.bytes.size();
            }
        }
    }
    return v;
}

// Makes the input's volume drive c of `app` and scans it; the volume's size,
// or 0 when there is nothing to scan.
inline int64_t scan_input(const uint8_t* data, size_t size, fuzz_support::State& app, fw::Host& host)
{
    if (size < 1)
        return 0;
    int bits = 12;
    const Volume v = volume_from_input(data, size, bits);
    std::vector<fuzz_support::StoredRange> stored;
    for (const Volume::Range& r : v.ranges)
        stored.push_back({r.offset, r.bytes.data(), r.bytes.size()});
    const std::string path = fuzz_support::sparse_volume_file(stored.data(), stored.size(), v.bytes);
    if (path.empty())
        return 0;
    fuzz_support::one_drive(app, path, bits == 32 ? "FAT32" : "FAT", v.bytes);
    // Bit 6 of the first byte asks for a deep search.
    app.run.deep_search = (data[0] & 0x40) != 0;
    return fw::scan_fat(app, host) > 0 ? v.bytes : 0;
}

} // namespace fuzz_fat
