// Version information: the block the build embeds, a block made by a real
// resource compiler (llvm-rc), and byte-built blocks, good and damaged.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "model/app_state.h"
#include "model/version_info.h"
#include "support/tools.h"

namespace fw {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value in little-endian order, low byte first, so 0x1234 becomes 0x34 then 0x12.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low 16-bit half first, so the whole 32-bit word ends up little-endian.
void put32(Bytes& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}
// Adds zero bytes until the size is a multiple of 4. A buffer that is already aligned is left as
// it is.
void pad(Bytes& b)
{
    while (b.size() % 4)
        b.push_back(0);
}
// Widens each char to one 16-bit unit and ends with a 16-bit zero. The cast through uint8_t keeps
// bytes of 0x80 and above from sign-extending. "ab" gives 6 bytes.
Bytes wide(std::string_view s)
{
    Bytes b;
    for (char c : s)
        put16(b, static_cast<uint8_t>(c));
    put16(b, 0);
    return b;
}

// One block; children are appended each on a 32-bit boundary.
Bytes block(std::string_view key, const Bytes& value, uint16_t value_length, uint16_t type,
            const std::vector<Bytes>& children = {})
{
    // Reserves the six header bytes as zeros. Byte 5, the high byte of the type, is never written.
    Bytes b(6, 0);
    const Bytes k = wide(key);
    b.insert(b.end(), k.begin(), k.end());
    // Aligns the value to 32 bits after the key. "Comments" is 6 + 18 = 24 bytes, which is already
    // aligned, while "Other" is 6 + 12 = 18 and is padded to 20.
    pad(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& c : children) {
        pad(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    // The length is written last, so it counts the header, key, padding, value and children but
    // not padding after the last child. Only its low 16 bits are stored.
    b[0] = static_cast<uint8_t>(b.size());
    b[1] = static_cast<uint8_t>(b.size() >> 8);
    b[2] = static_cast<uint8_t>(value_length);
    b[3] = static_cast<uint8_t>(value_length >> 8);
    b[4] = static_cast<uint8_t>(type);
    return b;
}
Bytes str(std::string_view name, std::string_view value)
{
    return block(name, wide(value), static_cast<uint16_t>(value.size() + 1), 1);
}
Bytes fixed(uint32_t signature = fixed_file_info_signature)
{
    Bytes b;
    const uint32_t words[13] = {signature, 0x10000, 0x00020003, 0x00040005, 0x00020003, 0x00040005, 0x3F, 0, 0, 1, 0, 0, 0};
    for (uint32_t w : words)
        put32(b, w);
    return b;
}
Bytes table(std::string_view key, const std::vector<Bytes>& strings)
{
    // A string table carries no value of its own. Its strings are its children.
    return block(key, {}, 0, 1, strings);
}
Bytes translation(const std::vector<uint32_t>& words)
{
    Bytes v;
    for (uint32_t w : words)
        put32(v, w);
    // The binary Translation value (type 0) counts its length in bytes, unlike str. Each word is
    // stored little-endian, so 0x04B00409 puts language 0x0409 in the low half and code page
    // 0x04B0 in the high half.
    return block("VarFileInfo", {}, 0, 1, {block("Translation", v, static_cast<uint16_t>(v.size()), 0)});
}
Bytes root(const Bytes& fixed_part, const std::vector<Bytes>& children)
{
    // The fixed part is the root's value, and its byte length is the value length. An empty fixed
    // part gives a root with no fixed information.
    return block("VS_VERSION_INFO", fixed_part, static_cast<uint16_t>(fixed_part.size()), 0, children);
}

Bytes good_block()
{
    // "Comments" has no value at all (length 0), so looking it up must yield an empty string
    // rather than an error.
    return root(fixed(), {block("StringFileInfo", {}, 0, 1,
                                {table("040904B0", {str("CompanyName", "BrackenlaySoftware"), str("ProductName", "Fennowick"),
                                                    str("FileVersion", "2.3.4.5"), block("Comments", {}, 0, 1)})}),
                          translation({0x04B00409})});
}

TEST(VersionInfo, EmbeddedBlockNamesTheProductAndTheProjectVersion)
{
    // The values checked below come from the block the build embeds, not from bytes made in this
    // file.
    VersionInfo v = VersionInfo::for_program();
    ASSERT_TRUE(v.Parse()) << v.parse_error();
    EXPECT_EQ(v.GetValue("ProductName"), "Fennowick");
    // The same key in different letter cases must find the same value.
    EXPECT_EQ(v.GetValue("productname"), "Fennowick");
    EXPECT_EQ(v.GetValue("COMPANYNAME"), "BrackenlaySoftware");

    // FileVersion is the version the project declares, four dotted numbers,
    // and the fixed part carries the same numbers.
    const std::string cmake = test::read_file(std::string(FENNOWICK_SOURCE_DIR) + "/CMakeLists.txt");
    // The declared version is the text after the marker up to the first character that is neither
    // a digit nor a dot.
    const std::string marker = "project(fennowick VERSION ";
    const std::size_t at = cmake.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + marker.size();
    const std::string declared = cmake.substr(from, cmake.find_first_not_of("0123456789.", from) - from);
    const std::string file_version = v.GetValue("FileVersion");
    EXPECT_EQ(file_version, declared);
    std::vector<unsigned long> numbers;
    for (std::size_t p = 0; p <= file_version.size();) {
        const std::size_t dot = std::min(file_version.find('.', p), file_version.size());
        const std::string piece = file_version.substr(p, dot - p);
        ASSERT_FALSE(piece.empty()) << file_version;
        ASSERT_EQ(piece.find_first_not_of("0123456789"), std::string::npos) << file_version;
        numbers.push_back(std::stoul(piece));
        p = dot + 1;
    }
    ASSERT_EQ(numbers.size(), 4u) << file_version;
    const auto f = v.fixed_info();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->signature, fixed_file_info_signature);
    // The high half of the most significant word is the first number of the dotted version.
    EXPECT_EQ(f->file_version_ms >> 16, numbers[0]);
    EXPECT_EQ(f->file_version_ms & 0xFFFF, numbers[1]);
    EXPECT_EQ(f->file_version_ls >> 16, numbers[2]);
    EXPECT_EQ(f->file_version_ls & 0xFFFF, numbers[3]);
    EXPECT_EQ(v.translations(), (std::vector<uint32_t>{0x04B00409}));

    // find_value also reports the language and code page of the string table the value came from.
    const auto pv = v.find_value("ProductName");
    ASSERT_TRUE(pv);
    EXPECT_EQ(pv->language_id, 0x0409);
    EXPECT_EQ(pv->code_page, 0x04B0);
}

// The block llvm-rc writes into a .res file: entries of a 32-bit data size,
// a 32-bit header size, the header, the data padded to 32 bits. The version
// resource has type 16.
Bytes version_from_res(const std::string& res)
{
    std::size_t at = 0;
    // Reads a little-endian 32-bit word. The top byte is widened to uint32_t before the shift by
    // 24, so it never shifts into the sign bit of an int.
    auto u32 = [&](std::size_t p) {
        return static_cast<uint32_t>(static_cast<uint8_t>(res[p]) | static_cast<uint8_t>(res[p + 1]) << 8 |
                                     static_cast<uint8_t>(res[p + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(res[p + 3])) << 24);
    };
    // Twelve bytes cover both sizes and the type field that follows them. The header size counts
    // those eight size bytes, so the type starts at offset 8 and the data at offset header_size.
    while (at + 12 <= res.size()) {
        const uint32_t data_size = u32(at);
        const uint32_t header_size = u32(at + 4);
        // 0xFFFF followed by 16 marks a numeric resource type of 16.
        const bool is_version = static_cast<uint8_t>(res[at + 8]) == 0xFF && static_cast<uint8_t>(res[at + 9]) == 0xFF &&
                                static_cast<uint8_t>(res[at + 10]) == 16 && res[at + 11] == 0;
        // Entries with no data are skipped rather than returned.
        if (is_version && data_size > 0)
            return Bytes(res.begin() + static_cast<std::ptrdiff_t>(at + header_size),
                         res.begin() + static_cast<std::ptrdiff_t>(at + header_size + data_size));
        // Moves to the next entry, rounded up to 4 bytes. A 32-byte header with 5 bytes of data
        // advances 40.
        at += (header_size + data_size + 3) & ~3u;
    }
    return {};
}

TEST(VersionInfo, BlockFromARealResourceCompiler)
{
    if (!test::have_program("llvm-rc"))
        GTEST_SKIP() << "llvm-rc is not installed";
    test::TempDir dir;
    test::write_file(dir / "v.rc", R"(1 VERSIONINFO
FILEVERSION 2,3,4,5
PRODUCTVERSION 2,3,4,5
FILEOS 0x4
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040704E4"
    BEGIN
      VALUE "ProductName", "Erster"
      VALUE "OnlyFirst", "x"
    END
    BLOCK "040904B0"
    BEGIN
      VALUE "ProductName", "Fennowick"
      VALUE "FileVersion", "2.3.4.5"
      VALUE "Comments", ""
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200, 0x407, 1252
  END
END
)");
    // -no-preprocess lets llvm-rc compile the script without a C preprocessor. A zero exit status
    // is required before the output is read.
    ASSERT_EQ(test::run("llvm-rc -no-preprocess -fo " + test::sh_quote((dir / "v.res").string()) + " " +
                        test::sh_quote((dir / "v.rc").string())),
              0);
    const Bytes b = version_from_res(test::read_file(dir / "v.res"));
    ASSERT_FALSE(b.empty());

    VersionInfo v(b);
    ASSERT_TRUE(v.Parse()) << v.parse_error();
    // Only the last string table stays.
    EXPECT_EQ(v.GetValue("ProductName"), "Fennowick");
    EXPECT_EQ(v.GetValue("fileversion"), "2.3.4.5");
    EXPECT_EQ(v.GetValue("Comments"), "");
    // "OnlyFirst" is only in the first table, so once that table is dropped the lookup throws.
    EXPECT_THROW(v.GetValue("OnlyFirst"), VersionInfoError);
    // 1200 is 0x04B0, the code page in the key "040904B0" of the table that was kept.
    EXPECT_EQ(v.find_value("FileVersion")->code_page, 1200);
    // Each language and code page pair packs into one word: 0x409 with 1200 gives 0x04B00409.
    EXPECT_EQ(v.translations(), (std::vector<uint32_t>{0x04B00409, 0x04E40407}));
    EXPECT_EQ(v.fixed_info()->file_version_ms, 0x00020003u);
    EXPECT_EQ(v.fixed_info()->file_version_ls, 0x00040005u);
}

TEST(VersionInfo, ByteBuiltGoodBlock)
{
    VersionInfo v(good_block());
    // No explicit Parse call comes before this lookup.
    EXPECT_EQ(v.GetValue("fileVERSION"), "2.3.4.5");
    EXPECT_EQ(v.GetValue("Comments"), "");
    try {
        v.GetValue("LegalCopyright");
        ADD_FAILURE() << "no error for a missing name";
    } catch (const VersionInfoError& e) {
        EXPECT_STREQ(e.what(), "Key not found");
    }
}

TEST(VersionInfo, NoBlockAtAll)
{
    try {
        // An empty span is refused in the constructor itself, before any Parse call.
        VersionInfo v{std::span<const uint8_t>()};
        ADD_FAILURE() << "an empty block was accepted";
    } catch (const VersionInfoError& e) {
        EXPECT_STREQ(e.what(), "Unable to load version info resource");
    }
}

TEST(VersionInfo, WalkRules)
{
    // Two tables: "Only" appears in the first alone, and both define ProductName.
    const Bytes strings = block("StringFileInfo", {}, 0, 1,
                                {table("040704E4", {str("ProductName", "Erster"), str("Only", "first")}),
                                 table("040904B0", {str("ProductName", "Fennowick")})});
    {
        // No fixed part: the strings are still read.
        VersionInfo v(root({}, {strings}));
        EXPECT_EQ(v.GetValue("ProductName"), "Fennowick");
        EXPECT_FALSE(v.fixed_info());
        EXPECT_THROW(v.GetValue("Only"), VersionInfoError);
        EXPECT_EQ(v.find_value("ProductName")->language_id, 0x0409);
    }
    {
        // A child with another key ends the walk; what follows is not read.
        VersionInfo v(root(fixed(), {block("Other", {}, 0, 1), strings, translation({1})}));
        // Parse still succeeds, even though the strings and translations after "Other" are never
        // reached.
        EXPECT_TRUE(v.Parse());
        EXPECT_THROW(v.GetValue("ProductName"), VersionInfoError);
        EXPECT_TRUE(v.translations().empty());
    }
    {
        // Translations after the strings; the last Var wins.
        const Bytes vars = block("VarFileInfo", {}, 0, 1,
                                 {block("Translation", {9, 4, 0xB0, 4}, 4, 0), block("Translation", {7, 4, 0xE4, 4}, 4, 0)});
        VersionInfo v(root(fixed(), {strings, vars}));
        EXPECT_EQ(v.translations(), (std::vector<uint32_t>{0x04E40407}));
        EXPECT_EQ(v.GetValue("productname"), "Fennowick");
    }
}

Bytes with16(Bytes b, std::size_t at, uint16_t v)
{
    // Takes its buffer by value, so each case damages its own copy and good stays intact.
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
}

// Offset of the first child of the root in good_block(): 6 + 32 bytes of key,
// padding to 40, 52 bytes of fixed part.
constexpr std::size_t first_child = 92;

TEST(VersionInfo, DamagedBlocksFailAndEveryLookUpSaysKeyNotFound)
{
    const Bytes good = good_block();
    ASSERT_TRUE(VersionInfo(good).Parse());
    // "StringFileInfo" takes 30 bytes of key; its string table follows at once.
    const std::size_t string_table_key = first_child + 6 + 30 + 6;

    // A null error accepts any non-empty message.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"bad signature", root(fixed(0xFEEF04BE), {}), "Invalid version resource"},
        {"fixed part too short", root(Bytes{0xBD, 0x04, 0xEF, 0xFE}, {}), "Invalid version resource"},
        {"root longer than the buffer", with16(good, 0, static_cast<uint16_t>(good.size() + 4)), nullptr},
        {"root shorter than its header", with16(good, 0, 4), nullptr},
        {"fixed part past the root", with16(good, 2, 0xFFF0), nullptr},
        {"child of length 0", with16(good, first_child, 0), nullptr},
        {"child past its parent", with16(good, first_child, 0xFFFC), nullptr},
        {"string table key not hex", [&] { Bytes b = good; b[string_table_key + 2] = 'x'; return b; }(), nullptr},
        {"key without its zero", Bytes{0x10, 0, 0, 0, 0, 0, 'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0}, nullptr},
        {"truncated header", Bytes{0x20, 0}, nullptr},
    };
    for (const Case& c : cases) {
        VersionInfo v(c.bytes);
        EXPECT_FALSE(v.Parse()) << c.what;
        EXPECT_FALSE(v.parse_error().empty()) << c.what;
        if (c.error) {
            EXPECT_EQ(v.parse_error(), c.error) << c.what;
        }
        // After a failed parse every lookup throws and no translations are reported.
        EXPECT_THROW(v.GetValue("ProductName"), VersionInfoError) << c.what;
        EXPECT_TRUE(v.translations().empty()) << c.what;
    }
}

TEST(VersionInfo, EveryTruncationAndManyMutationsStayInBounds)
{
    const Bytes good = good_block();
    for (std::size_t n = 1; n < good.size(); ++n) {
        // Cut, and cut with the root length saying the cut size, so the walk
        // reaches the cut from inside.
        for (bool relabel : {false, true}) {
            Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            // Relabelling needs n >= 2 so that the 16-bit length field is inside the cut buffer.
            if (relabel && n >= 2)
                b = with16(b, 0, static_cast<uint16_t>(n));
            VersionInfo v(b);
            // The result is ignored. These calls must only return without reading past the buffer.
            v.Parse();
            (void)v.find_value("ProductName");
        }
    }
    // The fixed seed gives the same 3000 mutations on every run.
    std::mt19937 rng(3);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes b = good;
        // Three random bytes per copy, which may land on the same position.
        for (int k = 0; k < 3; ++k)
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
        VersionInfo v(b);
        // A successful parse adds 1 to the count.
        parsed += v.Parse();
        (void)v.find_value("FileVersion");
    }
    // Most single-byte damage lands in text and still parses.
    EXPECT_GT(parsed, 0);
}

} // namespace
} // namespace fw
