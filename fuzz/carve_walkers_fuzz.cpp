// Fuzzes the format walkers of the search by content with hostile bytes after a
// candidate start, and the free-space search over the same bytes as 512-byte clusters
// (every other cluster in use when the first byte is odd). What must hold for any
// input: lengths stay inside the data, a whole file's confirmed bytes are its length,
// a found file's runs hold its bytes, and nothing reads outside the buffer or loops.
#include "carve/format_walkers.hpp"
#include "carve/free_space.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

class memory_space final : public kestrova::carve_space {
public:
    memory_space(const std::uint8_t* data, std::size_t size, bool holes) : holes_(holes) {
        bytes_.resize((size + 511) / 512 * 512);
        if (size > 0) std::memcpy(bytes_.data(), data, size);
    }
    std::uint64_t cluster_size() const override { return 512; }
    std::uint64_t first_cluster() const override { return 0; }
    std::uint64_t end_cluster() const override { return bytes_.size() / 512; }
    void free_map(std::uint64_t first, std::span<std::uint8_t> free) override {
        for (std::size_t i = 0; i < free.size(); ++i) free[i] = holes_ && (first + i) % 3 == 2 ? 0 : 1;
    }
    bool read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) override {
        require(first + count <= end_cluster() && out.size() >= count * 512);
        std::memcpy(out.data(), bytes_.data() + first * 512, count * 512);
        return true;
    }

private:
    std::vector<std::byte> bytes_;
    bool holes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    carve_reader r(bytes);
    const carve_result res = walk_candidate(r);
    require(res.length <= size);
    if (res.verdict == carve_verdict::whole) require(res.valid_until == res.length && res.length > 0);

    memory_space space(data, size, size > 0 && (data[0] & 1) != 0);
    carve_options o;
    o.gap_candidates = 8;
    o.split_points = 4;
    for (const carve_find& f : carve_free_space(space, o)) {
        std::uint64_t clusters = 0;
        for (const auto& run : f.runs) {
            require(run.first + run.count <= space.end_cluster());
            clusters += run.count;
        }
        require(clusters * 512 >= f.result.length);
        require(f.result.length <= space.end_cluster() * 512);
        std::uint64_t got = 0;
        require(read_carved(space, f, [&](std::span<const std::byte> b) {
            got += b.size();
            return true;
        }));
        require(got == f.result.length);
    }
    return 0;
}
