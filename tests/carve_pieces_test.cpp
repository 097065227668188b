// The search for the pieces of a carved file, on sources built byte by byte
// (no file system, so the whole source is carved at every sector): a photo
// or a movie cut into pieces with other data between them is put
// together byte-exact when its pieces are there, in the order they were
// written, and is left incomplete when one is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cli_runner.h"
#include "support/mp4_boxes.h"
#include "support/tools.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string fixture(const char* name)
{
    return read_file(fs::path(FENNOWICK_SOURCE_DIR) / "tests" / "fixtures" / "carve" / name);
}
std::string restart_jpg() { return fixture("restart.jpg"); }
std::string exif_jpg() { return fixture("exif.jpg"); }
std::string progressive_jpg() { return fixture("progressive_jpegtran.jpg"); }

// What lies between two pieces of the file.
enum class Between { random, zeros, photo, text };

std::string filler(Between b, size_t sectors, uint32_t seed)
{
    switch (b) {
    case Between::random:
        return pattern_bytes(sectors * 512, seed);
    case Between::zeros:
        return std::string(sectors * 512, '\0');
    case Between::text: {
        std::string t;
        while (t.size() < sectors * 512)
            t += "meeting notes, second draft; ";
        return t.substr(0, sectors * 512);
    }
    case Between::photo: {
        std::string p = fixture("baseline.jpg");
        p.resize((p.size() + 511) / 512 * 512, '\0');
        return p;
    }
    }
    return {};
}

// A camera's movie: its media data first, the movie box that describes it
// after.
std::string movie()
{
    const std::string head = ftyp("isom");
    const std::string mdat = box("mdat", pattern_bytes(9000, 4));
    const uint64_t d = head.size() + 8;
    return head + mdat + moov(created_2021, {d, d + 4500});
}

struct Split {
    const char* name;
    std::string (*file)();
    std::vector<size_t> cuts;        // sectors of the file where a piece ends
    std::vector<Between> between;    // one per cut
    bool last_piece_lost = false;
    bool stays_incomplete = false;   // its pieces cannot be told (so also when one is lost)
};

class CarvedPieces : public ::testing::TestWithParam<Split> {};

TEST_P(CarvedPieces, AreFoundInTheOrderTheyWereWritten)
{
    const Split& c = GetParam();
    const std::string file = c.file();
    std::string image = pattern_bytes(64 * 512, 1);
    size_t from = 0;
    for (size_t i = 0; i <= c.cuts.size(); ++i) {
        const size_t to = i < c.cuts.size() ? c.cuts[i] * 512 : file.size();
        ASSERT_LT(from, to);
        std::string piece = file.substr(from, to - from);
        if (i == c.cuts.size() && c.last_piece_lost)
            piece = pattern_bytes(piece.size(), 9);
        image += piece;
        if (i < c.cuts.size())
            image += filler(c.between[i], 3 + i, static_cast<uint32_t>(20 + i));
        from = to;
    }
    image.resize((image.size() + 511) / 512 * 512 + 64 * 512, '\x5A');
    TempDir dir;
    write_file(dir / "raw.img", image);

    const CliResult listed = run_cli({"list", "--json", "-q", "--carve", (dir / "raw.img").string()});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const json doc = json::parse(listed.out);
    const json* found = nullptr;
    for (const json& f : doc["files"])
        if (f["id"] == "c:f64")
            found = &f;
    ASSERT_NE(found, nullptr) << doc.dump();
    if (c.last_piece_lost || c.stays_incomplete) {
        EXPECT_NE((*found)["status"], "Very Good") << found->dump();
        return;
    }
    EXPECT_EQ((*found)["status"], "Very Good") << found->dump();
    EXPECT_EQ((*found)["size"], file.size());
    const fs::path out = dir / "out";
    const CliResult r = run_cli({"recover", "-q", "--carve", "--out", out.string(), "--id", "c:f64",
                                 (dir / "raw.img").string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(out / (*found)["name"].get<std::string>()) == file);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CarvedPieces,
    ::testing::Values(Split{"PhotoAroundRandomBytes", restart_jpg, {6}, {Between::random}},
                      Split{"PhotoAroundZeros", restart_jpg, {6}, {Between::zeros}},
                      Split{"PhotoAroundText", exif_jpg, {5}, {Between::text}},
                      Split{"PhotoInThreePieces", restart_jpg, {5, 12}, {Between::photo, Between::zeros}},
                      Split{"ProgressiveInThreePieces", progressive_jpg, {4, 11},
                            {Between::random, Between::photo}},
                      Split{"PhotoWithItsLastPieceLost", restart_jpg, {6}, {Between::random}, true, true},
                      Split{"MovieAroundAPhoto", movie, {7}, {Between::photo}},
                      // Its media data is not checked: where its first piece
                      // ended among bytes that are no file's cannot be told.
                      Split{"MovieAroundRandomBytes", movie, {5}, {Between::random}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fw::test
