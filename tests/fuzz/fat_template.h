// The FAT template volumes of the FAT fuzz targets and the way an input
// becomes a volume image from them.
//
// The first input byte picks a FAT12, FAT16 or FAT32 template volume (a small
// tree of live and deleted files and folders, long names included); the rest
// is a list of patches (2-byte offset, 1-byte length, bytes) laid over its
// first 64 KiB, so that mutations land in boot sector, tables and folders
// from the first run on. With bit 7 of the first byte set, the rest of the
// input is the volume itself. Bit 6 makes the scan a deep search.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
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

    void fat(uint32_t c, uint32_t v)
    {
        const size_t base = 512;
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

// The image an input describes, and the width in bits of its volume.
inline std::vector<uint8_t> image_from_input(const uint8_t* data, size_t size, int& bits)
{
    const uint8_t mode = data[0];
    bits = (mode & 3) == 0 ? 12 : (mode & 3) == 1 ? 16 : 32;
    std::vector<uint8_t> img;
    if (mode & 0x80) {
        img.assign(data + 1, data + size);
        if (img.size() < 512)
            img.resize(512, 0);
        return img;
    }
    static const Template templates[3] = {make_template(12), make_template(16), make_template(32)};
    img = templates[bits == 12 ? 0 : bits == 16 ? 1 : 2].img;
    size_t i = 1;
    while (i + 3 <= size) {
        size_t off = data[i] | (data[i + 1] << 8);
        size_t len = data[i + 2] % 16 + 1;
        i += 3;
        for (size_t k = 0; k < len && i < size; ++k, ++i)
            if (off + k < img.size())
                img[off + k] = data[i];
    }
    return img;
}

// Makes the input's volume drive c of `app` and scans it; the volume's size,
// or 0 when there is nothing to scan.
inline int64_t scan_input(const uint8_t* data, size_t size, fuzz_support::State& app, fw::Host& host)
{
    if (size < 1)
        return 0;
    int bits = 12;
    const std::vector<uint8_t> img = image_from_input(data, size, bits);
    const std::string path = fuzz_support::volume_file(img.data(), img.size());
    if (path.empty())
        return 0;
    const auto bytes = static_cast<int64_t>(img.size());
    fuzz_support::one_drive(app, path, bits == 32 ? "FAT32" : "FAT", bytes);
    // Bit 6 of the first byte asks for a deep search.
    app.run.deep_search = (data[0] & 0x40) != 0;
    return fw::scan_fat(app, host) > 0 ? bytes : 0;
}

} // namespace fuzz_fat
