// The ZIP family's end rule on archives Python's zipfile wrote: plain,
// with data descriptors (written to a stream that cannot seek), ZIP64, and
// laid out as Office, OpenDocument, EPUB, JAR and APK files; then damage
// made by hand in their bytes.
#include <gtest/gtest.h>

#include <map>

#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"
#include "support/carve_probe.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using carve::CarveState;
using carve::zip_format;

// Writes the twelve fixture archives into the directory given as its argument; the seeded random
// keeps the contents fixed, the core.xml and meta.xml dates are the ones the first test expects,
// and ZIP_FILECOUNT_LIMIT set to 1 pushes big.zip's two members into ZIP64 end records.
const char* const make_archives = R"PY(
import zipfile, sys, os, random
out = sys.argv[1]
random.seed(5)
text = ''.join(random.choice('abcdefgh \n') for _ in range(20000)).encode()
core = b'<?xml version="1.0"?><cp:coreProperties xmlns:cp="x" xmlns:dcterms="y"><dc:title>t</dc:title><dcterms:created xsi:type="dcterms:W3CDTF">2023-04-05T06:07:08Z</dcterms:created></cp:coreProperties>'
meta = b'<?xml version="1.0"?><office:document-meta><office:meta><meta:creation-date>2022-11-12T13:14:15.123</meta:creation-date></office:meta></office:document-meta>'
def make(name, members, **kw):
    with zipfile.ZipFile(os.path.join(out, name), 'w', **kw) as z:
        for m in members:
            n, data = m[0], m[1]
            z.writestr(n, data, compress_type=m[2] if len(m) > 2 else zipfile.ZIP_DEFLATED)
make('plain.zip', [('a.txt', text[:3000], zipfile.ZIP_STORED), ('b.txt', text), ('dir/c.bin', random.randbytes(2000))])
with zipfile.ZipFile(os.path.join(out, 'plain.zip'), 'a') as z: z.comment = b'a comment'
make('doc.docx', [('[Content_Types].xml', b'<Types/>'), ('_rels/.rels', b'<r/>'), ('word/document.xml', text), ('docProps/core.xml', core)])
make('book.xlsx', [('[Content_Types].xml', b'<Types/>'), ('xl/workbook.xml', text)])
make('talk.pptx', [('[Content_Types].xml', b'<Types/>'), ('ppt/presentation.xml', text)])
for ext, mt in [('odt', 'text'), ('ods', 'spreadsheet'), ('odp', 'presentation')]:
    make('x.' + ext, [('mimetype', b'application/vnd.oasis.opendocument.' + mt.encode(), zipfile.ZIP_STORED), ('content.xml', text), ('meta.xml', meta)])
make('b.epub', [('mimetype', b'application/epub+zip', zipfile.ZIP_STORED), ('OEBPS/c.xhtml', text)])
make('lib.jar', [('META-INF/MANIFEST.MF', b'Manifest-Version: 1.0\n'), ('a/B.class', text[:500])])
make('app.apk', [('AndroidManifest.xml', text[:800]), ('classes.dex', text[:900]), ('META-INF/MANIFEST.MF', b'M')])
# Written to a stream that cannot seek: sizes go to data descriptors.
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(os.path.join(out, 'stream.zip'), 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('one.txt', text)
        z.writestr('two.bin', random.randbytes(3000))
        with z.open('three.txt', 'w') as m: m.write(text[:7000])
# ZIP64: 64-bit sizes in the local headers and the ZIP64 end records.
zipfile.ZIP_FILECOUNT_LIMIT = 1
with zipfile.ZipFile(os.path.join(out, 'big.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for n in ('p.txt', 'q.txt'):
        with z.open(n, 'w', force_zip64=True) as m: m.write(text[:5000])
)PY";

// Reads a little-endian 32-bit number from a string; each char goes through uint8_t so bytes from
// 0x80 up are not sign-extended, and the top byte is widened before its 24-bit shift.
uint32_t le32_at(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
// The 16-bit form of le32_at, with the same casts.
uint16_t le16_at(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Where a member's local header and data lie, found by its name.
struct Member {
    // header is the local header's signature, data the first byte after its name and extra field,
    // end one past the compressed data.
    size_t header, data, end;
};
Member member(const std::string& zip, const std::string& name)
{
    // Each local header signature is tried in turn, and the name is compared at offset 30, where a
    // local header's name begins.
    const size_t header = zip.find(std::string("PK\3\4", 4));
    for (size_t at = header; at != std::string::npos; at = zip.find(std::string("PK\3\4", 4), at + 1)) {
        if (zip.compare(at + 30, name.size(), name) != 0)
            continue;
        // Offsets 26 and 28 hold the name and extra lengths and 18 the compressed size, so this
        // suits members whose sizes sit in the local header, as in plain.zip.
        const size_t data = at + 30 + le16_at(zip, at + 26) + le16_at(zip, at + 28);
        return {at, data, data + le32_at(zip, at + 18)};
    }
    // A name not found fails the test and yields a zeroed Member.
    ADD_FAILURE() << name << " not found";
    return {};
}

class ZipFiles : public ::testing::Test {
protected:
    // Runs once for the suite: the script writes into a temporary directory, and each archive is
    // read into memory while that directory is in scope.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(have_program("python3")) << "python3 is needed (Debian package python3)";
        TempDir dir;
        ASSERT_EQ(run("python3 -c " + sh_quote(make_archives) + " " + sh_quote(dir.path().string())), 0);
        for (const char* name : {"plain.zip", "doc.docx", "book.xlsx", "talk.pptx", "x.odt", "x.ods", "x.odp",
                                 "b.epub", "lib.jar", "app.apk", "stream.zip", "big.zip"})
            files()[name] = read_file(dir / name);
    }
    // A function-local static, so the archives outlive setup and are shared by every test in the
    // suite.
    static std::map<std::string, std::string>& files()
    {
        static std::map<std::string, std::string> f;
        return f;
    }
    // at() throws on a name that setup did not load.
    static const std::string& file(const std::string& name) { return files().at(name); }
};

TEST_F(ZipFiles, ArchivesEndAfterTheirEndRecordAndAreNamedByContent)
{
    // The docx date comes from core.xml's created value and the ODF dates from meta.xml's
    // creation-date; the other archives carry none and expect 0.
    double docx_day = 0, odf_day = 0;
    ASSERT_TRUE(encode_date_time(2023, 4, 5, 6, 7, 8, docx_day));
    ASSERT_TRUE(encode_date_time(2022, 11, 12, 13, 14, 15, odf_day));
    struct Case {
        const char* name;
        const char* extension;
        double date;
    } cases[] = {
        {"plain.zip", "zip", 0},       {"doc.docx", "docx", docx_day}, {"book.xlsx", "xlsx", 0},
        {"talk.pptx", "pptx", 0},      {"x.odt", "odt", odf_day},      {"x.ods", "ods", odf_day},
        {"x.odp", "odp", odf_day},     {"b.epub", "epub", 0},          {"lib.jar", "jar", 0},
        {"app.apk", "apk", 0},         {"stream.zip", "zip", 0},       {"big.zip", "zip", 0},
    };
    // The members' DOS times are no creation date.
    ASSERT_NE(file("stream.zip").find(std::string("PK\x07\x08", 4)), std::string::npos);
    // big.zip must hold a ZIP64 end record, so its case takes the 64-bit route.
    ASSERT_NE(file("big.zip").find(std::string("PK\x06\x06", 4)), std::string::npos);
    for (const auto& c : cases)
        for (const std::string& after : {pattern_bytes(3000, 7), file("lib.jar"), std::string(4096, '\0')}) {
            SCOPED_TRACE(c.name);
            const std::string& zip = file(c.name);
            const Probe p = probe(zip_format, zip + after);
            ASSERT_TRUE(p.begins);
            ASSERT_TRUE(p.result);
            EXPECT_STREQ(state_name(p.result->state), "whole");
            EXPECT_EQ(p.result->length, zip.size());
            EXPECT_EQ(p.result->extension, c.extension);
            EXPECT_NEAR(p.result->date, c.date, 1e-6);
        }
}

TEST_F(ZipFiles, DamageIsFoundWhereItIs)
{
    const std::string& zip = file("plain.zip");
    const Member stored = member(zip, "a.txt"), deflated = member(zip, "b.txt"), third = member(zip, "dir/c.bin");
    // The first and second central directory entries, and the last end record signature in the
    // file.
    const size_t directory = zip.find(std::string("PK\1\2", 4));
    const size_t second_entry = zip.find(std::string("PK\1\2", 4), directory + 1);
    const size_t end_record = zip.rfind(std::string("PK\5\6", 4));
    // Copies of the archive with bytes overwritten in place or one byte XORed with 0x55; the
    // length never changes.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string z = zip;
        z.replace(at, bytes.size(), bytes);
        return z;
    };
    auto flipped = [&](size_t at) {
        std::string z = zip;
        z[at] = static_cast<char>(z[at] ^ 0x55);
        return z;
    };
    struct Case {
        const char* what;
        std::string bytes;
        CarveState state;
        uint64_t length, bad_from, bad_to;  // the bad offset lies in [bad_from, bad_to]
    } cases[] = {
        {"a stored byte flipped", flipped(stored.data + 1000), CarveState::damaged, zip.size(), stored.data,
         stored.data},
        {"a deflated byte flipped", flipped(deflated.data + (deflated.end - deflated.data) / 2), CarveState::damaged,
         zip.size(), deflated.data, deflated.end},
        {"a directory entry pointing elsewhere", with(second_entry + 42, std::string("\x01\0\0\0", 4)),
         CarveState::damaged, zip.size(), second_entry, second_entry},
        {"an entry count that does not match", with(end_record + 10, std::string("\x07\0", 2)), CarveState::damaged,
         zip.size(), end_record, end_record},
        {"a local header overwritten", with(third.header, std::string(30, 'x')), CarveState::cut, third.header,
         third.header, third.header},
        {"no end record", zip.substr(0, end_record) + pattern_bytes(100, 1), CarveState::cut, end_record, end_record,
         end_record},
        {"a directory entry's comment past the end", with(second_entry + 32, "\xff\xff"), CarveState::cut,
         second_entry, second_entry, second_entry},
        {"cut in the directory", zip.substr(0, second_entry + 20), CarveState::cut, second_entry, second_entry,
         second_entry},
    };
    // Offsets used above: +42 in a directory entry is its local header offset, moved to 1; +10 in
    // the end record is the total entry count, set to 7 against three members; +32 in a directory
    // entry is its comment length, set to 65535. Damaged cases keep the full length; cut ones end
    // at the first unusable record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Probe p = probe(zip_format, c.bytes);
        ASSERT_TRUE(p.begins);
        ASSERT_TRUE(p.result);
        EXPECT_STREQ(state_name(p.result->state), state_name(c.state));
        EXPECT_EQ(p.result->length, c.length);
        EXPECT_GE(p.result->bad_offset, c.bad_from);
        EXPECT_LE(p.result->bad_offset, c.bad_to);
    }
}

TEST_F(ZipFiles, AStreamedArchiveCutInsideAnEntryIsCut)
{
    const std::string& zip = file("stream.zip");
    // Searching from 4 passes the first local header and finds the second.
    const size_t second = zip.find(std::string("PK\3\4", 4), 4);
    // The first member's data, without its descriptor.
    const Probe p = probe(zip_format, zip.substr(0, second - 30));
    ASSERT_TRUE(p.result);
    // Without its descriptor the first member has no known size, so the carve cannot end as whole.
    EXPECT_EQ(p.result->state, CarveState::cut);
}

// Writes the low n bytes of v least significant first, as ZIP stores its numbers.
std::string le(uint64_t v, int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

TEST(ZipBuilt, AnEncryptedEntryWithADataDescriptorIsWalked)
{
    // Encrypted data is no deflate stream whatever its method says; its
    // sizes come in a descriptor after it.
    const std::string name = "secret.txt";
    const std::string data = pattern_bytes(700, 12);
    // Local header: version 20, flags 0x0009 setting the encrypted and data-descriptor bits,
    // method 8, zero time, date, CRC and sizes, then the name and 700 bytes that are no deflate
    // stream.
    std::string zip = "PK\3\4" + le(20, 2) + le(0x0009, 2) + le(8, 2) + le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4) +
                      le(name.size(), 2) + le(0, 2) + name + data;
    // The descriptor gives a CRC, 700 as the stored size and 1000 as the original size.
    zip += "PK\x07\x08" + le(0x12345678, 4) + le(data.size(), 4) + le(1000, 4);
    const size_t directory = zip.size();
    // The one directory entry repeats the flags, method, CRC and sizes and points at the local
    // header at offset 0.
    zip += "PK\1\2" + le(20, 2) + le(20, 2) + le(0x0009, 2) + le(8, 2) + le(0, 4) + le(0x12345678, 4) +
           le(data.size(), 4) + le(1000, 4) + le(name.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) +
           le(0, 4) + le(0, 4) + name;
    const size_t directory_size = zip.size() - directory;
    // End record: one entry on this disk and in all, then the directory's size and start.
    zip += "PK\5\6" + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(directory_size, 4) + le(directory, 4) + le(0, 2);
    // 100 trailing bytes must stay outside the result.
    const Probe p = probe(zip_format, zip + pattern_bytes(100, 1));
    ASSERT_TRUE(p.begins);
    ASSERT_TRUE(p.result);
    EXPECT_STREQ(state_name(p.result->state), "whole");
    EXPECT_EQ(p.result->length, zip.size());
}

TEST(ZipSignature, OtherDataDoesNotPass)
{
    // A 30-byte local header: version 20, no flags, method 8, zero CRC and sizes, name length 5.
    std::string header("PK\3\4\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x05\0\0\0", 30);
    EXPECT_TRUE(zip_format.begins(as_bytes(header + "a.txt")));
    EXPECT_FALSE(zip_format.begins(as_bytes(header + "a\x01txt")));  // a control character in the name
    std::string bad_method = header;
    // Byte 8 is the low byte of the method; 0x33 must make the signature fail.
    bad_method[8] = 0x33;
    EXPECT_FALSE(zip_format.begins(as_bytes(bad_method + "a.txt")));
    // Noise, zeros and a run of 'P' must never carve as whole.
    for (const std::string& junk : {pattern_bytes(4096, 5), std::string(4096, '\0'), std::string(600, 'P')})
        EXPECT_FALSE(passes_whole(zip_format, junk));
}

TEST(ZipSignature, FalseHeadersDoNotReadFar)
{
    // A header whose sizes come after its data, with data that is no
    // deflate stream, and one claiming 4 GiB of stored data.
    std::string streamed("PK\3\4\x14\0\x08\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x05\0\0\0", 30);
    // Method 0 with both sizes 0xFFFFFFFF claims 4 GiB of stored data after the name.
    std::string big("PK\3\4\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x05\0\0\0", 30);
    // The streamed header's 0x08 flag defers its sizes to a descriptor, and its 1000 0xFF bytes
    // are not a deflate stream.
    for (const std::string& start : {streamed + "a.txt" + std::string(1000, '\xFF'), big + "a.txt"}) {
        // The source claims 64 GiB, so only the carver's own limits bound what it reads.
        CountingBytes bytes(start, uint64_t{64} << 30);
        const auto r = zip_format.carve(bytes);
        if (r) {
            EXPECT_NE(r->state, CarveState::whole);
        }
        // Reads must stay under 1 MiB.
        EXPECT_LT(bytes.bytes_read(), 1u << 20);
    }
}

} // namespace
} // namespace fw::test
