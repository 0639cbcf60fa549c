#include "store/file_digest.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kestrune::server {

namespace {

std::string hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

template <typename Fn>
void readInPieces(const std::string& path, Fn&& take)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0)
            take(reinterpret_cast<const unsigned char*>(buffer.data()), size_t(in.gcount()));
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
}

// SHA-1, which libsodium does not offer; only to compare with the hub's published blob ids.
class Sha1 {
public:
    void add(const unsigned char* data, size_t size)
    {
        _length += size;
        while (size > 0) {
            const size_t take = std::min(size, size_t(64) - _filled);
            std::memcpy(_block.data() + _filled, data, take);
            _filled += take;
            data += take;
            size -= take;
            if (_filled == 64) {
                compress();
                _filled = 0;
            }
        }
    }
    std::string hexDigest()
    {
        const std::uint64_t bits = _length * 8;
        const unsigned char one = 0x80;
        add(&one, 1);
        const unsigned char zero = 0;
        while (_filled != 56)
            add(&zero, 1);
        unsigned char tail[8];
        for (int i = 0; i < 8; ++i)
            tail[i] = (unsigned char)(bits >> (56 - 8 * i));
        add(tail, 8);
        unsigned char out[20];
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = (unsigned char)(_h[i] >> (24 - 8 * j));
        return hex(out, sizeof out);
    }

private:
    static std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
    void compress()
    {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(_block[4 * i]) << 24 | std::uint32_t(_block[4 * i + 1]) << 16 | std::uint32_t(_block[4 * i + 2]) << 8 |
                   std::uint32_t(_block[4 * i + 3]);
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = _h[0], b = _h[1], c = _h[2], d = _h[3], e = _h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        _h[0] += a;
        _h[1] += b;
        _h[2] += c;
        _h[3] += d;
        _h[4] += e;
    }

    std::array<std::uint32_t, 5> _h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::array<unsigned char, 64> _block{};
    size_t _filled = 0;
    std::uint64_t _length = 0;
};

} // namespace

std::string fileSha256(const std::string& path)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    readInPieces(path, [&](const unsigned char* data, size_t size) { crypto_hash_sha256_update(&state, data, size); });
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    return hex(out, sizeof out);
}

std::string fileGitBlobId(const std::string& path)
{
    Sha1 sha;
    const std::string head = "blob " + std::to_string(std::filesystem::file_size(std::filesystem::path(path))) + std::string(1, '\0');
    sha.add(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    readInPieces(path, [&](const unsigned char* data, size_t size) { sha.add(data, size); });
    return sha.hexDigest();
}

} // namespace kestrune::server
