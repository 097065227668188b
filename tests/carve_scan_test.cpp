// Carving on real volumes: photos, pictures and archives made by real tools
// are written to a FAT32 volume with mtools, which is then formatted again as
// NTFS, exFAT or FAT32; the carving must give back, byte for byte, every
// file whose bytes the new file system left where they were. Sources of
// random bytes and of text give nothing. A file cut in two by a live file's
// cluster is put together across it, and a deleted entry that still names a
// carved file's first cluster gives it its name.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/carve_listing.h"
#include "support/cli_runner.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string q(const fs::path& p) { return sh_quote(p.string()); }

// Real files of several formats: the fixtures made by ImageMagick, libjpeg
// and exiftool, a PNG from ImageMagick and a ZIP from Python's zipfile.
std::map<std::string, std::string> sample_files(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    const fs::path fixtures = fs::path(FENNOWICK_SOURCE_DIR) / "tests" / "fixtures" / "carve";
    for (const char* name : {"baseline.jpg", "exif.jpg", "progressive.jpg", "restart.jpg", "anim.gif", "rgb24.bmp",
                             "pal8.bmp", "plain.tif", "exif.tif"})
        files[name] = read_file(fixtures / name);
    EXPECT_EQ(run("convert -size 160x120 plasma:fractal -seed 7 " + q(dir / "picture.png") + " 2>/dev/null"), 0);
    files["picture.png"] = read_file(dir / "picture.png");
    EXPECT_EQ(run("cd " + q(dir) +
                  " && python3 -c \"import zipfile\nwith zipfile.ZipFile('bundle.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
                  " z.writestr('a.txt','carving '*3000)\n z.writestr('b/c.bin',bytes(range(256))*40)\""),
              0);
    files["bundle.zip"] = read_file(dir / "bundle.zip");
    for (const auto& [name, bytes] : files)
        EXPECT_GT(bytes.size(), 100u) << name;
    return files;
}

// The recovered files under `out`, by their bytes.
std::multimap<std::string, std::string> recovered_by_bytes(const fs::path& out)
{
    std::multimap<std::string, std::string> by_bytes;
    for (auto& [path, bytes] : files_below(out))
        by_bytes.emplace(std::move(bytes), path);
    return by_bytes;
}

// Three files in `folder` of a FAT32 image with one-sector clusters, the
// first and third of one cluster, the middle one of `hole_bytes`; the middle
// one is deleted and the free-cluster hint cleared, so that the next file
// written takes the hole and goes on after the third.
void leave_a_hole(const fs::path& img, const std::string& folder, size_t hole_bytes = 1)
{
    put_file(img, folder + "A.TXT", "a");
    put_file(img, folder + "B.TXT", std::string(hole_bytes, 'b'));
    put_file(img, folder + "C.TXT", "c");
    mtools("mdel -i " + q(img) + " " + folder + "B.TXT");
    std::string raw = read_file(img);
    for (int i = 0; i < 4; ++i)
        raw[512 + 492 + static_cast<size_t>(i)] = '\xFF';   // FSInfo: next free cluster not known
    write_file(img, raw);
}

struct Reformat {
    const char* name;
    const char* command;   // formats the image named by $IMG again
};

class ReformattedCard : public ::testing::TestWithParam<Reformat> {};

TEST_P(ReformattedCard, EveryFileStillOnTheVolumeIsCarvedByteExact)
{
    const Reformat& c = GetParam();
    if (!have_fat_tools() || !have_program("convert") || !have_program("python3") ||
        !have_program(std::string(c.command).substr(0, std::string(c.command).find(' '))))
        GTEST_SKIP() << "needs mtools, mkfs.fat, ImageMagick, python3 and " << c.command;
    TempDir dir;
    const auto files = sample_files(dir.path());
    const fs::path img = dir / "card.img";
    make_fat_image(img, 32, 64 * 1024, 1, "-S 512");
    // The first 8 MiB of data hold a video, where a new file system puts its
    // own tables (exFAT its bitmap and root folder after the first MiB).
    put_file(img, "::/VIDEO.BIN", pattern_bytes(8u << 20, 5));
    mtools("mmd -i " + q(img) + " ::/DCIM ::/DCIM/100CANON");
    for (const auto& [name, bytes] : files)
        put_file(img, "::/DCIM/100CANON/" + name, bytes);
    ASSERT_EQ(run("IMG=" + q(img) + " && " + c.command + " >/dev/null 2>&1"), 0) << c.command;

    // What the new file system left in place: each file whose bytes still
    // stand together on the volume.
    const std::string raw = read_file(img);
    std::map<std::string, size_t> kept;
    for (const auto& [name, bytes] : files)
        if (size_t at = raw.find(bytes); at != std::string::npos)
            kept[name] = at;
    ASSERT_GE(kept.size(), files.size() - 2) << "the new file system must leave most files in place";

    const json doc = list_carved(img);
    ASSERT_TRUE(doc.contains("files")) << doc.dump();
    std::map<int64_t, json> by_offset;
    for (const json& f : doc["files"]) {
        EXPECT_EQ(f["carved"], true);
        by_offset[f["entry_cluster"].get<int64_t>()] = f;
    }
    for (const auto& [name, at] : kept) {
        SCOPED_TRACE(name);
        auto it = by_offset.find(static_cast<int64_t>(at));
        ASSERT_NE(it, by_offset.end()) << "nothing carved at byte " << at;
        const json& f = it->second;
        EXPECT_EQ(f["size"], files.at(name).size());
        EXPECT_EQ(f["status"], "Very Good");
        EXPECT_EQ(f["id"], "c:f" + std::to_string(at / 512));
        // The old folders still name every file. Their layout comes from the
        // folders themselves; the old root, where DCIM's own entry was, is
        // there after NTFS's format and overwritten by the others.
        EXPECT_EQ(f["name"], name);
        const std::string path = f["path"];
        if (std::string(c.name) == "Ntfs") {
            EXPECT_EQ(path, "C:\\DCIM\\100CANON\\");
        } else {
            EXPECT_TRUE(path.size() > 12 && path.substr(path.size() - 10) == "\\100CANON\\") << path;
        }
    }

    const fs::path out = dir / "out";
    const CliResult r = run_cli({"recover", "-q", "--carve", "--all", "--keep-folders", "--out", out.string(), img.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const auto got = recovered_by_bytes(out);
    for (const auto& [name, at] : kept) {
        auto it = got.find(files.at(name));
        ASSERT_NE(it, got.end()) << name << " was not recovered byte-exact";
        EXPECT_EQ(fs::path(it->second).filename(), name);
        EXPECT_EQ(fs::path(it->second).parent_path().filename(), "100CANON") << it->second;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReformattedCard,
                         ::testing::Values(Reformat{"Ntfs", "mkntfs -F -Q -q -c 4096 $IMG"},
                                           Reformat{"Exfat", "mkfs.exfat -c 32768 $IMG"},
                                           Reformat{"Fat32", "mkfs.fat -F 32 -s 8 $IMG"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A source of random bytes or of text holds no file; it is carved whole, as
// its file system is unknown, and nothing is listed.
TEST(CarveNothing, RandomBytesTextAndZerosGiveNoFile)
{
    TempDir dir;
    std::string text;
    while (text.size() < (4u << 20))
        text += "It was a bright cold day in April, and the clocks were striking thirteen. %PDF PK GIF8 \xFF\xD8 BM\n";
    const std::map<std::string, std::string> sources = {
        {"random.img", pattern_bytes(8u << 20, 99)},
        {"text.img", text.substr(0, 4u << 20)},
        {"zeros.img", std::string(4u << 20, '\0')},
    };
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        write_file(dir / name, bytes);
        const CliResult r = run_cli({"list", "--json", "--carve", (dir / name).string()});
        EXPECT_EQ(r.code, 0) << r.err;
        const json doc = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.contains("files")) << r.out;
        EXPECT_TRUE(doc["files"].empty()) << doc["files"].dump();
        EXPECT_NE(r.err.find("so the whole drive is carved"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("carving read"), std::string::npos) << r.err;
    }
}

// A source without a file system, holding two photos between random bytes:
// carved whole, the photos are named by the sector they begin on and dated
// by their date taken.
TEST(CarveWholeSource, PhotosAreNamedBySectorAndDatedByTheirDateTaken)
{
    TempDir dir;
    const fs::path fixtures = fs::path(FENNOWICK_SOURCE_DIR) / "tests" / "fixtures" / "carve";
    const std::string jpg = read_file(fixtures / "exif.jpg");
    const std::string tif = read_file(fixtures / "exif.tif");
    std::string image = pattern_bytes(4u << 20, 3);
    image.replace(1000 * 512, jpg.size(), jpg);
    image.replace(3001 * 512, tif.size(), tif);
    write_file(dir / "raw.img", image);
    const json doc = list_carved(dir / "raw.img");
    ASSERT_TRUE(doc.contains("files")) << doc.dump();
    ASSERT_EQ(doc["files"].size(), 2u) << doc["files"].dump();
    struct Want {
        const char* id;
        const char* name;
        size_t size;
        const char* taken;
    } const want[] = {{"c:f1000", "f0001000.jpg", jpg.size(), "2021-07-14T09:30:15"},
                      // A TIFF whose maker is Nikon is named as Nikon's raw photos are.
                      {"c:f3001", "f0003001.nef", tif.size(), "2019-11-30T22:15:00"}};
    for (size_t i = 0; i < 2; ++i) {
        const json& f = doc["files"][i];
        EXPECT_EQ(f["id"], want[i].id);
        EXPECT_EQ(f["name"], want[i].name);
        EXPECT_EQ(f["path"], "C:\\Carved\\");
        EXPECT_EQ(f["size"], want[i].size);
        EXPECT_EQ(f["created"], want[i].taken);
        EXPECT_EQ(f["modified"], want[i].taken);
    }
}

// A picture written around a small file on a FAT32 card, which was then
// formatted as NTFS: the small file's cluster is free now like the rest,
// so only the old allocation table, still on the volume, tells the
// picture's two pieces; carving puts them together under the old name.
TEST(CarveAfterAFormat, AFragmentedPictureIsPutTogetherByTheOldTable)
{
    if (!have_fat_tools() || !have_program("convert") || !have_program("mkntfs"))
        GTEST_SKIP() << "needs mtools, mkfs.fat, ImageMagick and mkntfs";
    TempDir dir;
    const auto files = sample_files(dir.path());
    const std::string& png = files.at("picture.png");
    const fs::path img = dir / "card.img";
    make_fat_image(img, 32, 64 * 1024, 1, "-S 512");
    put_file(img, "::/VIDEO.BIN", pattern_bytes(8u << 20, 5));
    mtools("mmd -i " + q(img) + " ::/DCIM ::/DCIM/100CANON");
    leave_a_hole(img, "::/DCIM/100CANON/");
    put_file(img, "::/DCIM/100CANON/picture.png", png);
    ASSERT_EQ(read_file(img).find(png), std::string::npos) << "the picture must lie in two pieces";
    ASSERT_EQ(run("mkntfs -F -Q -q -c 4096 " + q(img) + " >/dev/null 2>&1"), 0);

    const json doc = list_carved(img);
    const json* picture = listed_file(doc, "picture.png");
    ASSERT_NE(picture, nullptr) << doc.dump();
    EXPECT_EQ((*picture)["path"], "C:\\DCIM\\100CANON\\");
    EXPECT_EQ((*picture)["size"], png.size());
    EXPECT_EQ((*picture)["status"], "Very Good");
    const fs::path out = dir / "out";
    const CliResult r =
        run_cli({"recover", "-q", "--carve", "--out", out.string(), "--id", (*picture)["id"], img.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(out / "picture.png") == png);
}

// A file written around a small one on a FAT32 card whose start (boot
// sector and both allocation tables) was then overwritten: no table tells
// the file's pieces. A photo's second piece is found by decoding on from
// where the first breaks off; an archive's by the entry header that the
// second piece must put where the entry before it ends. When the second
// piece is gone too, the file stays listed as incomplete and nothing else
// is joined to it.
struct SplitFile {
    const char* name;
    const char* file;      // its name on the card
    const char* command;   // makes it in the working folder, as `file`
    bool second_piece_kept;
};

class FragmentedFile : public ::testing::TestWithParam<SplitFile> {};

TEST_P(FragmentedFile, IsPutTogetherWhenNoTableIsLeft)
{
    if (!have_fat_tools() || !have_program("convert") || !have_program("python3"))
        GTEST_SKIP() << "needs mtools, mkfs.fat, ImageMagick and python3";
    const SplitFile& c = GetParam();
    TempDir dir;
    ASSERT_EQ(run("cd " + q(dir.path()) + " && " + c.command + " 2>/dev/null"), 0);
    const std::string file = read_file(dir / c.file);
    ASSERT_GT(file.size(), 16u << 10);
    const fs::path img = dir / "card.img";
    make_fat_image(img, 32, 64 * 1024, 1, "-S 512");
    mtools("mmd -i " + q(img) + " ::/DCIM ::/DCIM/100CANON");
    leave_a_hole(img, "::/DCIM/100CANON/", 6000);
    put_file(img, std::string("::/DCIM/100CANON/") + c.file, file);
    std::string raw = read_file(img);
    ASSERT_EQ(raw.find(file), std::string::npos) << "the file must lie in two pieces";
    const size_t first_piece = raw.find(file.substr(0, 4096));
    const size_t tail = raw.find(file.substr(file.size() - 2048));
    ASSERT_NE(first_piece, std::string::npos);
    ASSERT_NE(tail, std::string::npos);
    ASSERT_GT(tail, first_piece + file.size() - 2048) << "the second piece lies after the third file";
    // The reserved sectors and both tables: everything before the data region.
    const auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8);
    };
    const size_t fat_sectors = u16(0x24) | u16(0x26) << 16;
    const size_t data_start = (u16(0x0E) + static_cast<uint8_t>(raw[0x10]) * fat_sectors) * 512;
    ASSERT_LT(data_start, first_piece);
    std::fill(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(data_start), '\0');
    if (!c.second_piece_kept)
        std::fill(raw.begin() + static_cast<std::ptrdiff_t>(tail - 4096),
                  raw.begin() + static_cast<std::ptrdiff_t>(tail + 2048), '\0');
    write_file(img, raw);

    const json doc = list_carved(img);
    const json* found = listed_file(doc, c.file);
    ASSERT_NE(found, nullptr) << doc.dump();
    EXPECT_EQ((*found)["path"], "C:\\DCIM\\100CANON\\");
    if (!c.second_piece_kept) {
        EXPECT_NE((*found)["status"], "Very Good") << found->dump();
        EXPECT_NE((*found)["size"], file.size()) << found->dump();
        return;
    }
    EXPECT_EQ((*found)["status"], "Very Good") << found->dump();
    EXPECT_EQ((*found)["size"], file.size());
    const fs::path out = dir / "out";
    const CliResult r =
        run_cli({"recover", "-q", "--carve", "--out", out.string(), "--id", (*found)["id"], img.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(out / c.file) == file);
}

// Text deflated and random bytes stored, in entries of a few kilobytes, so
// that the card's hole ends inside one of them.
constexpr const char* make_zip =
    "python3 -c \"import zipfile,random\nr=random.Random(5)\n"
    "with zipfile.ZipFile('bundle.zip','w') as z:\n"
    " for i in range(12):\n"
    "  z.writestr('notes/%d.txt'%i,('line %d of the notes '%i)*150,zipfile.ZIP_DEFLATED)\n"
    "  z.writestr('data/%d.bin'%i,bytes(r.getrandbits(8) for _ in range(1500)))\"";

INSTANTIATE_TEST_SUITE_P(
    Carving, FragmentedFile,
    ::testing::Values(
        SplitFile{"Baseline", "photo.jpg", "convert -size 400x300 plasma:fractal -seed 11 -quality 92 photo.jpg", true},
        SplitFile{"Progressive", "photo.jpg",
                  "convert -size 400x300 plasma:fractal -seed 12 -quality 88 -interlace Plane photo.jpg", true},
        SplitFile{"Restarts", "photo.jpg",
                  "convert -size 400x300 plasma:fractal -seed 13 -quality 90 -define jpeg:restart-interval=2 photo.jpg",
                  true},
        SplitFile{"PhotoSecondPieceGone", "photo.jpg",
                  "convert -size 400x300 plasma:fractal -seed 11 -quality 92 photo.jpg", false},
        SplitFile{"Zip", "bundle.zip", make_zip, true},
        SplitFile{"ZipSecondPieceGone", "bundle.zip", make_zip, false}),
    [](const auto& info) { return std::string(info.param.name); });

// On a FAT32 volume: a deleted PNG cut in two by a live file's cluster has
// its entry wiped, so only carving finds it; it is put together across the
// live cluster. A deleted photo whose entry still names its first cluster
// is listed once, by its entry; when its entry's size is wrong the carved
// copy comes with the entry's name and folder. Carved ids need --carve, and
// a carved file cannot be wiped.
TEST(CarveOnAFatVolume, PiecesAcrossALiveClusterNamesFromEntriesAndIds)
{
    if (!have_fat_tools() || !have_program("convert"))
        GTEST_SKIP() << "needs mtools, mkfs.fat and ImageMagick";
    TempDir dir;
    const auto files = sample_files(dir.path());
    const std::string& png = files.at("picture.png");
    const std::string& photo = files.at("exif.jpg");
    const std::string& other = files.at("progressive.jpg");
    ASSERT_GT(png.size(), 3u * 512);
    const fs::path img = dir / "fat.img";
    make_fat_image(img, 32, 40 * 1024, 1, "-S 512");
    mtools("mmd -i " + q(img) + " ::/Pictures");
    leave_a_hole(img, "::/");
    put_file(img, "::/Pictures/CUT.PNG", png);
    put_file(img, "::/Pictures/PHOTO.JPG", photo);
    put_file(img, "::/Pictures/OTHER.JPG", other);
    mtools("mdel -i " + q(img) + " ::/Pictures/CUT.PNG ::/Pictures/PHOTO.JPG ::/Pictures/OTHER.JPG");
    const std::string before = read_file(img);
    ASSERT_EQ(before.find(png), std::string::npos) << "the PNG must lie in two pieces";

    // The PNG's entry is wiped: only its content is left.
    json plain = json::parse(run_cli({"list", "--json", "-q", img.string()}).out, nullptr, false);
    std::string cut_id;
    int64_t other_entry = -1;
    // (Deleted short names have lost their first letter: matched by size.)
    for (const json& f : plain["files"]) {
        if (f["size"] == png.size())
            cut_id = f["id"];
        if (f["size"] == other.size())
            other_entry = f["record_no"].get<int64_t>() * 32;
    }
    ASSERT_FALSE(cut_id.empty()) << plain.dump();
    ASSERT_GT(other_entry, 0);
    const CliResult wiped = run_cli({"wipe", "-q", "--yes", "--id", cut_id, img.string()});
    ASSERT_EQ(wiped.code, 0) << wiped.out << wiped.err;
    // other.jpg's entry claims a size four times its own.
    std::string raw = read_file(img);
    const uint32_t wrong = static_cast<uint32_t>(other.size() * 4);
    for (int i = 0; i < 4; ++i)
        raw[static_cast<size_t>(other_entry + 28 + i)] = static_cast<char>(wrong >> (8 * i));
    write_file(img, raw);

    const json doc = list_carved(img);
    // photo.jpg: listed by its entry only. other.jpg: by its entry (with the
    // wrong size) and carved, under its own name and folder.
    size_t photo_rows = 0;
    const json* other_carved = nullptr;
    const json* png_carved = nullptr;
    for (const json& f : doc["files"]) {
        photo_rows += f["name"] == "_HOTO.JPG";
        if (f["carved"] == true && f["name"] == "_THER.JPG")
            other_carved = &f;
        if (f["carved"] == true && fs::path(f["name"].get<std::string>()).extension() == ".png")
            png_carved = &f;
    }
    EXPECT_EQ(photo_rows, 1u) << doc.dump();
    ASSERT_NE(other_carved, nullptr) << doc.dump();
    EXPECT_EQ((*other_carved)["path"], "C:\\Pictures\\");
    EXPECT_EQ((*other_carved)["size"], other.size());
    ASSERT_NE(png_carved, nullptr) << doc.dump();
    EXPECT_EQ((*png_carved)["size"], png.size());
    EXPECT_EQ((*png_carved)["status"], "Very Good");

    const std::string png_id = (*png_carved)["id"];
    const fs::path out = dir / "out";
    const CliResult r = run_cli({"recover", "-q", "--carve", "--out", out.string(), "--id", png_id, "--id",
                                 (*other_carved)["id"].get<std::string>(), img.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const auto got = recovered_by_bytes(out);
    EXPECT_EQ(got.count(png), 1u) << "the PNG put together across the live cluster";
    EXPECT_EQ(got.count(other), 1u);

    // Without --carve the id is unknown, and the message says what it needs.
    const CliResult no_carve = run_cli({"recover", "-q", "--out", (dir / "out2").string(), "--id", png_id, img.string()});
    EXPECT_EQ(no_carve.code, 2);
    EXPECT_NE(no_carve.err.find("needs --carve here too"), std::string::npos) << no_carve.err;
    // A carved file has no entry to wipe; nothing on the volume changes.
    const std::string unchanged = read_file(img);
    const CliResult wipe = run_cli({"wipe", "--carve", "--yes", "--id", png_id, img.string()});
    EXPECT_EQ(wipe.code, 1) << wipe.out << wipe.err;
    EXPECT_NE((wipe.out + wipe.err).find("found by its content"), std::string::npos) << wipe.out << wipe.err;
    EXPECT_TRUE(read_file(img) == unchanged);
}

} // namespace
} // namespace fw::test
