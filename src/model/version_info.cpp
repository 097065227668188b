#include "model/version_info.h"

#include <cstring>

#include "engine/names.h"
#include "model/model_util.h"

namespace fw {

namespace {

// Why a walk stopped; carried as an exception inside the walk only.
struct BadBlock {
    const char* why;
};

// One block header as read, with the places of its parts in the buffer.
struct Block {
    std::size_t start = 0;
    std::size_t end = 0;          // start + wLength
    uint16_t value_length = 0;
    uint16_t type = 0;
    std::u16string key;
    std::size_t value = 0;        // offset of the value
    std::size_t children = 0;     // offset of the first child
    std::size_t value_bytes = 0;  // length of the value in bytes
};

constexpr std::size_t align4(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}

    uint16_t u16(std::size_t at, std::size_t limit) const
    {
        if (at > limit || limit - at < 2 || limit > b_.size())
            throw BadBlock{"Truncated version resource"};
        return static_cast<uint16_t>(b_[at] | (b_[at + 1] << 8));
    }
    uint32_t u32(std::size_t at, std::size_t limit) const
    {
        return static_cast<uint32_t>(u16(at, limit)) | (static_cast<uint32_t>(u16(at + 2, limit)) << 16);
    }

    // The block at `at`, which must lie inside [at, limit). The root's value
    // is binary whatever its type says.
    Block block(std::size_t at, std::size_t limit, bool binary_value = false) const
    {
        Block k;
        k.start = at;
        const uint16_t length = u16(at, limit);
        if (length < 6 || length > limit - at)
            throw BadBlock{"Invalid block length in version resource"};
        k.end = at + length;
        k.value_length = u16(at + 2, k.end);
        k.type = u16(at + 4, k.end);
        std::size_t p = at + 6;
        for (;;) {
            const uint16_t c = u16(p, k.end);
            p += 2;
            if (c == 0)
                break;
            k.key.push_back(static_cast<char16_t>(c));
        }
        k.value = align4(p);
        // Text values count 16-bit characters, binary ones bytes.
        k.value_bytes = (k.type == 1 && !binary_value) ? std::size_t{k.value_length} * 2 : k.value_length;
        if (k.value_bytes != 0 && (k.value > k.end || k.end - k.value < k.value_bytes))
            throw BadBlock{"Value past the end of its block in version resource"};
        k.children = align4(k.value + k.value_bytes);
        return k;
    }

    // A text value: its 16-bit characters up to the first zero.
    std::string text(const Block& k) const
    {
        std::u16string s;
        for (std::size_t p = k.value; p + 2 <= k.value + k.value_bytes; p += 2) {
            const uint16_t c = u16(p, k.end);
            if (c == 0)
                break;
            s.push_back(static_cast<char16_t>(c));
        }
        return wide_to_ansi(s);
    }

    // Calls `each` for every child of `parent`, in order.
    template <typename Each>
    void children(const Block& parent, Each each) const
    {
        std::size_t at = parent.children;
        while (at < parent.end && parent.end - at >= 6) {
            const Block child = block(at, parent.end);
            each(child);
            at = align4(child.end);
        }
    }

private:
    std::span<const uint8_t> b_;
};

int hex_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// "040904B0": language id 0x0409, code page 0x04B0.
std::pair<int32_t, int32_t> table_key(const std::u16string& key)
{
    if (key.size() != 8)
        throw BadBlock{"Invalid string table key in version resource"};
    int32_t v[2] = {0, 0};
    for (std::size_t i = 0; i < 8; ++i) {
        const int d = hex_digit(key[i]);
        if (d < 0)
            throw BadBlock{"Invalid string table key in version resource"};
        v[i / 4] = v[i / 4] * 16 + d;
    }
    return {v[0], v[1]};
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

} // namespace

VersionInfo::VersionInfo(std::span<const uint8_t> block) : block_(block.begin(), block.end())
{
    if (block_.empty())
        throw VersionInfoError("Unable to load version info resource");
}

VersionInfo VersionInfo::for_program()
{
    return VersionInfo(std::span<const uint8_t>(version_resource, version_resource_size));
}

bool VersionInfo::Parse()
{
    if (!parsed_) {
        parsed_ = true;
        try {
            ok_ = walk();
        } catch (const BadBlock& b) {
            ok_ = false;
            error_ = b.why;
        }
        if (!ok_) {
            strings_.clear();
            translations_.clear();
            fixed_.reset();
        }
    }
    return ok_;
}

bool VersionInfo::walk()
{
    const Reader r(block_);
    const Block root = r.block(0, block_.size(), true);
    if (root.value_length != 0) {
        // The root's value is the fixed information.
        const std::size_t bytes = root.value_length;
        if (bytes < 4 || r.u32(root.value, root.end) != fixed_file_info_signature || bytes < fixed_file_info_size) {
            error_ = "Invalid version resource";
            return false;
        }
        uint32_t w[13];
        for (std::size_t i = 0; i < 13; ++i)
            w[i] = r.u32(root.value + 4 * i, root.end);
        FixedFileInfo f;
        static_assert(sizeof(FixedFileInfo) == fixed_file_info_size);
        std::memcpy(&f, w, sizeof f);
        fixed_ = f;
    }
    bool more = true;
    r.children(root, [&](const Block& child) {
        if (!more)
            return;
        if (child.key == u"StringFileInfo") {
            r.children(child, [&](const Block& table) {
                // Plain variables: structured bindings cannot be captured by
                // every compiler the project builds with.
                const auto key = table_key(table.key);
                const auto language = key.first;
                const auto code_page = key.second;
                strings_.clear();
                r.children(table, [&](const Block& s) {
                    TVersionStringValue v;
                    v.value = s.value_length == 0 ? std::string() : r.text(s);
                    v.language_id = language;
                    v.code_page = code_page;
                    strings_.emplace_back(wide_to_ansi(s.key), std::move(v));
                });
            });
        } else if (child.key == u"VarFileInfo") {
            r.children(child, [&](const Block& var) {
                translations_.clear();
                for (std::size_t p = var.value; p + 4 <= var.value + var.value_bytes; p += 4)
                    translations_.push_back(r.u32(p, var.end));
            });
        } else {
            more = false;
        }
    });
    return true;
}

std::optional<TVersionStringValue> VersionInfo::find_value(std::string_view name)
{
    if (!Parse())
        return std::nullopt;
    for (const auto& [n, v] : strings_)
        if (same_name(n, name))
            return v;
    return std::nullopt;
}

std::string VersionInfo::GetValue(std::string_view name)
{
    std::optional<TVersionStringValue> v = find_value(name);
    if (!v)
        throw VersionInfoError("Key not found");
    return v->value;
}

const std::vector<uint32_t>& VersionInfo::translations()
{
    Parse();
    return translations_;
}

std::optional<FixedFileInfo> VersionInfo::fixed_info()
{
    Parse();
    return fixed_;
}

} // namespace fw
