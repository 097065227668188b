// Names for carved files from an exFAT or NTFS file system that was on a
// volume before it was formatted again. Real volumes: exFAT written through
// the exFAT FUSE driver, NTFS through ntfs-3g, then formatted as FAT32,
// exFAT or NTFS; every file whose bytes are still in place comes back under
// its old name and folders, byte for byte, and a fragmented NTFS file is put
// together by its old data runs. Volumes built byte by byte: an entry set
// whose checksum fails and a record whose fixups fail name nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/carve_listing.h"
#include "support/cli_runner.h"
#include "support/exfat_fixture.h"
#include "support/ntfs_image.h"
#include "support/tools.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string q(const fs::path& p) { return sh_quote(p.string()); }

std::string fixture(const std::string& name)
{
    return read_file(fs::path(FENNOWICK_SOURCE_DIR) / "tests" / "fixtures" / "carve" / name);
}

// The recovered files under `out`: their bytes by their path below `out`.
std::map<std::string, std::string> recovered(const fs::path& out)
{
    std::map<std::string, std::string> files;
    for (auto& [path, bytes] : files_below(out))
        files[path] = std::move(bytes);
    return files;
}

// A file written to the old file system: where it went and what it holds.
struct OldFile {
    std::string folder;   // "DCIM/100CANON/", "" for the root
    std::string name;
    std::string bytes;
};

std::string windows_path(const std::string& folder)
{
    std::string p = "C:\\" + folder;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

// Every file of `files` whose bytes still stand together on the image is
// carved where they are, under its old name and folder, and recovered with
// its folders byte for byte. Returns the names of those checked.
std::set<std::string> expect_old_names(const fs::path& img, const std::vector<OldFile>& files, const fs::path& out)
{
    const std::string raw = read_file(img);
    const json doc = list_carved(img);
    EXPECT_TRUE(doc.contains("files")) << doc.dump();
    if (!doc.contains("files"))
        return {};
    std::map<int64_t, json> by_offset;
    for (const json& f : doc["files"])
        by_offset[f["entry_cluster"].get<int64_t>()] = f;
    std::vector<const OldFile*> kept;
    for (const OldFile& file : files) {
        const size_t at = raw.find(file.bytes);
        if (at == std::string::npos)
            continue;
        kept.push_back(&file);
        SCOPED_TRACE(file.folder + file.name);
        auto it = by_offset.find(static_cast<int64_t>(at));
        if (it == by_offset.end()) {
            ADD_FAILURE() << "nothing carved at byte " << at;
            continue;
        }
        EXPECT_EQ(it->second["name"], file.name);
        EXPECT_EQ(it->second["path"], windows_path(file.folder));
        EXPECT_EQ(it->second["size"], file.bytes.size());
    }
    const CliResult r = run_cli({"recover", "-q", "--carve", "--all", "--keep-folders", "--out", out.string(), img.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const auto got = recovered(out);
    for (const OldFile* file : kept) {
        auto it = got.find(file->folder + file->name);
        if (it == got.end()) {
            ADD_FAILURE() << file->folder << file->name << " was not recovered under its old name";
            continue;
        }
        EXPECT_TRUE(same_bytes(it->second, file->bytes)) << file->folder << file->name;
    }
    std::set<std::string> names;
    for (const OldFile* file : kept)
        names.insert(file->name);
    return names;
}

// Pictures of several formats from the fixtures, spread over nested
// folders and the root.
std::vector<OldFile> old_files()
{
    return {
        {"DCIM/100CANON/", "IMG_0001.JPG", fixture("exif.jpg")},
        {"DCIM/100CANON/", "IMG_0002.JPG", fixture("progressive.jpg")},
        {"DCIM/100CANON/", "restart.jpg", fixture("restart.jpg")},
        {"DCIM/100CANON/", "scan.tif", fixture("plain.tif")},
        {"Albums/2024/Summer/", "beach.bmp", fixture("rgb24.bmp")},
        {"Albums/2024/Summer/", "Sommer am Meer.gif", fixture("local_tables.gif")},
        {"Albums/2024/", "camera.tif", fixture("exif.tif")},
        {"", "baseline.jpg", fixture("baseline.jpg")},
    };
}

void write_tree(const fs::path& mnt, const std::vector<OldFile>& files)
{
    for (const OldFile& f : files) {
        fs::create_directories(mnt / f.folder);
        write_file(mnt / f.folder / f.name, f.bytes);
    }
}

// An NTFS image mounted read-write through ntfs-3g while the object lives.
class NtfsMount {
public:
    NtfsMount(const fs::path& img, const fs::path& dir) : img_(img), dir_(dir)
    {
        fs::create_directories(dir);
        std::string out;
        if (run("ntfs-3g " + q(img) + " " + q(dir) + " 2>&1", &out) != 0)
            throw std::runtime_error("ntfs-3g failed: " + out);
        mounted_ = true;
    }
    ~NtfsMount() { close(); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    // Unmounts and waits for the driver to end, which writes its last
    // sectors as it goes.
    void close()
    {
        if (!mounted_)
            return;
        mounted_ = false;
        run("sync; umount " + q(dir_));
        for (int i = 0; i < 500 && driver_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    bool driver_running() const
    {
        std::error_code ec;
        for (const auto& proc : fs::directory_iterator("/proc", ec))
            if (read_file(proc.path() / "comm") == "ntfs-3g\n" &&
                read_file(proc.path() / "cmdline").find(img_.string()) != std::string::npos)
                return true;
        return false;
    }
    fs::path img_, dir_;
    bool mounted_ = false;
};

struct Reformat {
    const char* name;
    const char* command;        // formats the image named by $IMG again
    bool lose_last_sector;      // the old boot sector's copy at the end is gone too
};

// ---- an exFAT volume before ----

class ExfatBefore : public ::testing::TestWithParam<Reformat> {};

// Folders nest three deep; a file was deleted and a whole folder with its
// file, and their deleted sets still name them. The layout comes from the
// folders' own sets and the carved files: the new file system left
// nothing of the old boot sector.
TEST_P(ExfatBefore, CarvedFilesGetTheirNamesAndFolders)
{
    const Reformat& c = GetParam();
    const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (!have_exfat_tools() || !have_program(tool))
        GTEST_SKIP() << "needs root, mkfs.exfat, exfat-fuse, losetup and " << tool;
    TempDir dir;
    const fs::path img = dir / "card.img";
    make_exfat_image(img, 64, 4096);
    std::vector<OldFile> files = old_files();
    files.push_back({"Old/", "gray.jpg", fixture("gray.jpg")});
    {
        ExfatMount m(img, dir / "mnt");
        // The first 8 MiB of the heap hold a video, where a new file system
        // puts its own tables.
        write_file(m / "VIDEO.BIN", pattern_bytes(8u << 20, 5));
        write_tree(dir / "mnt", files);
        fs::remove(m / "Albums/2024/Summer/beach.bmp");
        fs::remove_all(m / "Old");
        m.close();
    }
    ASSERT_EQ(run("IMG=" + q(img) + " && " + c.command + " >/dev/null 2>&1"), 0) << c.command;
    const auto checked = expect_old_names(img, files, dir / "out");
    EXPECT_GE(checked.size(), files.size() - 2) << "the new file system must leave most files in place";
    // The deleted file and the file of the deleted folder are among them.
    EXPECT_TRUE(checked.count("beach.bmp") && checked.count("gray.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExfatBefore,
                         ::testing::Values(Reformat{"Fat32", "mkfs.fat -F 32 $IMG", false},
                                           Reformat{"Ntfs", "mkntfs -F -Q -q -c 4096 $IMG", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- an NTFS volume before ----

class NtfsBefore : public ::testing::TestWithParam<Reformat> {};

// Besides the tree of files: a picture written last, when the volume was
// full but for two holes, lies in two pieces; its record's runs put it
// together. Two thousand small files first make the MFT grow past the
// first 2 MiB, where FAT32 keeps its tables and exFAT its own before the
// cluster heap (mkntfs puts the MFT at the volume's start; only records in
// the new file system's free space are looked at). Without the old boot sector's copy the
// cluster size is the one the carved files agree on with the records.
TEST_P(NtfsBefore, CarvedFilesGetTheirNamesFoldersAndPieces)
{
    const Reformat& c = GetParam();
    const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (!is_root() || !fs::exists("/dev/fuse") || !have_program("mkntfs") || !have_program("ntfs-3g") ||
        !have_program("convert") || !have_program(tool))
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g, ImageMagick and " << tool;
    TempDir dir;
    const fs::path img = dir / "card.img";
    ASSERT_EQ(run("truncate -s 64M " + q(img) + " && mkntfs -F -Q -q -c 4096 " + q(img) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("convert -size 160x120 plasma:fractal -seed 7 " + q(dir / "picture.png") + " 2>/dev/null"), 0);
    const std::string png = read_file(dir / "picture.png");
    ASSERT_GT(png.size(), 64u << 10);
    std::vector<OldFile> files = old_files();
    files.push_back({"Old/", "gray.jpg", fixture("gray.jpg")});
    {
        NtfsMount m(img, dir / "mnt");
        fs::create_directory(m / "many");
        for (int i = 0; i < 2200; ++i)
            write_file(m / ("many/" + std::to_string(i)), "");
        write_tree(dir / "mnt", files);
        // Eight files of 64 KiB, the rest of the volume filled, two of them
        // deleted: the picture can go only into their holes.
        for (int i = 0; i < 8; ++i)
            write_file(m / ("DCIM/X" + std::to_string(i) + ".BIN"), pattern_bytes(64 << 10, 10 + i));
        run("head -c 100M /dev/urandom > " + q(m / "FILL.BIN") + " 2>/dev/null");
        fs::remove(m / "DCIM/X1.BIN");
        fs::remove(m / "DCIM/X4.BIN");
        write_file(m / "DCIM/100CANON/picture.png", png);
        fs::remove(m / "Albums/2024/Summer/beach.bmp");
        fs::remove_all(m / "Old");
        m.close();
    }
    ASSERT_EQ(read_file(img).find(png), std::string::npos) << "the picture must lie in pieces";
    ASSERT_EQ(run("IMG=" + q(img) + " && " + c.command + " >/dev/null 2>&1"), 0) << c.command;
    if (c.lose_last_sector) {
        ASSERT_EQ(run("dd if=/dev/zero of=" + q(img) + " bs=512 count=1 conv=notrunc seek=$(( $(stat -c %s " + q(img) +
                      ") / 512 - 1 )) 2>/dev/null"),
                  0);
    }
    const auto checked = expect_old_names(img, files, dir / "out");
    EXPECT_GE(checked.size(), files.size() - 2) << "the new file system must leave most files in place";
    // The deleted file and the file of the deleted folder are among them.
    EXPECT_TRUE(checked.count("beach.bmp") && checked.count("gray.jpg"));

    const json doc = list_carved(img);
    const json* picture = listed_file(doc, "picture.png");
    ASSERT_NE(picture, nullptr) << doc.dump();
    EXPECT_EQ((*picture)["path"], "C:\\DCIM\\100CANON\\");
    EXPECT_EQ((*picture)["size"], png.size());
    EXPECT_EQ((*picture)["status"], "Very Good");
    const auto got = recovered(dir / "out");
    auto it = got.find("DCIM/100CANON/picture.png");
    ASSERT_NE(it, got.end());
    EXPECT_TRUE(same_bytes(it->second, png));
}

INSTANTIATE_TEST_SUITE_P(Formats, NtfsBefore,
                         ::testing::Values(Reformat{"Exfat", "mkfs.exfat $IMG", false},
                                           Reformat{"Fat32", "mkfs.fat -F 32 $IMG", false},
                                           Reformat{"ExfatWithoutBootCopy", "mkfs.exfat $IMG", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- built byte by byte ----

// What the listing gives for the file carved at `at`: name and path.
std::pair<std::string, std::string> carved_at(const json& doc, int64_t at)
{
    for (const json& f : doc["files"])
        if (f["entry_cluster"] == at)
            return {f["name"], f["path"]};
    return {};
}

// A source with no file system (its boot sectors are gone) holding the
// sets of an old exFAT with 512-byte clusters: two folders open with a
// file's set each, and a third file's set has its name changed after its
// checksum was taken. The set that fails its checksum names nothing.
TEST(OldExfatSets, ASetThatFailsItsChecksumNamesNothing)
{
    ExfatBuilder b(4096);
    const std::string a = fixture("baseline.jpg"), d = fixture("exif.jpg"), e = fixture("progressive.jpg"),
                      g = fixture("restart.jpg");
    // Root (cluster 4): the folders and a file; each folder's cluster opens
    // with a set.
    int64_t at = b.root_pos() + 2 * 32;   // after the bitmap and up-case entries
    at = b.put_set(at, u"Photos", 512, 10, true, false, true);
    at = b.put_set(at, u"Other", 512, 11, true, true, true);
    b.put_set(at, u"top.jpg", g.size(), 200, true, false);
    int64_t in_photos = b.put_set(b.cluster_pos(10), u"a.jpg", a.size(), 20, true, true);
    const int64_t bad = in_photos;
    b.put_set(in_photos, u"bad.jpg", e.size(), 60, true, false);
    b.put_set(b.cluster_pos(11), u"d.jpg", d.size(), 100, true, true);
    b.put_bytes(b.cluster_pos(20), a);
    b.put_bytes(b.cluster_pos(60), e);
    b.put_bytes(b.cluster_pos(100), d);
    b.put_bytes(b.cluster_pos(200), g);
    // "bad.jpg" becomes "bid.jpg": its checksum no longer holds.
    b.bytes()[static_cast<size_t>(bad + 2 * 32 + 4)] = 'i';
    // The boot region gone, as a new file system's format leaves it.
    std::fill(b.bytes().begin(), b.bytes().begin() + 24 * 512, '\0');
    TempDir dir;
    b.save(dir / "raw.img");

    const json doc = list_carved(dir / "raw.img");
    ASSERT_TRUE(doc.contains("files")) << doc.dump();
    struct Want {
        int64_t at;
        std::string name, path;
    } const want[] = {
        {b.cluster_pos(20), "a.jpg", "C:\\Photos\\"},
        {b.cluster_pos(100), "d.jpg", "C:\\Other\\"},
        {b.cluster_pos(200), "top.jpg", "C:\\"},
        {b.cluster_pos(60), "f" + std::string(7 - std::to_string(b.cluster_pos(60) / 512).size(), '0') +
                                std::to_string(b.cluster_pos(60) / 512) + ".jpg",
         "C:\\Carved\\"},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.name);
        const auto [name, path] = carved_at(doc, w.at);
        EXPECT_EQ(name, w.name);
        EXPECT_EQ(path, w.path);
    }
}

// The old layout needs two witnesses that agree: one file's set and the
// picture carved where it says gives every cluster size its own layout, so
// alone it names nothing; a second such pair settles it, and both are named.
TEST(OldExfatSets, OneWitnessNamesNothingTwoAgreeingDo)
{
    const std::string a = fixture("baseline.jpg"), d = fixture("exif.jpg");
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "two witnesses" : "one witness");
        ExfatBuilder b(4096);
        // Sets in a cluster no folder names, the boot region gone.
        const int64_t at = b.put_set(b.cluster_pos(12), u"one.jpg", a.size(), 20, true, true);
        b.put_bytes(b.cluster_pos(20), a);
        if (second) {
            b.put_set(at, u"two.jpg", d.size(), 100, true, true);
            b.put_bytes(b.cluster_pos(100), d);
        }
        std::fill(b.bytes().begin(), b.bytes().begin() + 24 * 512, '\0');
        TempDir dir;
        b.save(dir / "raw.img");
        const json doc = list_carved(dir / "raw.img");
        ASSERT_TRUE(doc.contains("files")) << doc.dump();
        const auto [name, path] = carved_at(doc, b.cluster_pos(20));
        if (second) {
            EXPECT_EQ(name, "one.jpg");
            EXPECT_EQ(path, "C:\\Deleted 12\\");
            EXPECT_EQ(carved_at(doc, b.cluster_pos(100)).first, "two.jpg");
        } else {
            EXPECT_EQ(path, "C:\\Carved\\");
        }
    }
}

// A source with no file system holding the MFT of an old NTFS: a folder,
// three files and a picture in two pieces with another file's cluster
// between. The record of one file has a stride whose last bytes are not
// the update sequence's check value: it names nothing. The cluster size
// comes from the boot sector's copy at the end, or, without it, from the
// carved files.
TEST(OldNtfsRecords, ARecordWithBadFixupsNamesNothingAndRunsJoinPieces)
{
    if (!have_program("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    TempDir dir;
    ASSERT_EQ(run("convert -size 64x48 plasma:fractal -seed 3 " + q(dir / "p.png") + " 2>/dev/null"), 0);
    const std::string png = read_file(dir / "p.png");
    ASSERT_GT(png.size(), 4096u);
    const std::string a = fixture("baseline.jpg"), b = fixture("exif.jpg"), c = fixture("restart.jpg"),
                      g = fixture("gray.jpg");
    for (const bool boot_copy : {true, false}) {
        SCOPED_TRACE(boot_copy ? "with the boot sector's copy" : "without it");
        NtfsImage img(4096, 2048, 64);
        img.add_dir(30, u"Pictures", 5, true);
        auto file = [&](int n, const std::u16string& name, const std::string& bytes, std::vector<RunShape> runs,
                        uint32_t parent = 30) {
            NonResidentShape s;
            s.runs = std::move(runs);
            s.data_size = static_cast<int64_t>(bytes.size());
            img.add_file(n, name, parent, nonresident_attr(s, 4096));
        };
        const int64_t la = img.allocate(2), lb = img.allocate(2), lc = img.allocate(3);
        const auto rest = static_cast<int64_t>((png.size() - 4096 + 4095) / 4096);
        const int64_t p1 = img.allocate(1), between = img.allocate(1), p2 = img.allocate(rest), ll = img.allocate(1);
        file(31, u"a.jpg", a, {{2, la}});
        file(32, u"b.jpg", b, {{2, lb}});
        file(33, u"c.jpg", c, {{3, lc}});
        file(34, u"joined.png", png, {{1, p1}, {rest, p2}});
        // A file whose folder's record is not found.
        file(35, u"lost.jpg", g, {{1, ll}}, 50);
        img.build();
        auto& raw = img.bytes();
        auto put = [&](int64_t lcn, const std::string& bytes) {
            std::copy(bytes.begin(), bytes.end(), raw.begin() + lcn * 4096);
        };
        put(la, a);
        put(lb, b);
        put(lc, c);
        put(p1, png.substr(0, 4096));
        put(between, pattern_bytes(4096, 1));
        put(p2, png.substr(4096));
        put(ll, g);
        // c.jpg's record: the first stride's end no longer holds the check value.
        raw[static_cast<size_t>(img.record_offset(33) + 510)] ^= 0x5A;
        if (boot_copy)
            std::copy(raw.begin(), raw.begin() + 512, raw.end() - 512);
        std::fill(raw.begin(), raw.begin() + 512, 0);
        img.write(dir / "raw.img");

        const json doc = list_carved(dir / "raw.img");
        ASSERT_TRUE(doc.contains("files")) << doc.dump();
        EXPECT_EQ(carved_at(doc, la * 4096), std::make_pair(std::string("a.jpg"), std::string("C:\\Pictures\\")));
        EXPECT_EQ(carved_at(doc, lb * 4096), std::make_pair(std::string("b.jpg"), std::string("C:\\Pictures\\")));
        EXPECT_EQ(carved_at(doc, lc * 4096).second, "C:\\Carved\\");
        EXPECT_EQ(carved_at(doc, p1 * 4096), std::make_pair(std::string("joined.png"), std::string("C:\\Pictures\\")));
        EXPECT_EQ(carved_at(doc, ll * 4096), std::make_pair(std::string("lost.jpg"), std::string("C:\\Deleted 50\\")));
        const fs::path out = dir / (boot_copy ? "out1" : "out2");
        const CliResult r = run_cli({"recover", "-q", "--carve", "--all", "--keep-folders", "--out", out.string(),
                                     (dir / "raw.img").string()});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(same_bytes(read_file(out / "Pictures" / "joined.png"), png));
        EXPECT_TRUE(same_bytes(read_file(out / "Pictures" / "a.jpg"), a));
    }
}

} // namespace
} // namespace fw::test
