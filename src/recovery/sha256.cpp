/*
 * Computes SHA-256 through OpenSSL's EVP interface and hashes open descriptors or regular files.
 * The sha256 class hides an EVP_MD_CTX behind a pimpl; update feeds bytes and hex finalises the
 * digest. digest_fd reads in 1 MiB chunks up to a byte limit and feeds the hasher, and digest_file
 * opens a path and passes it to digest_fd only when it is a regular file.
 */
#include "recovery/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrova::recovery {

struct sha256::state {
    EVP_MD_CTX* ctx = nullptr;
};

sha256::sha256() : s_(std::make_unique<state>()) {
    s_->ctx = EVP_MD_CTX_new();
    // Throwing here means update and hex can assume an initialised context.
    if (!s_->ctx || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
}

sha256::~sha256() {
    EVP_MD_CTX_free(s_->ctx);
}

void sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(s_->ctx, bytes.data(), bytes.size());
}

// Finalising spends the context; each byte gives two hex digits, high nibble first, so a 32-byte
// digest becomes 64 characters.
std::string sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(s_->ctx, digest, &n);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::optional<file_digest> digest_fd(int fd, std::uint64_t limit) {
    sha256 h;
    std::vector<std::byte> buffer(1 << 20);
    file_digest d;
    // Stops at the limit or at end of file; a short read simply continues, and any read error
    // other than EINTR gives nullopt.
    while (d.size < limit) {
        // Reads the smaller of the buffer and what remains, so with a 1,048,576-byte limit at most
        // one full buffer is read.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - d.size));
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        h.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
        d.size += static_cast<std::uint64_t>(got);
    }
    d.sha256 = h.hex();
    return d;
}

std::optional<file_digest> digest_file(const std::string& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<file_digest> d;
    // Folders, devices and pipes give nullopt, as does a failing fstat.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) d = digest_fd(fd, limit);
    ::close(fd);
    return d;
}

}  // namespace kestrova::recovery
