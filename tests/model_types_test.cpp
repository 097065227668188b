// File-type groups: the extension map, the classification pass and the Types
// tree's captions and order.
#include <gtest/gtest.h>

#include <ostream>

#include <set>

#include "model/app_state.h"
#include "model/file_types.h"

namespace fw {
namespace {

FoundFile named(std::string name)
{
    FoundFile f;
    f.name = std::move(name);
    f.path = "C:\\";
    return f;
}

TEST(FileTypesTable, RowsAndExtensionsAreTheFixedOnes)
{
    FileTypeTable t;
    t[3].file_count = 9;
    init_file_types(t);
    for (std::size_t r = 0; r < file_type_count; ++r) {
        EXPECT_EQ(t[r].type_id, r);
        EXPECT_EQ(t[r].file_count, 0) << r;
    }
    EXPECT_EQ(t[1].type_name, "AutoCAD Drawing");
    EXPECT_EQ(t[2].type_name, "AutoCAD DXF");
    EXPECT_EQ(t[17].type_name, "3d Studio Max");
    EXPECT_EQ(t[44].type_name, "WordPerfect 6 and 7");
    EXPECT_EQ(t[45].type_name, "WordPerfect Documents and Graphics v8");
    EXPECT_EQ(t[53].type_name, "ASF,WMA,WMV Multimedia");
    EXPECT_EQ(t[61].type_name, "WAVE Multimedia");
    EXPECT_EQ(t[65].type_name, "Other Files");
    EXPECT_EQ(t[66].type_name, "Adobe Photoshop");
    EXPECT_EQ(t[67].type_name, "Application");

    // Each extension once, upper case with its dot, at most 7 characters, and
    // never leading to the placeholder row or to "Other Files".
    std::set<std::string> seen;
    std::set<uint16_t> groups;
    for (const ExtensionRule& e : type_extensions()) {
        EXPECT_TRUE(seen.insert(e.ext).second) << e.ext;
        EXPECT_EQ(e.ext[0], '.');
        EXPECT_LE(e.ext.size(), 7u);
        for (char c : e.ext)
            EXPECT_FALSE(c >= 'a' && c <= 'z') << e.ext;
        EXPECT_NE(e.type_id, 0);
        EXPECT_NE(e.type_id, other_files_type);
        EXPECT_LT(e.type_id, file_type_count);
        groups.insert(e.type_id);
    }
    // Every group but the placeholder and "Other Files" has an extension.
    EXPECT_EQ(groups.size(), 66u);
    EXPECT_EQ(type_extensions().size(), 114u);
}

struct ExtCase {
    const char* name;
    const char* ext;
    uint16_t group;
};

// Test names show the case, not its bytes.
void PrintTo(const ExtCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtensionMapping : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtensionMapping, NameGivesGroup)
{
    const ExtCase& c = GetParam();
    EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
    EXPECT_EQ(type_group_of(c.name), c.group) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionMapping,
    ::testing::Values(
        ExtCase{"photo.JPG", ".JPG", 9}, ExtCase{"photo.jpeg", ".JPEG", 9}, ExtCase{"report.Doc", ".DOC", 30},
        ExtCase{"README", "", 65}, ExtCase{"name.", ".", 65}, ExtCase{"data.xyz", ".XYZ", 65},
        ExtCase{"archive.tar.gz", ".GZ", 48}, ExtCase{"page.shtml", ".SHTML", 20},
        ExtCase{"index.phtml", ".PHTML", 20}, ExtCase{"sheet.wks", ".WKS", 21}, ExtCase{"mail.mbx", ".MBX", 62},
        ExtCase{"link.url", ".URL", 63},
        // Cut to 7 characters: .MPEGLO is not .MPEG.
        ExtCase{"x.mpeglong", ".MPEGLO", 65},
        // Exactly 7 characters, and the shortest extensions.
        ExtCase{"page.SHTML", ".SHTML", 20}, ExtCase{"song.mp", ".MP", 57}, ExtCase{"a.gz", ".GZ", 48},
        ExtCase{"x.$$$", ".$$$", 43}, ExtCase{"book.123", ".123", 21}, ExtCase{"pm.p65", ".P65", 18},
        // A prefix or an extension of a known one is no match.
        ExtCase{"a.m", ".M", 65}, ExtCase{"a.mp33", ".MP33", 65}, ExtCase{"a.do", ".DO", 65},
        // The part after the last dot counts, also inside a folder-like name.
        ExtCase{".bashrc", ".BASHRC", 65}, ExtCase{"v1.2.exe", ".EXE", 67}, ExtCase{"x.Com", ".COM", 67},
        // Only a..z change case: a dotless i or a long s is no ASCII letter.
        ExtCase{"\xC3\xA9t\xC3\xA9.txt", ".TXT", 42}, ExtCase{"a.t\xC4\xB1t", ".T\xC4\xB1T", 65},
        // Cut by characters, not bytes: seven characters of which one takes two bytes.
        ExtCase{"a.\xC3\xA9" "abcdefg", ".\xC3\xA9" "ABCDE", 65},
        ExtCase{"", "", 65}));

TEST(ClassifyFoundFiles, SetsGroupsAndRecountsFromZero)
{
    AppState app;
    for (const char* n : {"a.txt", "b.TXT", "c.doc", "README", "d.tar.gz", "e.jpeg", "f.jpg"})
        append_found_file(app.found, named(n));
    FileTypeTable types;
    init_file_types(types);
    types[42].file_count = 100;   // counts of an earlier scan must not survive
    app.found.files[0].type_group = 7;

    classify_found_files(app, types);

    const uint16_t want[] = {42, 42, 30, 65, 48, 9, 9};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(app.found.files[i].type_group, want[i]) << i;
    EXPECT_EQ(types[42].file_count, 2);
    EXPECT_EQ(types[30].file_count, 1);
    EXPECT_EQ(types[65].file_count, 1);
    EXPECT_EQ(types[48].file_count, 1);
    EXPECT_EQ(types[9].file_count, 2);
    int total = 0;
    for (const FileType& r : types)
        total += r.file_count;
    EXPECT_EQ(total, 7);
}

TEST(ClassifyFoundFiles, StaleCountBeyondTheBlockIsBounded)
{
    AppState app;
    append_found_file(app.found, named("a.txt"));
    app.found.found_count = 5;   // more than the block holds
    FileTypeTable types;
    classify_found_files(app, types);
    EXPECT_EQ(types[42].file_count, 1);
}

TEST(TypesTree, OnlyTextFilesGiveOneCaption)
{
    AppState app;
    for (int i = 0; i < 3; ++i)
        append_found_file(app.found, named("n" + std::to_string(i) + ".txt"));
    FileTypeTable types;
    classify_found_files(app, types);
    const std::vector<TypeNode> nodes = types_tree_groups(types);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].caption, "Text Documents (3)");
    EXPECT_EQ(nodes[0].type_id, 42);
    EXPECT_EQ(nodes[0].picture, 43);
}

TEST(TypesTree, CaptionsSortAsTextNotByRow)
{
    AppState app;
    for (const char* n : {"a.doc", "b.psd", "c.max", "d.xls", "e.pdf", "f.png", "g.psp", "h.asf", "i.aif", "j.zzz"})
        append_found_file(app.found, named(n));
    FileTypeTable types;
    classify_found_files(app, types);
    std::vector<std::string> captions;
    for (const TypeNode& n : types_tree_groups(types))
        captions.push_back(n.caption);
    // Letters compare without regard to case: "PaintShop" < "PDF" < "PNG",
    // which byte order would put the other way round.
    const std::vector<std::string> want = {
        "3d Studio Max (1)",  "Adobe Photoshop (1)", "ASF,WMA,WMV Multimedia (1)", "Audio Interchange (1)",
        "MS Excel WorkSheet (1)", "MS Word Documents (1)", "Other Files (1)",          "PaintShop Pro (1)",
        "PDF Document (1)",   "PNG Graphics (1)",
    };
    EXPECT_EQ(captions, want);
}

TEST(TypesTree, CallerComparisonDecidesTheOrder)
{
    FileTypeTable types;
    init_file_types(types);
    types[30].file_count = 1;
    types[17].file_count = 2;
    auto by_length = [](std::string_view a, std::string_view b) { return a.size() < b.size(); };
    const auto nodes = types_tree_groups(types, by_length);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].caption, "3d Studio Max (2)");
    EXPECT_EQ(nodes[1].caption, "MS Word Documents (1)");
}

TEST(TypesTree, WipingTheLastFileOfAGroupRemovesItsNode)
{
    AppState app;
    append_found_file(app.found, named("a.txt"));
    append_found_file(app.found, named("b.doc"));
    append_found_file(app.found, named("c.doc"));
    FileTypeTable types;
    classify_found_files(app, types);

    for (FoundFile* f : {&app.found.files[0], &app.found.files[1]}) {
        uncount_wiped_file(types, *f);
        remove_found_file(app.found, *f);
    }
    const auto nodes = types_tree_groups(types);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].caption, "MS Word Documents (1)");

    // A count never goes below zero, and a group id off the table is ignored.
    uncount_wiped_file(types, app.found.files[0]);
    FoundFile stray = named("x");
    stray.type_group = 500;
    uncount_wiped_file(types, stray);
    EXPECT_EQ(types[42].file_count, 0);
}

} // namespace
} // namespace fw
