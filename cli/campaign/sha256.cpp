/*
 * Hashes files and strings with libcrypto's EVP interface and returns lower-case hex. Both entry
 * points take one path: startSha256 makes an initialised context, EVP_DigestUpdate feeds it, and
 * finishHex closes it and turns the bytes into text. A context serves one digest, since finishing
 * it ends its use until it is initialised again.
 */
#include "campaign/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "errors.h"

namespace corvane::cli {

namespace {

struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Md = std::unique_ptr<EVP_MD_CTX, MdFree>;

Md startSha256() {
    Md md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        throw JobFailure("SHA-256 is not available from libcrypto");
    return md;
}

std::string finishHex(EVP_MD_CTX* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(md, digest, &n) != 1) throw JobFailure("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (unsigned int i = 0; i < n; ++i) {
        // High nibble first: a byte 0xa3 gives 'a' (10) and then '3', and SHA-256's 32 bytes give
        // 64 characters.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

FileDigest digestFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw JobFailure("cannot read '" + path + "': " + std::strerror(errno));
    Md md = startSha256();
    std::vector<unsigned char> block(1 << 20);
    FileDigest d;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A signal that arrives before any data is read is no failure; the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the read's error is kept first for the message.
            const int e = errno;
            ::close(fd);
            throw JobFailure("cannot read '" + path + "': " + std::strerror(e));
        }
        if (n == 0) break;
        EVP_DigestUpdate(md.get(), block.data(), static_cast<size_t>(n));
        d.bytes += n;
    }
    ::close(fd);
    d.sha256 = finishHex(md.get());
    return d;
}

std::string sha256Hex(const std::string& bytes) {
    Md md = startSha256();
    EVP_DigestUpdate(md.get(), bytes.data(), bytes.size());
    return finishHex(md.get());
}

}  // namespace corvane::cli
