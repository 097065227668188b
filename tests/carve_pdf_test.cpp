// The PDF end rule on files librsvg (cairo) wrote, on updates appended to
// them, and on hand-built files with a cross-reference stream and with
// binary stream data ended by its direct length; then damage made by hand.
#include <gtest/gtest.h>

#include "engine/carve/carve_formats.h"
#include "engine/datetime.h"
#include "support/carve_probe.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using carve::CarveState;
using carve::pdf_format;

// An update appended to `pdf`: one new object, its xref section and
// trailer, and a %%EOF.
std::string with_update(const std::string& pdf)
{
    // The offset after the last "startxref" keyword and its newline (9 letters plus one) is the
    // previous section's xref offset, which becomes this update's /Prev; on a file that was
    // already updated this finds the newest section, so updates chain.
    const size_t prev = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
    std::string u = "15 0 obj\n<< /Type /Annot /Contents (an (added) note) >>\nendobj\n";
    // The new object starts where the old file ends, so its offset is the old size.
    const size_t object = pdf.size();
    const size_t xref = pdf.size() + u.size();
    char entry[32];
    // Each xref entry is exactly 20 bytes: a 10-digit offset, space, 5-digit generation, space,
    // type letter, space and newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object);
    // Two subsections: the free-list head as object 0, then object 15 alone; /Size 16 is one past
    // the highest object number.
    u += "xref\n0 1\n0000000000 65535 f \n15 1\n" + std::string(entry) + "trailer\n<< /Size 16 /Root 13 0 R /Prev " +
         std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf + u;
}

// A PDF 1.5 file whose cross-reference is a stream, with a stream of
// binary data (holding the word "endstream") ended by its direct length.
std::string xref_stream_pdf()
{
    std::string binary = pattern_bytes(3000, 5);
    // Writes the keyword into the data at byte 1000, so only the /Length of 3000 can carry the end
    // past it.
    binary.replace(1000, 9, "endstream");
    std::string pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    // "stream" ends in CR LF here, and CR LF also comes before "endstream".
    pdf += "3 0 obj\n<< /Length " + std::to_string(binary.size()) + " /Filter /FlateDecode >>\nstream\r\n" + binary +
           "\r\nendstream\nendobj\n";
    // The test expects the date from 2019-01-02 03:04:05, the clock time as written, with no shift
    // for the +01'00 offset.
    pdf += "4 0 obj\n<< /CreationDate (D:20190102030405+01'00) /Title <48656C6C6F> >>\nendobj\n";
    // startxref names this offset: the cross-reference stream object, with no "trailer" keyword;
    // its dictionary carries /Root and /Info.
    const size_t xref = pdf.size();
    const std::string rows(15, '\x01');
    // The file ends in "%%EOF" plus CR LF, and the expected length includes those two bytes.
    pdf += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 2 0] /Root 1 0 R /Info 4 0 R /Length 15 >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\r\n";
    return pdf;
}

class PdfFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(have_program("rsvg-convert")) << "rsvg-convert is needed (Debian package librsvg2-bin)";
        TempDir dir;
        write_file(dir / "a.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80'><rect x='5' y='5' width='100' "
                   "height='60' fill='#c33'/><text x='10' y='40' font-size='14'>Hello (pdf) endobj</text></svg>");
        // SOURCE_DATE_EPOCH fixes the creation date, so the date the test expects does not change
        // between runs.
        ASSERT_EQ(run("SOURCE_DATE_EPOCH=1600000000 rsvg-convert -f pdf -o " + sh_quote((dir / "a.pdf").string()) +
                      " " + sh_quote((dir / "a.svg").string())),
                  0);
        cairo() = read_file(dir / "a.pdf");
    }
    // Filled once by SetUpTestSuite and read by every test in the suite.
    static std::string& cairo()
    {
        static std::string s;
        return s;
    }
};

TEST_F(PdfFiles, FilesEndAfterTheirLastEndOfFileMark)
{
    double cairo_day = 0, hand_day = 0;
    // 2020-09-13 12:26:40 UTC is epoch second 1600000000, the value given to rsvg-convert.
    ASSERT_TRUE(encode_date_time(2020, 9, 13, 12, 26, 40, cairo_day));
    ASSERT_TRUE(encode_date_time(2019, 1, 2, 3, 4, 5, hand_day));
    struct Case {
        const char* what;
        std::string file;
        double date;
    } cases[] = {
        {"cairo", cairo(), cairo_day},
        {"cairo with an update", with_update(cairo()), cairo_day},
        {"two updates", with_update(with_update(cairo())), cairo_day},
        {"a cross-reference stream", xref_stream_pdf(), hand_day},
    };
    // Each file is followed by random bytes, a whole second PDF, zeros, and text that opens an
    // object; the result length must stop at the file's own last %%EOF in every case.
    for (const auto& c : cases)
        for (const std::string& after :
             {pattern_bytes(3000, 7), xref_stream_pdf(), std::string(4096, '\0'), std::string("\n12 0 obj")}) {
            SCOPED_TRACE(c.what);
            const Probe p = probe(pdf_format, c.file + after);
            ASSERT_TRUE(p.begins);
            ASSERT_TRUE(p.result);
            EXPECT_STREQ(state_name(p.result->state), "whole");
            EXPECT_EQ(p.result->length, c.file.size());
            EXPECT_EQ(p.result->extension, "pdf");
            EXPECT_NEAR(p.result->date, c.date, 1e-6);
        }
}

TEST_F(PdfFiles, DamageAndCutsAreFound)
{
    const std::string& pdf = cairo();
    const size_t eof = pdf.rfind("%%EOF");
    const size_t startxref = pdf.rfind("startxref");
    const size_t xref = std::stoul(pdf.substr(startxref + 10));
    const size_t page = pdf.find("2 0 obj");
    std::string moved = pdf;
    // Points startxref seven bytes before the real cross-reference, expected as damaged at its
    // full length with the fault found at xref - 7.
    moved.replace(startxref + 10, 4, std::to_string(xref - 7));
    std::string garbage = pdf;
    // Overwrites the seven bytes of "2 0 obj" with control bytes, so the object chain breaks at
    // that object.
    garbage.replace(page, 7, "\x01\x02\x03\x04\x05\x06\x07");
    const std::string updated = with_update(pdf);
    expect_damage(pdf_format, {
        {"startxref pointing elsewhere", moved, CarveState::damaged, pdf.size(), xref - 7},
        {"an object overwritten", garbage + pattern_bytes(100, 3), CarveState::cut, page, page},
        {"no end-of-file mark", pdf.substr(0, eof), CarveState::cut, eof, eof},
        // Cut inside its trailer: the walk ends before the trailer it could
        // not read through.
        {"an update cut off", updated.substr(0, updated.size() - 30) + pattern_bytes(200, 4), CarveState::cut,
         updated.rfind("trailer"), updated.rfind("trailer")},
    });
}

TEST(PdfBuilt, AStreamLargerThanAnObjectsTextIsReadThrough)
{
    // 65 MiB of stream data whose length is given elsewhere: only the
    // object's own text is bounded, not its stream.
    std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Length 2 0 R >>\nstream\n";
    // 65 << 20 is 68157440 bytes, the number stored in object 2 that /Length 2 0 R refers to.
    pdf += std::string(65u << 20, '\x80');
    pdf += "\nendstream\nendobj\n2 0 obj\n68157440\nendobj\n";
    const size_t xref = pdf.size();
    // The table holds only the free head; the trailer needs no /Root for the end rule.
    pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const Probe p = probe(pdf_format, pdf);
    ASSERT_TRUE(p.result);
    EXPECT_STREQ(state_name(p.result->state), "whole");
    EXPECT_EQ(p.result->length, pdf.size());
}

TEST(PdfSignature, OtherDataDoesNotPass)
{
    // A version of 9.1 and a "%PDF" not followed by a version are refused, as are random bytes and
    // zeros.
    for (const std::string& junk : {pattern_bytes(4096, 5), std::string(4096, '\0'), std::string("%PDF-9.1\n%%EOF\n"),
                                    std::string("%PDF is a format\n")})
        EXPECT_FALSE(passes_whole(pdf_format, junk));
}

TEST(PdfSignature, WhiteSpaceAfterTheHeaderIsNotReadToItsEnd)
{
    // The source is reported as 64 GiB (64 << 30) past these few objects; the carve must stop as
    // cut having read less than 2 MiB.
    CountingBytes bytes("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n", uint64_t{64} << 30);
    const auto r = pdf_format.carve(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, CarveState::cut);
    EXPECT_LT(bytes.bytes_read(), 2u << 20);
}

} // namespace
} // namespace fw::test
