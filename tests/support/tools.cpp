#include "support/tools.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fw::test {

int run(const std::string& cmd, std::string* out)
{
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    std::string collected;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        collected.append(buf.data(), n);
    int st = ::pclose(p);
    if (out)
        *out = collected;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string sh_quote(const std::string& s)
{
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "fennowick-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool is_root() { return ::geteuid() == 0; }

bool have_program(const std::string& name)
{
    return run("command -v " + sh_quote(name) + " >/dev/null 2>&1") == 0;
}

void write_file(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string pattern_bytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) * 0xBF58476D1CE4E5B9ull);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

} // namespace fw::test

namespace fw::test {
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure() << "bytes differ: got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at offset " << i;
}
} // namespace fw::test
