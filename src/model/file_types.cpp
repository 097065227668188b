/*
 * Groups found files by file type: a name's last extension is upper-cased, cut to 7 bytes and
 * packed into one 64-bit number, which is then looked up by binary search in a sorted copy of the
 * extension table to get a group id. Names with no dot, or an extension missing from the table, go
 * to group 65. classify_found_files resets the group table and then counts every record into it,
 * and uncount_wiped_file takes a wiped record back out. types_tree_groups turns the counts into
 * captioned tree nodes sorted by caption.
 */
#include "model/file_types.h"

#include "model/model_util.h"

#include <algorithm>
#include <utility>

namespace fw {

namespace {

// Indexed by group id, so entry r is the name init_file_types gives row r.
constexpr std::array<std::string_view, file_type_count> type_names = {
    "",  // row 0: placeholder
    "AutoCAD Drawing",
    "AutoCAD DXF",
    "Bitmap",
    "COREL Draw",
    "Encapsulated Postscript",
    "Enhanced Metafile",
    "Font",
    "GIF graphics",
    "JPEG Standard Graphics",
    "PaintShop Pro",
    "PNG Graphics",
    "ShockWave Flash",
    "TIFF Graphics",
    "TrueType Font",
    "Windows Metafile",
    "XARA Graphics",
    "3d Studio Max",
    "Adobe PageMaker",
    "Help",
    "HTML Documents",
    "Lotus 123",
    "Lotus WordPro",
    "MS Excel WorkSheet",
    "MS OneNote",
    "MS Photodraw",
    "MS PowerPoint Presentation",
    "MS Project",
    "MS Publisher",
    "MS Visio Drawing",
    "MS Word Documents",
    "MS Write/WordPad",
    "MS Works 4 Database",
    "MS Outlook MSG",
    "MS Money",
    "MS Outlook Address",
    "MS Outlook Express",
    "MS Access Database",
    "PDF Document",
    "QuattroPro 7",
    "Rich Text Document",
    "SureThing CD Labeler",
    "Text Documents",
    "Unknown OLE",
    "WordPerfect 6 and 7",
    "WordPerfect Documents and Graphics v8",
    "XML Documents",
    "Cabinet compression",
    "GZIP compression",
    "LZH compression",
    "RAR compression",
    "TAR archive",
    "ZIP compression",
    "ASF,WMA,WMV Multimedia",
    "Audio Interchange",
    "AVI Multimedia",
    "Quicktime MOV Multimedia",
    "MP3 Music",
    "MPEG Multimedia",
    "Musical Instrument Digital Interface",
    "RealAudio",
    "WAVE Multimedia",
    "Generic Email",
    "Internet Favorites",
    "DBase-FoxPro Database",
    "Other Files",
    "Adobe Photoshop",
    "Application",
};

// One extension, written with its leading dot and in upper case, and the group id it leads to.
struct ExtRow {
    std::string_view ext;
    uint16_t type_id;
};

// Several extensions can share a group. No entry uses group 0 or 65, so group 65 is reached only
// through the fallback in type_group_of.
constexpr ExtRow ext_rows[] = {
    {".DWG", 1},   {".DXF", 2},   {".BMP", 3},   {".CDR", 4},   {".EPS", 5},   {".EMF", 6},
    {".FON", 7},   {".GIF", 8},   {".JPG", 9},   {".JPEG", 9},  {".PSP", 10},  {".PNG", 11},
    {".SWF", 12},  {".TIF", 13},  {".TIFF", 13}, {".EPX", 13},  {".NEF", 13},  {".TTF", 14},
    {".WMF", 15},  {".XAR", 16},  {".MAX", 17},  {".PMD", 18},  {".P65", 18},  {".HLP", 19},
    {".HTM", 20},  {".HTML", 20}, {".SHTML", 20}, {".PHTML", 20}, {".PHP", 20},
    {".WK1", 21},  {".WK2", 21},  {".WK3", 21},  {".WK4", 21},  {".WKS", 21},  {".FM3", 21},
    {".WB1", 21},  {".123", 21},  {".LWP", 22},  {".XLS", 23},  {".XLA", 23},  {".XLT", 23},
    {".ONE", 24},  {".MIX", 25},  {".PPT", 26},  {".MPP", 27},  {".PUB", 28},  {".PUZ", 28},
    {".VSD", 29},  {".VSS", 29},  {".VST", 29},  {".DOC", 30},  {".DOT", 30},  {".ASD", 30},
    {".WRI", 31},  {".WDB", 32},  {".WPS", 32},  {".MSG", 33},  {".MNY", 34},  {".WAB", 35},
    {".PST", 35},  {".PAB", 35},  {".DBX", 36},  {".MDB", 37},  {".PDF", 38},  {".QPW", 39},
    {".RTF", 40},  {".DSN", 41},  {".STD", 41},  {".TXT", 42},  {".$$$", 43},  {".WPD", 44},
    {".WCM", 44},  {".WPT", 44},  {".WPG", 45},  {".XML", 46},  {".XSL", 46},  {".SVG", 46},
    {".CAB", 47},  {".GZ", 48},   {".GZIP", 48}, {".LZH", 49},  {".RAR", 50},  {".TAR", 51},
    {".ZIP", 52},  {".JAR", 52},  {".ASF", 53},  {".WMA", 53},  {".WMV", 53},  {".ASX", 53},
    {".AIF", 54},  {".AIFF", 54}, {".AVI", 55},  {".MOV", 56},  {".MP", 57},   {".MP1", 57},
    {".MP2", 57},  {".MP3", 57},  {".MPG", 58},  {".MPEG", 58}, {".M1V", 58},  {".VRO", 58},
    {".MID", 59},  {".MIDI", 59}, {".SIB", 60},  {".LIB", 60},  {".WAV", 61},  {".MBX", 62},
    {".URL", 63},  {".DBF", 64},  {".SCX", 64},  {".DBC", 64},  {".PSD", 66},  {".EXE", 67},
    {".COM", 67},
};

// An extension of at most 7 bytes packed into one number: the bytes in the
// low 56 bits and the length in the top byte, so ".MP" and ".MP\0" differ.
constexpr uint64_t pack_ext(std::string_view e)
{
    // The input must be at most 7 bytes: an eighth byte would shift into the length byte. For
    // example, ".MP" packs to 3 in the top byte and the bytes '.', 'M', 'P' in the three lowest
    // bytes.
    uint64_t key = static_cast<uint64_t>(e.size()) << 56;
    for (std::size_t i = 0; i < e.size(); ++i)
        key |= static_cast<uint64_t>(static_cast<unsigned char>(e[i])) << (8 * i);
    return key;
}

// The map sorted by packed key, for a binary search per file.
const std::vector<std::pair<uint64_t, uint16_t>>& packed_map()
{
    // Built on first use from ext_rows and kept for the life of the program; the function-local
    // static is initialised only once, even if several threads call this.
    static const std::vector<std::pair<uint64_t, uint16_t>> map = [] {
        std::vector<std::pair<uint64_t, uint16_t>> m;
        for (const ExtRow& r : ext_rows)
            m.emplace_back(pack_ext(r.ext), r.type_id);
        // Pairs sort by key first, so equal extensions sit next to each other and the binary
        // search in type_group_of is valid.
        std::sort(m.begin(), m.end());
        return m;
    }();
    return map;
}

} // namespace

const std::vector<ExtensionRule>& type_extensions()
{
    // Unlike packed_map, this keeps the rows in ext_rows order, not sorted.
    static const std::vector<ExtensionRule> rows = [] {
        std::vector<ExtensionRule> v;
        for (const ExtRow& r : ext_rows)
            v.push_back({std::string(r.ext), r.type_id});
        return v;
    }();
    return rows;
}

void init_file_types(FileTypeTable& file_types)
{
    for (std::size_t r = 0; r < file_type_count; ++r)
        file_types[r] = FileType{static_cast<uint16_t>(r), std::string(type_names[r]), 0};
}

std::string file_extension(std::string_view name)
{
    // Only the last dot counts, so "backup.tar.gz" gives ".GZ" and a name ending in "." gives ".".
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string e = cut_chars(name.substr(dot), 7);
    for (char& c : e)
        c = ascii_upper(c);
    return e;
}

uint16_t type_group_of(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return other_files_type;
    // Cutting at 7 bytes instead of 7 characters gives the same group: every
    // extension in the map is ASCII, and the first 7 bytes are the first 7
    // characters exactly when they are all ASCII.
    std::string_view e = name.substr(dot, 7);
    // Seven bytes are enough because substr above keeps at most 7 bytes.
    char upper[7];
    for (std::size_t i = 0; i < e.size(); ++i)
        upper[i] = ascii_upper(e[i]);
    // For example, "photo.jpeg" gives ".JPEG", which leads to group 9. A longer extension such as
    // ".JPEGXYZ" is cut to ".JPEGXY", which is not in the map, so it goes to 65.
    uint64_t key = pack_ext(std::string_view(upper, e.size()));
    const auto& map = packed_map();
    // Pairing the key with id 0 finds the first entry whose key is equal or greater, because ids
    // are never negative.
    auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(key, uint16_t{0}));
    if (it != map.end() && it->first == key)
        return it->second;
    return other_files_type;
}

void classify_found_files(AppState& app, FileTypeTable& file_types)
{
    // Resetting first means a second run does not add to the counts of the first.
    init_file_types(file_types);
    const int32_t n = record_count(app);
    for (int32_t i = 0; i < n; ++i) {
        FoundFile& f = app.found.files[i];
        // Every id from type_group_of is an index of the table: either a map entry or
        // other_files_type.
        uint16_t g = type_group_of(f.name);
        ++file_types[g].file_count;
        f.type_group = g;
    }
}

void uncount_wiped_file(FileTypeTable& file_types, const FoundFile& file)
{
    // The bounds check covers a type_group that was never classified or is out of range.
    if (file.type_group < file_type_count && file_types[file.type_group].file_count > 0)
        --file_types[file.type_group].file_count;
}

bool default_caption_less(std::string_view a, std::string_view b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so bytes from 0x80 up sort after ASCII letters.
        auto ca = static_cast<unsigned char>(ascii_upper(a[i]));
        auto cb = static_cast<unsigned char>(ascii_upper(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    // When one caption is a prefix of the other, ignoring case, the shorter one comes first.
    if (a.size() != b.size())
        return a.size() < b.size();
    // Captions that are equal apart from case fall back to byte order, so "Abc" comes before "abc"
    // because 'A' is 0x41 and 'a' is 0x61.
    return a < b;
}

std::vector<TypeNode> types_tree_groups(const FileTypeTable& file_types, const CaptionLess& less)
{
    std::vector<TypeNode> nodes;
    for (const FileType& row : file_types) {
        // Groups with no files, including the placeholder row 0 as long as nothing counts into it,
        // get no node.
        if (row.file_count <= 0)
            continue;
        nodes.push_back({row.type_id, row.type_name + " (" + std::to_string(row.file_count) + ")",
                         row.file_count, row.type_id + 1});
    }
    // A stable sort keeps group-id order among captions that the comparison calls equal.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&less](const TypeNode& a, const TypeNode& b) { return less(a.caption, b.caption); });
    return nodes;
}

} // namespace fw
