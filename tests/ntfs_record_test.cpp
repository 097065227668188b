// Record parsing on bytes: fixups, the attribute walk, run lists, VCN
// mapping, names, times; and damage that must end a walk, never overrun it.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ntfs/ntfs_record.h"
#include "support/ntfs_image.h"

using namespace fw;
using namespace fw::ntfs;
using fw::test::encode_runs;
using fw::test::file_name_value;
using fw::test::NonResidentShape;
using fw::test::nonresident_attr;
using fw::test::resident_attr;

namespace {

// A 1024-byte record with the given attributes after a 48-byte header and
// an update-sequence array of 3 entries.
std::vector<uint8_t> make_record(const std::vector<fw::test::NtfsAttr>& attrs, bool end_mark = true)
{
    // The header bytes set the update-sequence offset to 48 and its count to 3 (a check value plus
    // one entry per 512-byte stride), and the first-attribute offset to 56. That offset is the
    // first 8-aligned position after the 6-byte array at 48.
    std::vector<uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    r[4] = 48;
    r[6] = 3;
    r[20] = 56;
    size_t off = 56;
    for (const auto& a : attrs) {
        // Attributes are laid back to back from offset 56, so the caller must keep their total
        // small enough to leave room in the 1024 bytes.
        std::copy(a.bytes.begin(), a.bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(off));
        off += a.bytes.size();
    }
    if (end_mark)
        std::memset(r.data() + off, 0xFF, 4);
    return r;
}

Attr attr_of(const std::vector<uint8_t>& bytes) { return Attr(bytes); }

// The run list bytes are taken as given rather than encoded, so tests can feed malformed entries
// and choose the VCN range independently of what the runs cover.
fw::test::NtfsAttr raw_runs_attr(std::vector<uint8_t> runs, int64_t first_vcn, int64_t last_vcn)
{
    NonResidentShape s;
    s.raw_runs = std::move(runs);
    s.first_vcn = first_vcn;
    s.last_vcn = last_vcn;
    s.alloc_size = 0;
    return nonresident_attr(s, 4096);
}

} // namespace

TEST(NtfsFixups, CopiesEachEntryOverItsStrideEnd)
{
    std::vector<uint8_t> r = make_record({});
    r[48] = 0x07;          // check value
    r[50] = 0xAA;          // entry 1
    r[51] = 0xBB;
    r[52] = 0xCC;          // entry 2
    r[53] = 0xDD;
    // Each stride's last two bytes carry the check value 0x0007, the same as the array's first
    // entry, as in a record written with fixups.
    r[510] = r[1022] = 0x07;
    apply_fixups(r);
    EXPECT_EQ(r[510], 0xAA);
    EXPECT_EQ(r[511], 0xBB);
    EXPECT_EQ(r[1022], 0xCC);
    EXPECT_EQ(r[1023], 0xDD);
}

// With a count of 1 there is only the check value and no entry, so byte 510 must keep its value.
TEST(NtfsFixups, CountBelowTwoDoesNothingAndHostileValuesStayInside)
{
    std::vector<uint8_t> r = make_record({});
    r[6] = 1;
    r[510] = 0x11;
    apply_fixups(r);
    EXPECT_EQ(r[510], 0x11);
    // An array far past the record, and a count of 65535: nothing outside is touched.
    r[4] = 0xF0;
    r[5] = 0x03;
    r[6] = 0xFF;
    r[7] = 0xFF;
    apply_fixups(r);
    std::vector<uint8_t> tiny(40, 0);
    apply_fixups(tiny);
    // The test passes by returning at all: any write outside the vectors would surface as a crash
    // or a sanitizer failure rather than a failed expectation.
    SUCCEED();
}

// The index counts attributes of every type, and the first attribute of the wanted type at or
// after that position is returned. With index 1 (fn_win) that is fn_win again, index 2 is fn_dos,
// and index 3 is the $DATA, which does not match, so the result is empty.
TEST(NtfsAttributes, SkipCountsEveryAttributeWhateverItsType)
{
    auto si = resident_attr(0x10, std::vector<uint8_t>(72, 0));
    auto fn_win = resident_attr(0x30, file_name_value(5, u"Long name.txt", 1));
    auto fn_dos = resident_attr(0x30, file_name_value(5, u"LONGNA~1.TXT", 2));
    auto data = resident_attr(0x80, {1, 2, 3});
    auto rec = make_record({si, fn_win, fn_dos, data});
    auto a0 = find_attribute(rec, 0x30, 0);
    auto a1 = find_attribute(rec, 0x30, 1);
    auto a2 = find_attribute(rec, 0x30, 2);
    auto a3 = find_attribute(rec, 0x30, 3);
    ASSERT_TRUE(a0 && a1 && a2);
    EXPECT_EQ(a0->bytes().data(), a1->bytes().data());   // the first $FILE_NAME again
    EXPECT_NE(a1->bytes().data(), a2->bytes().data());   // the second one
    EXPECT_FALSE(a3);
}

TEST(NtfsAttributes, NamedAttributesAreNeverReturned)
{
    // The named stream comes first, so a lookup that accepted named attributes would return its
    // 2-byte value instead of the 3-byte one.
    auto ads = resident_attr(0x80, {9, 9}, u"Zone.Identifier");
    auto data = resident_attr(0x80, {1, 2, 3});
    auto rec = make_record({ads, data});
    auto d = first_attribute(rec, 0x80);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->value());
    EXPECT_EQ(d->value()->size(), 3u);
}

TEST(NtfsAttributes, ZeroLengthEndsTheWalk)
{
    auto data = resident_attr(0x80, {1, 2, 3});
    auto rec = make_record({data});
    // A first attribute of length 0 before the $DATA.
    std::vector<uint8_t> broken = rec;
    // This shifts the $DATA and its end mark 16 bytes forward. The freed space becomes an
    // attribute of type 0x10 whose length is 0, which the walk must treat as the end instead of
    // stepping by zero forever.
    std::memmove(broken.data() + 56 + 16, broken.data() + 56, data.bytes.size() + 8);
    std::memset(broken.data() + 56, 0, 16);
    broken[56] = 0x10;
    EXPECT_FALSE(first_attribute(broken, 0x80));
}

TEST(NtfsAttributes, LengthPastTheRecordOrNoEndMarkEndsTheWalk)
{
    auto data = resident_attr(0x80, {1, 2, 3});
    auto rec = make_record({data});
    rec[56 + 4] = 0xF0;   // length 0x...F0 past 1024
    rec[56 + 5] = 0x7F;
    EXPECT_FALSE(first_attribute(rec, 0x80));

    // Attributes that fill the record with no end mark: the walk stops at its end.
    std::vector<fw::test::NtfsAttr> many;
    // Resident attributes of 8-byte values are added until fewer than 32 bytes remain, so no space
    // is left for an end mark.
    size_t used = 56;
    while (used + 32 <= 1024) {
        many.push_back(resident_attr(0x40, std::vector<uint8_t>(8, 0)));
        used += many.back().bytes.size();
    }
    auto full = make_record(many, false);
    EXPECT_FALSE(first_attribute(full, 0x80));
    // An index of 1000 is far past the number of attributes, so the walk can only reach it by
    // reading beyond the record.
    EXPECT_FALSE(find_attribute(full, 0x40, 1000));

    // A first-attribute offset past the record.
    rec = make_record({data});
    // A first-attribute offset of 0xFFFF lies far past the 1024-byte record, so the walk must not
    // start at all.
    rec[20] = 0xFF;
    rec[21] = 0xFF;
    EXPECT_FALSE(first_attribute(rec, 0x80));
}

TEST(NtfsAttributes, ResidentValueOutsideTheAttributeIsUnusable)
{
    auto data = resident_attr(0x80, {1, 2, 3});
    data.bytes[16] = 0xFF;   // value length 255 in an attribute of 32 bytes
    auto rec = make_record({data});
    auto d = first_attribute(rec, 0x80);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->value());
}

TEST(NtfsAttributes, ValueSizesAreTheLow32BitsOrTheValueLength)
{
    NonResidentShape s;
    s.runs = {{4, 100}};
    // Only the low 32 bits count: 0x100004000 gives 0x4000 and 0x100003000 gives 0x3000. A
    // resident attribute gives its value length, 300, for both sizes.
    s.alloc_size = 0x100004000LL;
    s.data_size = 0x100003000LL;
    auto nr = nonresident_attr(s, 4096);
    EXPECT_EQ(value_alloc_size(attr_of(nr.bytes)), 0x4000);
    EXPECT_EQ(value_data_size(attr_of(nr.bytes)), 0x3000);
    auto r = resident_attr(0x80, std::vector<uint8_t>(300, 1));
    EXPECT_EQ(value_alloc_size(attr_of(r.bytes)), 300);
    EXPECT_EQ(value_data_size(attr_of(r.bytes)), 300);
}

TEST(NtfsRuns, HeaderNibblesGiveLengthAndSignedRelativeOffset)
{
    // 21 18 34 56: 18h clusters at +5634h; 11 30 E0: 30h clusters at −32 from there; 01 10: 16 sparse.
    auto a = raw_runs_attr({0x21, 0x18, 0x34, 0x56, 0x11, 0x30, 0xE0, 0x01, 0x10, 0x00}, 0, 0x18 + 0x30 + 16 - 1);
    // In each header byte, the low nibble gives the length field's width and the high nibble gives
    // the offset field's width. So 0x21 is 1 length byte and 2 little-endian offset bytes, giving
    // 0x5634. The byte 0xE0 read as signed is −32, and 0x01 has no offset at all, which makes the
    // run sparse.
    DecodedRuns d = decode_runs(attr_of(a.bytes));
    EXPECT_FALSE(d.damaged);
    ASSERT_EQ(d.runs.size(), 3u);
    EXPECT_EQ(d.runs[0].vcn, 0);
    EXPECT_EQ(d.runs[0].length, 0x18);
    EXPECT_EQ(d.runs[0].lcn, 0x5634);
    EXPECT_EQ(d.runs[1].vcn, 0x18);
    EXPECT_EQ(d.runs[1].length, 0x30);
    EXPECT_EQ(d.runs[1].lcn, 0x5634 - 32);
    EXPECT_TRUE(d.runs[2].sparse());
    EXPECT_EQ(d.runs[2].length, 16);

    // VCN 0x1D is 5 clusters into the second run: the LCN is 0x5614 + 5, and 0x30 − 5 = 43
    // clusters remain in that run.
    Mapping m = vcn_to_lcn(attr_of(a.bytes), 0x18 + 5);
    EXPECT_TRUE(m.mapped);
    EXPECT_EQ(m.lcn, 0x5634 - 32 + 5);
    EXPECT_EQ(m.left, 0x30 - 5);
    // A VCN inside the sparse run counts as mapped but with LCN 0; it is 3 into 16 clusters, so 13
    // are left.
    Mapping s = vcn_to_lcn(attr_of(a.bytes), 0x18 + 0x30 + 3);
    EXPECT_TRUE(s.mapped);
    EXPECT_EQ(s.lcn, 0);
    EXPECT_EQ(s.left, 13);
    // VCN 0x58 is one past the last VCN 0x57 (0x18 + 0x30 + 16 − 1).
    EXPECT_FALSE(vcn_to_lcn(attr_of(a.bytes), 0x18 + 0x30 + 16).mapped);   // past the last VCN
}

TEST(NtfsRuns, MappingStartsAtTheAttributesFirstVcn)
{
    // The runs begin at the attribute's first VCN, 100. So VCN 104 is 4 into the 10 clusters at
    // LCN 500, giving LCN 504 with 6 left, and VCN 99 lies before the attribute.
    auto a = raw_runs_attr(encode_runs({{10, 500}}), 100, 109);
    EXPECT_FALSE(vcn_to_lcn(attr_of(a.bytes), 99).mapped);
    Mapping m = vcn_to_lcn(attr_of(a.bytes), 104);
    EXPECT_TRUE(m.mapped);
    EXPECT_EQ(m.lcn, 504);
    EXPECT_EQ(m.left, 6);
}

TEST(NtfsRuns, ARunListShorterThanTheLastVcnLeavesTheRestUnmapped)
{
    // The single run covers VCNs 0 to 3 although the attribute claims up to 9. VCNs 4 to 9 have no
    // run behind them.
    auto a = raw_runs_attr(encode_runs({{4, 500}}), 0, 9);
    EXPECT_TRUE(vcn_to_lcn(attr_of(a.bytes), 3).mapped);
    EXPECT_FALSE(vcn_to_lcn(attr_of(a.bytes), 4).mapped);
}

TEST(NtfsRuns, DamagedEntriesEndTheList)
{
    // Field wider than 8 bytes.
    auto wide = raw_runs_attr({0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0);
    EXPECT_TRUE(decode_runs(attr_of(wide.bytes)).damaged);
    EXPECT_FALSE(vcn_to_lcn(attr_of(wide.bytes), 0).mapped);
    // An entry that runs off the attribute: the header claims 8+8 bytes.
    auto off = raw_runs_attr({0x88, 0x01}, 0, 0);
    off.bytes.resize(off.bytes.size());   // the attribute ends right after
    EXPECT_TRUE(decode_runs(attr_of(off.bytes)).damaged);
    // A run that lands before cluster 0.
    auto neg = raw_runs_attr({0x11, 0x04, 0x10, 0x11, 0x04, 0x80, 0x00}, 0, 7);
    DecodedRuns d = decode_runs(attr_of(neg.bytes));
    EXPECT_TRUE(d.damaged);
    EXPECT_EQ(d.runs.size(), 1u);
    EXPECT_FALSE(vcn_to_lcn(attr_of(neg.bytes), 5).mapped);
    // Zero length.
    auto zero = raw_runs_attr({0x11, 0x00, 0x10, 0x00}, 0, 0);
    EXPECT_TRUE(decode_runs(attr_of(zero.bytes)).damaged);
}

TEST(NtfsBits, BitZeroIsTheLeastSignificant)
{
    // Bit n is taken from byte n/8 at position n%8, so bit 15 is the 0x80 of byte 1. Bit 16 would
    // need a third byte.
    std::vector<uint8_t> b{0x01, 0x80};
    EXPECT_TRUE(bit_is_set(b, 0));
    EXPECT_FALSE(bit_is_set(b, 1));
    EXPECT_TRUE(bit_is_set(b, 15));
    EXPECT_FALSE(bit_is_set(b, 16));   // past the bytes: not set
}

TEST(NtfsTimes, FiletimeOffsetIsTheUnixEpoch)
{
    // The constant is the offset between the FILETIME and Unix epochs, in 100-nanosecond ticks.
    const int64_t gap = 3234576LL * 3600 * 10000000;
    EXPECT_EQ(filetime_to_unix(gap), 0);
    EXPECT_EQ(filetime_to_unix(gap - 10000000), -1);
    // Half a second before the epoch gives 0 and not −1, because the conversion divides with
    // truncation.
    EXPECT_EQ(filetime_to_unix(gap - 5000000), 0);   // truncation toward zero
    EXPECT_EQ(filetime_to_unix(gap + 86400LL * 10000000), 86400);
}

TEST(NtfsNames, LowestNamespaceWinsFirstOnTiesAndLastGivesTheParent)
{
    // A lower namespace number wins: POSIX (0) beats DOS (2), whatever the order of the
    // attributes.
    auto dos = resident_attr(0x30, file_name_value(40, u"REPORT~1.TXT", 2));
    auto posix = resident_attr(0x30, file_name_value(41, u"report.txt", 0));
    auto rec = make_record({dos, posix});
    RecordName n = choose_name(rec);
    EXPECT_EQ(n.name, "report.txt");
    EXPECT_EQ(n.parent, 41u);

    // The two Win32 names tie, so the first is kept. The parent still comes from the last
    // $FILE_NAME, the DOS one at 43, even though its name loses.
    auto w1 = resident_attr(0x30, file_name_value(40, u"first", 1));
    auto w2 = resident_attr(0x30, file_name_value(42, u"second", 1));
    auto dos2 = resident_attr(0x30, file_name_value(43, u"FIRST~1", 2));
    RecordName t = choose_name(make_record({w1, w2, dos2}));
    EXPECT_EQ(t.name, "first");
    EXPECT_EQ(t.parent, 43u);

    // Namespace 4 and up never name a file.
    auto odd = resident_attr(0x30, file_name_value(40, u"odd", 7));
    EXPECT_EQ(choose_name(make_record({odd})).name, "");
}

TEST(NtfsNames, UnicodeAndANameLongerThanItsValueIsIgnored)
{
    auto uni = resident_attr(0x30, file_name_value(5, u"r\u00e9sum\u00e9 \u65e5\u672c.txt", 1));
    EXPECT_EQ(choose_name(make_record({uni})).name, "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt");
    auto bad = resident_attr(0x30, file_name_value(5, u"abc", 1));
    // The resident value starts 24 bytes into the attribute, and the name length is byte 64 of the
    // $FILE_NAME value. A 3-character name fills 72 bytes, while 200 characters would need 466.
    bad.bytes[24 + 64] = 200;   // name length 200 in a value of 72 bytes
    EXPECT_EQ(choose_name(make_record({bad})).name, "");
}

TEST(NtfsTimes, StandardInformationGivesCreationAndRecordChange)
{
    const int64_t gap = 3234576LL * 3600 * 10000000;
    // The results are in serial days, where the Unix epoch is day 25569. So a record change one
    // day later reads 25570, and a record without $STANDARD_INFORMATION gives 0 for both.
    auto si = resident_attr(0x10, fw::test::std_info_value(gap, gap + 86400LL * 10000000));
    RecordTimes t = summarize(make_record({si})).times;
    EXPECT_DOUBLE_EQ(t.created, 25569.0);
    EXPECT_DOUBLE_EQ(t.modified, 25570.0);
    RecordTimes none = summarize(make_record({})).times;
    EXPECT_EQ(none.created, 0);
    EXPECT_EQ(none.modified, 0);
}
