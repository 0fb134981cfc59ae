#pragma once
// SHA-256 for the recovery report (OpenSSL's libcrypto).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kestrova::recovery {

class sha256 {
public:
    sha256();
    ~sha256();
    sha256(const sha256&) = delete;
    sha256& operator=(const sha256&) = delete;
    void update(std::span<const std::byte> bytes);
    // Lower-case hex; the object is spent afterwards.
    std::string hex();

private:
    struct state;
    std::unique_ptr<state> s_;
};

struct file_digest {
    std::uint64_t size = 0;  // bytes hashed
    std::string sha256;      // lower-case hex
};

// The digest of the regular file at `path` (symbolic links not followed), or of its
// first `limit` bytes; nullopt when it cannot be read.
std::optional<file_digest> digest_file(const std::string& path, std::uint64_t limit = UINT64_MAX);
// The same for an open descriptor, reading from its current position.
std::optional<file_digest> digest_fd(int fd, std::uint64_t limit = UINT64_MAX);

}  // namespace kestrova::recovery
