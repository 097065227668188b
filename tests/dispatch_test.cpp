// The shared records, the dispatch, target paths and the text helpers.
#include <gtest/gtest.h>

#include "model/app_state.h"
#include "operations/file_operations.h"
#include "support/engine_state.h"
#include "support/test_host.h"
#include "support/tools.h"

using namespace fw;
using fw::test::EngineState;
using fw::test::TestHost;

// Checks the block rule of append_found_file. The first append reserves 5000 slots at once. The
// 5001st append grows capacity to 10000 and leaves the first 5000 records at their old address.
// Each stored copy has checked reset. A removal blanks a record in its slot, and clearing frees
// all storage.
TEST(FoundFiles, GrowInStepsOf5000AndKeepTheirContents)
{
    AppState app;
    // A fresh AppState reserves nothing, so the first append is what reserves the first block.
    EXPECT_EQ(app.found.files.capacity(), 0u);
    for (int i = 0; i < 5000; ++i) {
        FoundFile f;
        f.record_no = static_cast<uint32_t>(i);
        f.name = "f" + std::to_string(i);
        f.checked = 1; // an engine never appends a checked record
        append_found_file(app.found, f);
        if (i == 0) {
            // Capacity is already 5000 after one append: the whole block is reserved up front
            // rather than grown step by step.
            EXPECT_EQ(app.found.files.capacity(), 5000u);
        }
    }
    // Exactly 5000 records fill the first block without growing it.
    EXPECT_EQ(app.found.files.capacity(), 5000u);
    // Growing adds a block: records already listed stay where they are.
    const FoundFile* first = &app.found.files[0];
    FoundFile last;
    last.name = "last";
    append_found_file(app.found, last);
    // The address of files[0] taken before growing must still be valid after the 5001st append.
    EXPECT_EQ(&app.found.files[0], first);
    EXPECT_EQ(first->name, "f0");
    EXPECT_EQ(app.found.files[5000].name, "last");
    // 5001 records are one full block of 5000 plus a second block, giving 10000.
    EXPECT_EQ(app.found.files.capacity(), 10000u);
    EXPECT_EQ(app.found.found_count, 5001);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(app.found.files[i].record_no, static_cast<uint32_t>(i));
    // The source record had checked set to 1, but the stored copy holds 0.
    EXPECT_EQ(app.found.files[0].checked, 0);

    // Removal keeps the slot, so later indexes stay valid. The name is emptied, removed_count
    // grows, and the live count is 5001 - 1 = 5000.
    remove_found_file(app.found, app.found.files[3]);
    EXPECT_TRUE(app.found.files[3].name.empty());
    EXPECT_EQ(app.found.found_count - app.found.removed_count, 5000);

    // Clearing resets both counters and releases the capacity, so the next append reserves a fresh
    // block.
    clear_found_files(app.found);
    EXPECT_EQ(app.found.found_count, 0);
    EXPECT_EQ(app.found.removed_count, 0);
    EXPECT_EQ(app.found.files.capacity(), 0u);
}

// Names and paths are cut to 255 characters, not bytes. 300 ASCII letters keep 255 bytes, while
// 300 two-byte letters keep 255 characters, which is 510 bytes.
TEST(FoundFiles, NamesAreCutAt255CharactersNeverInsideOne)
{
    AppState app;
    FoundFile f;
    std::string ascii(300, 'a');
    std::string cyr;
    for (int i = 0; i < 300; ++i)
        cyr += "\xD0\x96"; // Ж, two bytes
    f.name = ascii;
    f.path = cyr;
    const FoundFile& r = append_found_file(app.found, f);
    EXPECT_EQ(r.name.size(), 255u);
    EXPECT_EQ(r.path.size(), 510u);
    // cut_chars counts whole UTF-8 characters. With a limit of 3, the three-byte character stays
    // whole (5 bytes in all) and "cd" is dropped.
    EXPECT_EQ(cut_chars("ab\xE2\x82\xAC" "cd", 3), "ab\xE2\x82\xAC");
}

// add_folder never replaces an entry whose key is already cached. Each drive keeps its own folder
// list, and each entry copies the letter and file-system name of its drive.
TEST(FolderCache, FirstAddedEntryWinsAndCachesArePerDrive)
{
    FoundSet app;
    app.drives.resize(2);
    app.drives[0].letter = 'c';
    app.drives[0].fs_name = "NTFS";
    app.drives[1].letter = 'd';
    add_folder(app.drives[0], 40, "first", 5, false);
    // This second add for key 40 has a different name, parent and flag. The lookup below still
    // returns "first" with parent 5.
    add_folder(app.drives[0], 40, "second", 7, true);
    for (int i = 0; i < 1500; ++i)
        add_folder(app.drives[0], 100 + i, "n" + std::to_string(i), 5, false);
    // 1502 entries are held in a capacity of 2000.
    EXPECT_EQ(app.drives[0].folders.capacity(), 2000u);
    FolderLookup l = find_folder(app.drives[0], 40);
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.name, "first");
    EXPECT_EQ(l.parent_key, 5);
    EXPECT_EQ(app.drives[0].folders[0].fs_name, "NTFS");
    EXPECT_EQ(app.drives[0].folders[0].drive_letter, 'c');
    // The loop stores key 100 + i under name "n" + i, so key 1599 gives "n1499".
    EXPECT_EQ(find_folder(app.drives[0], 1599).name, "n1499");
    // Key 99 falls between the stored keys 40 and 100 but was never added.
    EXPECT_FALSE(find_folder(app.drives[0], 99).found);
    // Drive d has its own empty cache, so key 40 added on drive c is not found there.
    EXPECT_FALSE(find_folder(app.drives[1], 40).found);
}

// Names are matched exactly: lower-case forms, suffixed forms and unknown names all make
// scan_drive return 0 without running an engine.
TEST(Dispatch, RoutesOnlyTheKnownFileSystemNames)
{
    TestHost host;
    EngineState app;
    app.found.drives.resize(1);
    for (std::string name : {"", "exfat", "fat32", "NTFS5", "ext4"}) {
        app.found.drives[0].fs_name = name;
        EXPECT_EQ(scan_drive(app, host), 0) << name;
    }
    FoundFile f;
    f.fs_name = "ext4";
    f.name = "a.txt";
    UndeleteResult r;
    // Both calls return 1 even for an unrouted file system; the outcome they write, not the return
    // value, reports not_handled.
    EXPECT_EQ(undelete_file(app, host, f, false, "/tmp", &r), 1);
    EXPECT_EQ(r.outcome, FileOutcome::not_handled);
    // w starts as ok, so the check proves that wipe_file wrote the outcome itself.
    FileOutcome w = FileOutcome::ok;
    EXPECT_EQ(wipe_file(app, host, f, &w), 1);
    EXPECT_EQ(w, FileOutcome::not_handled);
    // With one drive in the table, index 5 is out of range and scan_drive returns 0 instead of
    // reading past it.
    app.run.current_drive = 5; // a stale index is not scanned
    EXPECT_EQ(scan_drive(app, host), 0);
}

// Sizes under 1024 are shown in bytes. From 1024 they are whole Kb of 1024 bytes, rounded:
// 1600/1024 = 1.56 gives 2, and 999999/1024 = 976.6 gives 977. From 1000000 they are decimal Mb
// with two places: 123456789 gives 123.46.
TEST(SizeText, StepsAndRounding)
{
    struct Case {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0 b"},          {1023, "1023 b"},       {1024, "1 Kb"},       {1600, "2 Kb"},
        {999999, "977 Kb"},  {1000000, "1.00 Mb"},   {1500000, "1.50 Mb"}, {123456789, "123.46 Mb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_text(c.size, '.'), c.text) << c.size;
    // The second argument is the decimal separator.
    EXPECT_EQ(size_text(1500000, ','), "1,50 Mb");
}

// Output is UTF-8. A valid surrogate pair becomes one four-byte character. Each unpaired surrogate
// and 0xFFFF becomes '?', and an embedded NUL ends the text.
TEST(WideToAnsi, EveryCharacterMapsAndBrokenOnesBecomeQuestionMarks)
{
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"report.txt", "report.txt"},
        {u"Отчёт", "Отчёт"},
        {u"日本語.doc", "日本語.doc"},
        {u"\xD83D\xDE00.png", "\xF0\x9F\x98\x80.png"},           // a pair: one character
        {std::u16string{u'a', 0xD800, u'b'}, "a?b"},              // a lone high surrogate
        {std::u16string{0xDC00, u'x'}, "?x"},                     // a lone low surrogate
        {std::u16string{u'z', 0xD83D}, "z?"},                     // a pair cut short
        {std::u16string{u'n', 0xFFFF}, "n?"},
        {std::u16string{u'a', 0, u'b'}, "a"},                     // a NUL ends the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(wide_to_ansi(c.in), c.out);
}

// Volume folders are split on backslashes, after the drive prefix, into subfolders only when keep
// is true. "." becomes "_", ".." becomes "__", and a slash or NUL inside a part becomes "_". Empty
// parts are dropped, an empty name becomes "_", and "..." stays as it is.
TEST(Targets, FoldersAndNamesFromTheVolumeNeverLeaveTheTargetFolder)
{
    struct Case {
        const char* path;
        std::string name;
        bool keep;
        const char* want;   // relative to the target folder
    } cases[] = {
        {"C:\\Docs\\Old\\", "a.txt", true, "Docs/Old/a.txt"},
        {"C:\\Docs\\Old\\", "a.txt", false, "a.txt"},
        {"C:\\", "a.txt", true, "a.txt"},
        {"C:\\..\\..\\etc\\", "passwd", true, "__/__/etc/passwd"},
        {"C:\\.\\x\\", "..", true, "_/x/__"},
        {"C:\\a/b\\", "c/d", true, "a_b/c_d"},
        {"C:\\a\\\\b\\", ".", true, "a/b/_"},
        {"C:\\", "...", true, "..."},
        {"C:\\", "", false, "_"},
        {"C:\\", std::string("x\0y", 3), false, "x_y"},
    };
    const std::filesystem::path target = "/out/here";
    for (const auto& c : cases) {
        FoundFile f;
        f.path = c.path;
        f.name = c.name;
        std::filesystem::path p = compose_target(target, f, c.keep);
        EXPECT_EQ(p.lexically_relative(target).string(), c.want) << c.path << " " << c.name;
        // After lexical normalization the path must still begin with the target folder, so no part
        // can climb above it.
        EXPECT_EQ(p.lexically_normal().string().rfind("/out/here/", 0), 0u);
        // A final slash on the target must give the same path.
        EXPECT_EQ(compose_target("/out/here/", f, c.keep), p) << "a target folder given with a final slash";
    }
}

// 255 three-byte characters make 765 bytes. The leaf is cut to at most 255 bytes, at a character
// boundary, so its length stays a multiple of 3.
TEST(Targets, LongNamesFitTheFileSystemAndStayWholeCharacters)
{
    FoundFile f;
    f.path = "C:\\";
    for (int i = 0; i < 255; ++i)
        f.name += "\xE6\x97\xA5"; // 日: 765 bytes in all
    std::filesystem::path p = compose_target("/t", f, false);
    std::string leaf = p.filename().string();
    EXPECT_LE(leaf.size(), 255u);
    EXPECT_EQ(leaf.size() % 3, 0u) << "cut inside a character";
}

// With keep set, undelete_file builds the sanitized folder chain before any engine is chosen. For
// fs_name "none" no engine runs.
TEST(Targets, UndeleteCreatesTheFoldersBeforeCallingTheEngineAndLeavesNoEmptyFile)
{
    fw::test::TempDir dir;
    TestHost host;
    EngineState app;
    FoundFile f;
    f.fs_name = "none";
    f.path = "C:\\Docs\\..\\Old\\";
    f.name = "a.txt";
    UndeleteResult r;
    undelete_file(app, host, f, true, dir.path(), &r);
    // The folders exist although no engine ran, which shows they are made first.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Docs" / "__" / "Old"));
    // No engine handles this file system: nothing was written, so nothing is kept.
    EXPECT_EQ(r.outcome, FileOutcome::not_handled);
    // The target is cleared and no file is left when nothing was written.
    EXPECT_TRUE(r.target.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "Docs" / "__" / "Old" / "a.txt"));
}
