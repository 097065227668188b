/*
 * Streams the file through OpenSSL's SHA-256 in 64 KiB chunks, then writes the digest as
 * lower-case hex; an unopenable file yields "".
 */
#include "cli/hashing.h"

#include <fstream>
#include <openssl/evp.h>
#include <vector>

namespace fw::cli {

std::string sha256_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    // The last read usually stops short at end of file and fails the stream, so gcount, not the
    // read's result, decides whether bytes are fed; those trailing bytes still reach the digest.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    constexpr char hex[] = "0123456789abcdef";
    std::string s;
    // Each byte becomes two digits, high nibble first: 0xA5 gives "a5", so SHA-256's 32 bytes give
    // 64.
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

} // namespace fw::cli
