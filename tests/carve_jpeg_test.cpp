// The JPEG end rule: real files made by ImageMagick and jpegtran (baseline,
// progressive, restart intervals, grey, 4:2:2, arithmetic coding, EXIF with a
// thumbnail) carved out of what follows them, and damage made byte by byte.
#include <gtest/gtest.h>

#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"
#include "support/carve_support.h"

using namespace fw;
using namespace fw::test;
using carve::CarveState;

namespace {

const carve::CarveFormat& jpeg = carve::jpeg_format;

const char* const real_files[] = {
    "baseline.jpg",          "progressive.jpg",          "restart.jpg",    "gray.jpg",
    "progressive_422_restart.jpg", "progressive_jpegtran.jpg", "exif.jpg", "arithmetic.jpg",
};

// Offsets of the restart markers in a file's entropy-coded data.
std::vector<size_t> restart_markers(const Bytes& b)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7)
            at.push_back(i);
    return at;
}

// The offset of the first byte of the first scan's entropy-coded data.
size_t scan_data(const Bytes& b)
{
    for (size_t i = 2; i + 4 < b.size();) {
        const size_t len = size_t{b[i + 2]} << 8 | b[i + 3];
        if (b[i + 1] == 0xDA)
            return i + 2 + len;
        i += 2 + len;
    }
    ADD_FAILURE() << "no scan";
    return 0;
}

// The longest run of entropy-coded data (between a scan's header and the
// next marker other than RSTn), as [begin, end).
std::pair<size_t, size_t> longest_scan(const Bytes& b)
{
    std::pair<size_t, size_t> best{0, 0};
    for (size_t i = 2; i + 4 < b.size();) {
        const size_t len = size_t{b[i + 2]} << 8 | b[i + 3];
        i += 2 + len;
        if (b[i - len - 1] != 0xDA)
            continue;
        size_t j = i;
        while (j + 1 < b.size() && !(b[j] == 0xFF && b[j + 1] != 0 && (b[j + 1] < 0xD0 || b[j + 1] > 0xD7)))
            ++j;
        if (j - i > best.second - best.first)
            best = {i, j};
        i = j;
        if (b[i + 1] == 0xD9)
            break;
    }
    return best;
}

} // namespace

TEST(CarveJpeg, RealFilesEndAtTheirEoiWhateverFollows)
{
    const Bytes other = carve_fixture("baseline.jpg");
    for (const char* name : real_files) {
        SCOPED_TRACE(name);
        const Bytes file = carve_fixture(name);
        const Bytes followers[] = {random_bytes(20000, 7), other, Bytes(9000, 0), {}};
        for (const Bytes& after : followers) {
            const auto r = carve_with(jpeg, concat(file, after));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->length, file.size());
            EXPECT_EQ(r->state, CarveState::whole);
            EXPECT_EQ(r->extension, "jpg");
        }
    }
}

TEST(CarveJpeg, ExifThumbnailDoesNotEndTheFileAndTheDateIsRead)
{
    for (const char* name : {"exif.jpg", "progressive_jpegtran.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = carve_fixture(name);
        // The thumbnail's own EOI lies inside APP1, well before the end.
        size_t first_eoi = 0;
        while (!(file[first_eoi] == 0xFF && file[first_eoi + 1] == 0xD9))
            ++first_eoi;
        ASSERT_LT(first_eoi + 1000, file.size());
        const auto r = carve_with(jpeg, concat(file, random_bytes(4096, 3)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->length, file.size());
        double want = 0;
        ASSERT_TRUE(encode_date_time(2021, 7, 14, 9, 30, 15, want));
        EXPECT_DOUBLE_EQ(r->date, want);
    }
    const auto plain = carve_with(jpeg, carve_fixture("baseline.jpg"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->date, 0);
}

TEST(CarveJpeg, DateTimeIsTheFallbackAndBadDatesGiveNone)
{
    // A hand-made APP1 in front of a real file's segments: EXIF IFD0 with
    // only DateTime (0x0132), big-endian.
    const Bytes real = carve_fixture("gray.jpg");
    auto with_app1 = [&](const std::string& date) {
        Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x32, 0, 2, 0, 0, 0, 20, 0, 0, 0, 26, 0, 0, 0, 0};
        tiff.insert(tiff.end(), date.begin(), date.end());
        tiff.push_back(0);
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        const size_t len = app1.size() + 2;
        Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
        out.insert(out.end(), app1.begin(), app1.end());
        out.insert(out.end(), real.begin() + 2, real.end());
        return out;
    };
    double want = 0;
    ASSERT_TRUE(encode_date_time(2003, 2, 28, 23, 59, 58, want));
    const struct {
        const char* text;
        double date;
    } cases[] = {{"2003:02:28 23:59:58", want}, {"0000:00:00 00:00:00", 0}, {"2003:02:30 10:00:00", 0}, {"    :  :     :  :  ", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes file = with_app1(c.text);
        const auto r = carve_with(jpeg, file);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::whole);
        EXPECT_EQ(r->length, file.size());
        EXPECT_DOUBLE_EQ(r->date, c.date);
    }
}

TEST(CarveJpeg, EmptySegmentsAreSegments)
{
    // An APP1 and a COM of no bytes (length 2) after SOI.
    const Bytes real = carve_fixture("baseline.jpg");
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE1, 0, 2, 0xFF, 0xFE, 0, 2};
    file.insert(file.end(), real.begin() + 2, real.end());
    const auto r = carve_with(jpeg, concat(file, random_bytes(100, 1)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::whole);
    EXPECT_EQ(r->length, file.size());
}

TEST(CarveJpeg, HuffmanTablesWithTooManyCodesAreRejected)
{
    // After APP0, a DHT with three codes of one bit (and one with a code of
    // all ones): the file is cut at that table.
    const Bytes real = carve_fixture("baseline.jpg");
    const size_t app0_end = 4 + (size_t{real[4]} << 8 | real[5]);
    for (int ones : {3, 2}) {
        SCOPED_TRACE(ones);
        Bytes dht = {0xFF, 0xC4, 0, static_cast<uint8_t>(2 + 17 + ones), 0x00, static_cast<uint8_t>(ones)};
        dht.resize(dht.size() + 15, 0);
        for (int i = 0; i < ones; ++i)
            dht.push_back(static_cast<uint8_t>(i));
        Bytes file(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(app0_end));
        file.insert(file.end(), dht.begin(), dht.end());
        file.insert(file.end(), real.begin() + static_cast<std::ptrdiff_t>(app0_end), real.end());
        const auto r = carve_with(jpeg, file);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::cut);
        EXPECT_EQ(r->bad_offset, app0_end);
    }
}

TEST(CarveJpeg, FillBytesBeforeAMarker)
{
    // A few 0xFF fill bytes before a marker are allowed; thousands are not
    // a marker at all, and the file is cut where they begin.
    const Bytes real = carve_fixture("baseline.jpg");
    const size_t app0_end = 4 + (size_t{real[4]} << 8 | real[5]);
    for (size_t fill : {size_t{3}, size_t{5000}}) {
        SCOPED_TRACE(fill);
        Bytes file(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(app0_end));
        file.insert(file.end(), fill, 0xFF);
        file.insert(file.end(), real.begin() + static_cast<std::ptrdiff_t>(app0_end + 1), real.end());
        const auto r = carve_with(jpeg, concat(file, random_bytes(70000, 3)));
        ASSERT_TRUE(r);
        if (fill < 100) {
            EXPECT_EQ(r->state, CarveState::whole);
            EXPECT_EQ(r->length, file.size());
        } else {
            EXPECT_EQ(r->state, CarveState::cut);
            EXPECT_EQ(r->bad_offset, app0_end);
        }
    }
}

TEST(CarveJpeg, CutFilesAreCutWhereTheirDataStops)
{
    for (const char* name : real_files) {
        SCOPED_TRACE(name);
        const Bytes file = carve_fixture(name);
        const size_t data = scan_data(file);
        for (size_t at : {data + 40, data + (file.size() - data) / 2, file.size() - 3}) {
            SCOPED_TRACE(at);
            const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
            // Nothing after: the data runs to the limit (or to a last 0xFF
            // that can only be half of something).
            const auto r = carve_with(jpeg, part);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->state, CarveState::cut);
            EXPECT_GE(r->bad_offset + 1, at);
            EXPECT_LE(r->bad_offset, at);
            EXPECT_EQ(r->length, r->bad_offset);
            // Zeros after (a cleared cluster) decode as plausible data for a
            // while; the file is still never whole, and never wrong before
            // the cut.
            const auto z = carve_with(jpeg, concat(part, Bytes(8192, 0)));
            ASSERT_TRUE(z);
            EXPECT_NE(z->state, CarveState::whole);
            EXPECT_GE(z->bad_offset + 2, at);
        }
    }
}

TEST(CarveJpeg, ForeignDataInTheScanIsFoundNearWhereItBegins)
{
    // A cluster of another file in the middle of the entropy-coded data: the
    // file is not whole, and the decoding fails soon after the foreign bytes
    // begin (never before them).
    for (const char* name : {"baseline.jpg", "restart.jpg", "progressive.jpg", "gray.jpg", "exif.jpg"}) {
        SCOPED_TRACE(name);
        Bytes file = carve_fixture(name);
        const auto [begin, end] = longest_scan(file);
        ASSERT_GT(end - begin, 900u);
        const size_t at = begin + (end - begin) / 3;
        const Bytes foreign = random_bytes(std::min<size_t>(1024, (end - begin) / 3), 11);
        std::copy(foreign.begin(), foreign.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        const auto r = carve_with(jpeg, file);
        ASSERT_TRUE(r);
        EXPECT_NE(r->state, CarveState::whole);
        EXPECT_GE(r->bad_offset + 2, at);
        EXPECT_LE(r->bad_offset, at + foreign.size());
    }
}

TEST(CarveJpeg, DecodeErrorWithTheEoiStillFoundIsDamaged)
{
    // Foreign bytes inside one restart interval of restart.jpg: the next
    // restart marker at the latest shows it, and the EOI is still found.
    // (A single changed byte often decodes to the same block count: Huffman
    // codes fall back into step, so such damage may go unseen.)
    const Bytes good = carve_fixture("restart.jpg");
    const auto rst = restart_markers(good);
    ASSERT_GT(rst.size(), 40u);
    int damaged = 0;
    for (size_t k = 10; k < 30; ++k) {
        Bytes file = good;
        const size_t from = rst[k] + 8, to = rst[k + 1] - 8;
        const Bytes noise = random_bytes(to - from, static_cast<uint32_t>(k));
        for (size_t i = from; i < to; ++i)
            file[i] = noise[i - from] == 0xFF ? 0x7F : noise[i - from];
        const auto r = carve_with(jpeg, file);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->length, file.size());
        if (r->state == CarveState::whole)
            continue;
        ++damaged;
        EXPECT_EQ(r->state, CarveState::damaged);
        EXPECT_GE(r->bad_offset + 1, from);
        EXPECT_LE(r->bad_offset, rst[k + 1]);
    }
    EXPECT_GE(damaged, 18);
}

TEST(CarveJpeg, RestartMarkersOutOfOrderOrMissing)
{
    const Bytes good = carve_fixture("restart.jpg");
    const auto rst = restart_markers(good);
    ASSERT_GT(rst.size(), 10u);
    // A restart marker with the wrong number.
    Bytes wrong = good;
    wrong[rst[5] + 1] = static_cast<uint8_t>(0xD0 + ((wrong[rst[5] + 1] - 0xD0 + 3) & 7));
    auto r = carve_with(jpeg, wrong);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_EQ(r->bad_offset, rst[5]);
    EXPECT_EQ(r->length, good.size());
    // A restart marker taken out: the interval before it runs into the next.
    Bytes missing = good;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(rst[5]),
                  missing.begin() + static_cast<std::ptrdiff_t>(rst[5] + 2));
    r = carve_with(jpeg, missing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_GE(r->bad_offset + 1, rst[5]);
    EXPECT_LE(r->bad_offset, rst[6]);
    EXPECT_EQ(r->length, missing.size());
}

TEST(CarveJpeg, MissingEoiIsCutAtTheEndOfTheData)
{
    for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(name);
        Bytes file = carve_fixture(name);
        file.resize(file.size() - 2);
        const size_t end = file.size();
        const auto r = carve_with(jpeg, concat(file, random_bytes(3000, 5)));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, CarveState::cut);
        EXPECT_GE(r->bad_offset + 1, end);
        EXPECT_LE(r->bad_offset, end + 1);
    }
}

TEST(CarveJpeg, MarkerInTheWrongPlaceInsideAScan)
{
    // An EOI where a block is still being decoded: the data ends too early.
    Bytes file = carve_fixture("baseline.jpg");
    const size_t at = scan_data(file) + 1000;
    file.resize(at);
    file.push_back(0xFF);
    file.push_back(0xD9);
    const auto r = carve_with(jpeg, concat(file, random_bytes(500, 9)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::damaged);
    EXPECT_EQ(r->length, at + 2);
    EXPECT_GE(r->bad_offset + 2, at);
    EXPECT_LE(r->bad_offset, at);
}

TEST(CarveJpeg, NoiseTextAndZerosAreNeverWholeJpegs)
{
    const std::string text = "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
    Bytes prose;
    while (prose.size() < 8192)
        prose.insert(prose.end(), text.begin(), text.end());
    for (const Bytes& b : {prose, Bytes(8192, 0), Bytes(8192, 0xFF), random_bytes(8192, 1)})
        EXPECT_FALSE(jpeg.begins(std::span(b.data(), carve::head_bytes)));
    // A real header followed by noise never decodes as a whole file.
    const Bytes real = carve_fixture("baseline.jpg");
    const Bytes header(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(scan_data(real)));
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        const auto r = carve_with(jpeg, concat(header, random_bytes(16384, seed)));
        ASSERT_TRUE(r);
        EXPECT_NE(r->state, CarveState::whole);
    }
    // The signature followed by noise is nothing at all.
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        Bytes b = random_bytes(4096, seed);
        b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF, b[3] = 0xE0;
        carve::MemoryBytes bytes(b);
        EXPECT_FALSE(jpeg.carve(bytes));
    }
}

TEST(CarveJpeg, AHugeFrameOverNoiseReadsLittle)
{
    // A frame of 65535 x 65535 pixels and a first scan of zeros and noise,
    // in an area said to be a terabyte: decoding stops within a few KiB.
    Bytes file = carve_fixture("baseline.jpg");
    for (size_t i = 2; i + 4 < file.size();) {
        if (file[i + 1] == 0xC0)
            for (size_t k : {i + 5, i + 6, i + 7, i + 8})
                file[k] = 0xFF;
        if (file[i + 1] == 0xDA)
            break;
        i += 2 + (size_t{file[i + 2]} << 8 | file[i + 3]);
    }
    const Bytes header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(scan_data(file)));
    const Bytes data = concat(header, random_bytes(4096, 2));
    CountingBytes bytes(data, uint64_t{1} << 40);
    const auto r = jpeg.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_LT(bytes.bytes_read(), 2u << 20);
}
