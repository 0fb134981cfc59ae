#pragma once
// Where the file writer puts a file's data: an output file in the destination, or
// memory (the preview, which must write nothing to disk).
#include "platform/host_fs.hpp"

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace kestrova::recovery {

class data_out {
public:
    virtual ~data_out() = default;
    // Takes all bytes; false when it cannot, which ends the file's copy.
    virtual bool write_all(std::span<const std::byte> bytes) = 0;
};

class host_file_out final : public data_out {
public:
    explicit host_file_out(platform::host_file& file) : file_(file) {}
    bool write_all(std::span<const std::byte> bytes) override { return file_.write_all(bytes); }

private:
    platform::host_file& file_;
};

// The first `cap` bytes of a file. Once full (or once `stop` is set) it refuses more,
// so that the writer stops reading the volume: a preview of a huge file reads only
// what it shows.
class memory_out final : public data_out {
public:
    explicit memory_out(std::size_t cap, const std::atomic<bool>* stop = nullptr) : cap_(cap), stop_(stop) {}
    bool write_all(std::span<const std::byte> bytes) override;

    std::vector<std::byte>& bytes() { return bytes_; }
    // More bytes were offered than the cap takes.
    bool cut() const { return cut_; }
    bool stopped() const { return stopped_; }

private:
    std::size_t cap_;
    const std::atomic<bool>* stop_;
    std::vector<std::byte> bytes_;
    bool cut_ = false;
    bool stopped_ = false;
};

}  // namespace kestrova::recovery
