// The search by content over byte-level volumes held in memory: files laid on free
// clusters among clusters in use and random bytes, found whole and read back
// byte-identical; a file written round a cluster in use; a file in two fragments
// rebuilt where its checks allow and marked not complete where they do not; stop.
#include "carve/free_space.hpp"
#include "carve_samples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

namespace kt = kestrova::test;
using namespace kestrova;

namespace {

constexpr std::uint64_t cs = 512;

// Clusters 2 .. 2 + n - 1, all free and random unless told otherwise.
class memory_space final : public carve_space {
public:
    explicit memory_space(std::uint64_t clusters) : bytes_(clusters * cs), free_(clusters, 1) {
        std::mt19937 rng(11);
        for (auto& b : bytes_) b = static_cast<std::byte>(rng());
    }
    std::uint64_t cluster_size() const override { return cs; }
    std::uint64_t first_cluster() const override { return 2; }
    std::uint64_t end_cluster() const override { return 2 + free_.size(); }
    void free_map(std::uint64_t first, std::span<std::uint8_t> free) override {
        for (std::size_t i = 0; i < free.size(); ++i) free[i] = free_.at(first - 2 + i);
    }
    bool read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) override {
        ++reads;
        if (first < 2 || first - 2 + count > free_.size() || out.size() < count * cs) return false;
        std::memcpy(out.data(), bytes_.data() + (first - 2) * cs, count * cs);
        return true;
    }

    // Writes `data` from cluster `first` on, into free clusters, skipping those in use.
    // Returns the cluster after the last one written.
    std::uint64_t put(std::uint64_t first, std::span<const std::byte> data) {
        std::uint64_t c = first;
        for (std::size_t done = 0; done < data.size(); ++c) {
            if (!free_.at(c - 2)) continue;
            const std::size_t n = std::min<std::size_t>(cs, data.size() - done);
            std::memcpy(bytes_.data() + (c - 2) * cs, data.data() + done, n);
            done += n;
        }
        return c;
    }
    void use(std::uint64_t c) { free_.at(c - 2) = 0; }
    int reads = 0;

private:
    std::vector<std::byte> bytes_;
    std::vector<std::uint8_t> free_;
};

const carve_find* find_at(const std::vector<carve_find>& finds, std::uint64_t cluster) {
    for (const auto& f : finds)
        if (f.start_cluster == cluster) return &f;
    return nullptr;
}

TEST(CarveFreeSpace, EveryContiguousFileIsFoundWholeAndReadBackIdentical) {
    const auto& samples = kt::carve_samples();
    ASSERT_FALSE(samples.empty());
    std::uint64_t total = 0;
    for (const auto& s : samples) total += s.bytes.size() / cs + 8;
    memory_space space(total + 64);
    std::map<std::uint64_t, const kt::carve_sample*> placed;
    std::uint64_t c = 5;
    for (const auto& s : samples) {
        space.use(c);  // a cluster in use before each file
        placed[c + 1] = &s;
        c = space.put(c + 1, s.bytes) + 3;  // random bytes between files
    }
    const auto finds = carve_free_space(space, {});
    for (const auto& [cluster, s] : placed) {
        SCOPED_TRACE(s->file);
        const carve_find* f = find_at(finds, cluster);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(carve_extension(f->result.format), s->ext);
        EXPECT_EQ(f->result.length, s->bytes.size());
        EXPECT_TRUE(kt::carved_bytes(space, *f) == s->bytes);
    }
    // Nothing else is called whole (a JPEG thumbnail or a ZIP entry is inside its file).
    for (const auto& f : finds) {
        if (f.result.verdict == carve_verdict::whole) {
            EXPECT_TRUE(placed.contains(f.start_cluster)) << f.start_cluster;
        }
    }
}

TEST(CarveFreeSpace, AFileWrittenRoundClustersInUseIsReadRoundThem) {
    const auto& png = kt::carve_sample_of("png");
    memory_space space(png.bytes.size() / cs + 40);
    space.use(14);
    space.use(15);
    space.use(30);
    space.put(10, png.bytes);
    const auto finds = carve_free_space(space, {});
    const carve_find* f = find_at(finds, 10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->result.verdict, carve_verdict::whole);
    EXPECT_FALSE(f->two_fragments);
    ASSERT_GE(f->runs.size(), 3u);
    EXPECT_EQ(f->runs[0], (cluster_run{10, 4}));
    EXPECT_EQ(f->runs[1].first, 16u);
    EXPECT_TRUE(kt::carved_bytes(space, *f) == png.bytes);
}

// Writes `file` as two fragments: its first `first_clusters` clusters at `at`, the
// rest from `rest_at` on; the free clusters between hold random bytes.
void put_two_fragments(memory_space& space, std::span<const std::byte> file, std::uint64_t at,
                       std::uint64_t first_clusters, std::uint64_t rest_at) {
    space.put(at, file.first(first_clusters * cs));
    space.put(rest_at, file.subspan(first_clusters * cs));
}

TEST(CarveFreeSpace, TwoFragmentsAreRebuiltWhenTheChecksAllowIt) {
    for (const std::string ext : {"png", "zip", "docx"}) {
        SCOPED_TRACE(ext);
        const auto& s = kt::carve_sample_of(ext);
        const std::uint64_t clusters = s.bytes.size() / cs;
        ASSERT_GE(clusters, 6u);
        memory_space space(clusters + 80);
        put_two_fragments(space, s.bytes, 10, clusters / 2, 10 + clusters / 2 + 9);
        const auto finds = carve_free_space(space, {});
        const carve_find* f = find_at(finds, 10);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->result.verdict, carve_verdict::whole)
            << f->result.reason << " at " << f->result.broken_at << " after " << f->result.valid_until;
        EXPECT_TRUE(f->two_fragments);
        EXPECT_TRUE(kt::carved_bytes(space, *f) == s.bytes);
        // The second fragment is part of this file, nothing else.
        EXPECT_EQ(std::count_if(finds.begin(), finds.end(),
                                [](const carve_find& x) { return x.result.verdict == carve_verdict::whole; }),
                  1);
    }
}

TEST(CarveFreeSpace, AFileThatCannotBeCompletedIsNotComplete) {
    // The PNG's second half is gone (random bytes): no pair of fragments holds.
    const auto& png = kt::carve_sample_of("png");
    memory_space space(png.bytes.size() / cs + 80);
    space.put(10, std::span<const std::byte>(png.bytes).first(png.bytes.size() / 2));
    const auto finds = carve_free_space(space, {});
    const carve_find* f = find_at(finds, 10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->result.verdict, carve_verdict::broken);
    EXPECT_FALSE(f->two_fragments);
    EXPECT_LT(f->result.length, png.bytes.size() / 2 + cs);
    EXPECT_GT(f->result.length, 0u);
}

TEST(CarveFreeSpace, RandomBytesAndZerosGiveNothingWhole) {
    memory_space space(4096);
    for (std::uint64_t c = 2000; c < 3000; ++c) space.put(c, std::vector<std::byte>(cs));
    for (const auto& f : carve_free_space(space, {})) EXPECT_NE(f.result.verdict, carve_verdict::whole);
}

TEST(CarveFreeSpace, StopKeepsWhatWasFound) {
    const auto& png = kt::carve_sample_of("png");
    const std::uint64_t per = png.bytes.size() / cs + 4;
    memory_space space(per * 6 + 16);
    for (int i = 0; i < 6; ++i) space.put(4 + per * i, png.bytes);
    std::atomic<bool> stop{false};
    carve_options o;
    o.chunk_bytes = cs * 8;
    std::vector<std::uint64_t> seen;
    carve_progress last;
    o.found = [&](const carve_find& f) {
        seen.push_back(f.start_cluster);
        if (seen.size() == 2) stop = true;
    };
    o.progress = [&](const carve_progress& p) { last = p; };
    o.stop = &stop;
    const auto finds = carve_free_space(space, o);
    EXPECT_EQ(finds.size(), 2u);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_LT(last.free_bytes_read, last.free_bytes_total);
    EXPECT_EQ(last.free_bytes_total, (per * 6 + 16) * cs);
}

}  // namespace
