// The NTFS data paths of the file writer on byte-level volumes: resident data, the
// runlist of an uncompressed file (whole sectors, the last partial sector, holes), and
// the compression units of a compressed one (stored, sparse and LZNT1 units, runs
// carried from one unit to the next, the last unit cut at the file size), with the
// outcome bits of every way a file ends early and what stays written then.
#include "recovery/ntfs_writer.hpp"
#include "lznt1_encoder.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

namespace kestrova {
namespace {

using recovery::outcome_word;
using test::bytes;
using test::run_spec;

// 512-byte sectors, two per cluster, so that sector and cluster numbers differ; units
// of 2^4 clusters (16 KiB, four LZNT1 chunks).
constexpr std::uint64_t sector_size = 512;
constexpr std::uint64_t sectors_per_cluster = 2;
constexpr std::uint64_t cluster = sector_size * sectors_per_cluster;
constexpr std::uint32_t exponent = 4;
constexpr std::uint64_t unit_clusters = 16;
constexpr std::uint64_t unit = unit_clusters * cluster;
constexpr std::uint64_t volume_sectors = 8192;  // 4 MiB
constexpr std::uint64_t mft_lcn = 8;            // 32 records of 1024 bytes: clusters 8-39
constexpr std::uint64_t first_data_cluster = 64;
constexpr std::int64_t far_lcn = 1'000'000;  // far past the image: reads fail

// 512 bytes that tell which volume sector they came from; never zero.
bytes sector_content(std::uint64_t s) {
    bytes b(sector_size);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::byte>(((s * 131 + i * 7) & 0xFF) | 0x40);
    return b;
}

bytes sectors(std::uint64_t first, std::uint64_t count) {
    bytes out;
    for (std::uint64_t s = first; s < first + count; ++s) {
        const bytes b = sector_content(s);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes first(bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// Plain text that LZNT1 shrinks well, different for every seed.
bytes compressible(std::size_t n, unsigned seed) {
    std::string text;
    for (unsigned line = 0; text.size() < n; ++line)
        text += "unit " + std::to_string(seed) + " line " + std::to_string(line % 7) + " of the test data\n";
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(text[i]);
    return out;
}

// Bytes that mean nothing as LZNT1 (a compressed-chunk header up front).
bytes junk(std::size_t n, unsigned seed) {
    bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::byte>(x >> 24);
    }
    out[0] = std::byte{0x10};
    out[1] = std::byte{0xB0};
    return out;
}

struct writer_volume {
    test::ntfs_image img{boot(), volume_sectors* sector_size};
    std::uint64_t next_record = 16;
    std::uint64_t next_free = first_data_cluster;

    static test::ntfs_boot boot() {
        test::ntfs_boot b;
        b.sectors_per_cluster = sectors_per_cluster;
        b.total_sectors = volume_sectors;
        b.mft_cluster = mft_lcn;
        return b;
    }

    writer_volume() {
        for (std::uint64_t s = first_data_cluster * sectors_per_cluster; s < volume_sectors; ++s)
            img.put(s * sector_size, sector_content(s));
        test::non_resident_attribute mft;
        mft.runlist = test::encode_runlist({{32, static_cast<std::int64_t>(mft_lcn)}});
        mft.last_vcn = 31;
        mft.allocated_size = mft.data_size = mft.initialized_size = 32 * cluster;
        test::mft_record r0;
        r0.attributes.push_back(mft.build());
        img.put(mft_lcn * cluster, r0.build());
    }

    // Adds a record holding these attributes; returns its number.
    std::uint64_t add(std::vector<bytes> attributes) {
        test::mft_record r;
        r.attributes = std::move(attributes);
        const std::uint64_t n = next_record++;
        img.put(mft_lcn * cluster + n * 1024, r.build());
        return n;
    }

    std::unique_ptr<test::open_ntfs> open() {
        auto d = test::open_memory_ntfs(img.image);
        if (!d) return nullptr;
        std::string subcode;
        if (load_mft_layout(d->nv(), subcode) != 0) return nullptr;
        return d;
    }
};

// A compressed stream laid out unit by unit on a volume: the runs (absolute LCNs,
// adjacent ones merged so that a run carries over into the next unit) and the plain
// bytes the units stand for.
struct compressed_stream {
    struct run {
        std::uint64_t length;
        std::optional<std::int64_t> lcn;
    };
    std::vector<run> runs;
    bytes plain;
    std::uint64_t stored_clusters = 0;

    void add_run(std::uint64_t length, std::optional<std::int64_t> lcn) {
        if (!runs.empty()) {
            run& last = runs.back();
            const bool both_sparse = !lcn && !last.lcn;
            const bool follows = lcn && last.lcn && *last.lcn + static_cast<std::int64_t>(last.length) == *lcn;
            if (both_sparse || follows) {
                last.length += length;
                return;
            }
        }
        runs.push_back({length, lcn});
    }

    // Stored bytes at the volume's next free clusters.
    void store(writer_volume& v, const bytes& data) {
        const std::uint64_t n = (data.size() + cluster - 1) / cluster;
        bytes padded = data;
        padded.resize(n * cluster, std::byte{0});
        v.img.put_cluster(v.next_free, padded);
        add_run(n, static_cast<std::int64_t>(v.next_free));
        v.next_free += n;
        stored_clusters += n;
    }

    // A unit stored whole (no sparse cluster): its bytes are the plain bytes.
    void stored_unit(writer_volume& v, const bytes& data) {
        store(v, data);
        plain.insert(plain.end(), data.begin(), data.end());
    }
    // A unit of LZNT1 chunks in fewer clusters, the rest of the unit sparse.
    void compressed_unit(writer_volume& v, const bytes& unit_plain) {
        const bytes packed = test::lznt1_compress(unit_plain);
        store(v, packed);
        add_run(unit_clusters - (packed.size() + cluster - 1) / cluster, std::nullopt);
        plain.insert(plain.end(), unit_plain.begin(), unit_plain.end());
    }
    void sparse_unit() {
        add_run(unit_clusters, std::nullopt);
        plain.insert(plain.end(), unit, std::byte{0});
    }

    bytes runlist(bool terminate = true) const {
        std::vector<run_spec> specs;
        std::int64_t last = 0;
        for (const run& r : runs) {
            if (!r.lcn) {
                specs.push_back({r.length, std::nullopt});
                continue;
            }
            specs.push_back({r.length, *r.lcn - last});
            last = *r.lcn;
        }
        return test::encode_runlist(specs, terminate);
    }
};

struct counting_sink final : recovery::RecoverySink {
    std::uint64_t steps = 0;
    void step_bar(std::uint64_t n) override { steps += n; }
};

struct result {
    outcome_word outcome = 0;
    bytes data;
    std::uint64_t steps = 0;
};

// Runs one writer call into a fresh output file and reads back what it wrote.
result write_into_file(const std::function<outcome_word(platform::host_file&, recovery::RecoverySink&)>& call) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("ntfs-writer/") + info->test_suite_name() + "/" + info->name();
    const std::filesystem::path dir = test::scratch_dir(name);
    platform::host_file out = platform::create_output_file(platform::host_path::from_host(dir.string()).child("out"));
    EXPECT_TRUE(out.is_open());
    counting_sink sink;
    result r;
    r.outcome = call(out, sink);
    EXPECT_TRUE(out.close());
    const std::string content = test::file_bytes(dir / "out");
    for (char ch : content) r.data.push_back(static_cast<std::byte>(ch));
    r.steps = sink.steps;
    return r;
}

result write_compressed(test::open_ntfs& d, const bytes& runlist, std::uint64_t size, std::uint64_t compressed_size,
                        std::uint32_t u = exponent) {
    return write_into_file([&](platform::host_file& out, recovery::RecoverySink& sink) {
        return recovery::write_compressed(d.nv(), runlist, u, size, compressed_size, out, sink);
    });
}

result write_record(test::open_ntfs& d, std::uint64_t number) {
    std::vector<std::byte> record;
    EXPECT_EQ(recovery::read_file_record(d.nv(), number, record), 0u);
    return write_into_file([&](platform::host_file& out, recovery::RecoverySink& sink) {
        return recovery::write_ntfs_data(d.nv(), record, out, sink);
    });
}

// Equality of two byte strings with the first difference in the message, not a dump.
testing::AssertionResult same_bytes(const bytes& got, const bytes& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::ostringstream m;
    m << "got " << got.size() << " bytes, want " << want.size() << "; first difference at byte " << i;
    return testing::AssertionFailure() << m.str();
}

// ---- Compressed files ----------------------------------------------------------------

TEST(NtfsWriterCompressed, StoredSparseAndCompressedUnitsWithRunsCarriedOver) {
    writer_volume v;
    compressed_stream s;
    s.compressed_unit(v, compressible(unit, 1));
    s.stored_unit(v, junk(unit, 2));              // 16 clusters right behind the first unit's:
    s.compressed_unit(v, compressible(unit, 3));  // one run carried over into this unit
    s.sparse_unit();
    s.compressed_unit(v, compressible(unit, 5));
    ASSERT_LT(s.runs.size(), 8u) << "adjacent runs were merged";
    const std::uint64_t size = 4 * unit + 5000;  // the last unit is cut
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, s.runlist(), size, s.stored_clusters * cluster);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, first(s.plain, size)));
    EXPECT_EQ(r.steps, 4 * (unit / sector_size) + 5000 / sector_size);
}

struct unit_case {
    const char* name;
    std::function<void(writer_volume&, compressed_stream&)> build;
    std::uint64_t size;
};

class NtfsWriterUnit : public testing::TestWithParam<unit_case> {};

TEST_P(NtfsWriterUnit, WritesThePlainBytes) {
    writer_volume v;
    compressed_stream s;
    GetParam().build(v, s);
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, s.runlist(), GetParam().size, s.stored_clusters * cluster);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, first(s.plain, GetParam().size)));
}

INSTANTIATE_TEST_SUITE_P(
    , NtfsWriterUnit,
    testing::Values(
        unit_case{"AllStoredIsWrittenAsRead",
                  [](writer_volume& v, compressed_stream& s) { s.stored_unit(v, junk(unit, 7)); }, unit},
        unit_case{"AllSparseIsZeros", [](writer_volume&, compressed_stream& s) { s.sparse_unit(); }, unit},
        unit_case{"CompressedUnit",
                  [](writer_volume& v, compressed_stream& s) { s.compressed_unit(v, compressible(unit, 8)); }, unit},
        unit_case{"ShortFileInOneUnit",
                  [](writer_volume& v, compressed_stream& s) { s.compressed_unit(v, compressible(unit, 9)); }, 777},
        unit_case{"SparseRunsThenData",
                  [](writer_volume& v, compressed_stream& s) {
                      s.sparse_unit();
                      s.sparse_unit();
                      s.stored_unit(v, junk(unit, 10));
                  },
                  3 * unit - 1}),
    [](const testing::TestParamInfo<unit_case>& info) { return std::string(info.param.name); });

// A run whose offset leaves the LCN where it was counts as sparse: four stored
// clusters, then twelve "at the same place" that are not read.
TEST(NtfsWriterCompressed, RunThatLeavesTheLcnUnchangedIsSparse) {
    writer_volume v;
    const bytes plain = compressible(unit, 11);
    const bytes packed = test::lznt1_compress(plain);
    ASSERT_LE(packed.size(), 4 * cluster);
    v.img.put_cluster(300, packed);
    const bytes runlist = test::encode_runlist({{4, 300}, {12, 0}});
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, runlist, unit, unit);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, plain));
}

// The unit overflows: four compressed chunks fill it, then a stored chunk follows.
bytes overflowing_unit() {
    bytes chunks = test::lznt1_compress(compressible(unit, 12), test::lznt1_mode::compressed_only, false);
    const bytes raw = test::lznt1_raw_chunk(false, junk(4096, 13));
    chunks.insert(chunks.end(), raw.begin(), raw.end());
    return chunks;
}

TEST(NtfsWriterCompressed, UnitLongerThanItsSizeGivesBit39) {
    writer_volume v;
    compressed_stream s;
    const bytes chunks = overflowing_unit();
    ASSERT_LT(chunks.size(), unit - cluster);
    s.store(v, chunks);
    s.add_run(unit_clusters - (chunks.size() + cluster - 1) / cluster, std::nullopt);
    s.sparse_unit();
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, s.runlist(), 2 * unit, s.stored_clusters * cluster);
    EXPECT_EQ(r.outcome, recovery::outcome_compression_error_39);
    EXPECT_TRUE(r.data.empty());
}

TEST(NtfsWriterCompressed, LastUnitStopsDecompressingAtTheFileSize) {
    writer_volume v;
    compressed_stream s;
    s.sparse_unit();
    const bytes chunks = overflowing_unit();
    s.store(v, chunks);
    s.add_run(unit_clusters - (chunks.size() + cluster - 1) / cluster, std::nullopt);
    auto d = v.open();
    ASSERT_TRUE(d);
    // The four compressed chunks cover the file: the stored chunk behind them is not read.
    const std::uint64_t size = 2 * unit - 100;
    const result r = write_compressed(*d, s.runlist(), size, s.stored_clusters * cluster);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, first(cat({bytes(unit, std::byte{0}), compressible(unit, 12)}), size)));
}

TEST(NtfsWriterCompressed, ExponentAbove7GivesBit33BeforeAnyRead) {
    writer_volume v;
    compressed_stream s;
    s.compressed_unit(v, compressible(unit, 14));
    auto d = v.open();
    ASSERT_TRUE(d);
    // From here on every read of the volume fails.
    d->app.host.find('E')->memory->replace({});
    const bytes runlist = s.runlist();
    const result refused = write_compressed(*d, runlist, unit, unit, 8);
    EXPECT_EQ(refused.outcome, recovery::outcome_compression_error_33);
    EXPECT_TRUE(refused.data.empty());
    const result tried = write_compressed(*d, runlist, unit, unit, 4);
    EXPECT_EQ(tried.outcome, recovery::outcome_ntfs_read_failed) << "a read would have shown";
}

TEST(NtfsWriterCompressed, Exponent7IsAccepted) {
    writer_volume v;
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, test::encode_runlist({{128, std::nullopt}}), 1000, 0, 7);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, bytes(1000, std::byte{0})));
}

// The compressed-size check counts the clusters of the part being read at 512 bytes
// and the bytes read before at their cluster size: a stored unit (16 KiB read), then
// a compressed one of two clusters.
TEST(NtfsWriterCompressed, ClustersBeyondTheCompressedSizeGiveBit34) {
    writer_volume v;
    compressed_stream s;
    s.stored_unit(v, junk(unit, 15));
    s.compressed_unit(v, compressible(unit, 16));
    ASSERT_EQ(s.stored_clusters, unit_clusters + 2);
    auto d = v.open();
    ASSERT_TRUE(d);
    const std::uint64_t limit = unit + 2 * 512;
    const result enough = write_compressed(*d, s.runlist(), 2 * unit, limit);
    EXPECT_EQ(enough.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(enough.data, s.plain));

    const result beyond = write_compressed(*d, s.runlist(), 2 * unit, limit - 1);
    EXPECT_EQ(beyond.outcome, recovery::outcome_compression_corrupt);
    EXPECT_TRUE(same_bytes(beyond.data, first(s.plain, unit))) << "the first unit stays written";
}

struct early_end_case {
    const char* name;
    std::function<void(writer_volume&, compressed_stream&)> second_unit;
    outcome_word outcome;
};

class NtfsWriterCompressedEnd : public testing::TestWithParam<early_end_case> {};

TEST_P(NtfsWriterCompressedEnd, KeepsTheUnitsWrittenBefore) {
    writer_volume v;
    compressed_stream s;
    s.compressed_unit(v, compressible(unit, 17));
    const bytes first_unit = s.plain;
    GetParam().second_unit(v, s);
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, s.runlist(), 3 * unit, 64 * unit);
    EXPECT_EQ(r.outcome, GetParam().outcome);
    EXPECT_TRUE(same_bytes(r.data, first_unit));
}

INSTANTIATE_TEST_SUITE_P(
    , NtfsWriterCompressedEnd,
    testing::Values(early_end_case{"RunlistEndsInsideAUnit",
                                   [](writer_volume& v, compressed_stream& s) {
                                       s.store(v, junk(5 * cluster, 18));  // 5 of 16 clusters, then the end
                                   },
                                   recovery::outcome_corrupt_runlist},
                    early_end_case{"RunlistEndsBetweenUnits", [](writer_volume&, compressed_stream&) {},
                                   recovery::outcome_corrupt_runlist},
                    early_end_case{"ReadFails",
                                   [](writer_volume&, compressed_stream& s) {
                                       s.add_run(3, far_lcn);
                                       s.add_run(13, std::nullopt);
                                   },
                                   recovery::outcome_ntfs_read_failed}),
    [](const testing::TestParamInfo<early_end_case>& info) { return std::string(info.param.name); });

// A unit whose chunks produce nothing (a zero header up front) adds nothing to the
// file, and the next unit follows.
TEST(NtfsWriterCompressed, EmptyUnitOutputIsFollowedByTheNextUnit) {
    writer_volume v;
    compressed_stream s;
    s.store(v, bytes(cluster, std::byte{0}));
    s.add_run(unit_clusters - 1, std::nullopt);
    const bytes second = compressible(unit, 19);
    s.compressed_unit(v, second);
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, s.runlist(), unit, s.stored_clusters * cluster);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, second));
}

// A run of no clusters adds nothing to the unit; gathering goes on with the next run.
TEST(NtfsWriterCompressed, ZeroLengthRunIsPassedOver) {
    writer_volume v;
    const bytes plain = compressible(unit, 21);
    const bytes packed = test::lznt1_compress(plain);
    ASSERT_LE(packed.size(), 2 * cluster);
    v.img.put_cluster(300, packed);
    const bytes runlist = test::encode_runlist({{1, 300}, {0, 50}, {1, -49}, {14, std::nullopt}});
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_compressed(*d, runlist, unit, unit);
    EXPECT_EQ(r.outcome, recovery::outcome_written);
    EXPECT_TRUE(same_bytes(r.data, plain));
}

// ---- Records: resident data, uncompressed runlists, the compressed flag ----------------

bytes data_value(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>(i * 5 + 3);
    return b;
}

test::non_resident_attribute data_attribute(std::vector<run_spec> runs, std::uint64_t initialized,
                                            std::uint64_t data_size = 0) {
    test::non_resident_attribute a;
    a.runlist = test::encode_runlist(runs);
    const std::uint64_t clusters = (std::max(initialized, data_size) + cluster - 1) / cluster;
    a.last_vcn = clusters ? clusters - 1 : 0;
    a.allocated_size = clusters * cluster;
    a.data_size = std::max(initialized, data_size);
    a.initialized_size = initialized;
    return a;
}

bytes sector_of_cluster(std::uint64_t lcn, std::uint64_t k = 0) {
    return sector_content(lcn * sectors_per_cluster + k);
}

// One compressed unit at cluster 400 of a volume: the bytes of its two stored clusters.
bytes packed_unit() {
    bytes packed = test::lznt1_compress(compressible(unit, 20));
    packed.resize(2 * cluster, std::byte{0});
    return packed;
}

struct record_case {
    const char* name;
    std::vector<bytes> attributes;
    outcome_word outcome;
    bytes expected;
};

class NtfsWriterRecord : public testing::TestWithParam<record_case> {};

TEST_P(NtfsWriterRecord, WritesTheData) {
    const record_case& c = GetParam();
    writer_volume v;
    ASSERT_LE(test::lznt1_compress(compressible(unit, 20)).size(), 2 * cluster);
    v.img.put_cluster(400, packed_unit());  // for the cases with the compressed flag
    const std::uint64_t number = v.add(c.attributes);
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_record(*d, number);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_TRUE(same_bytes(r.data, c.expected));
}

bytes raw_runlist_attribute(bytes runlist, std::uint64_t initialized) {
    test::non_resident_attribute a = data_attribute({}, initialized);
    a.runlist = std::move(runlist);
    return a.build();
}

bytes with_flags(test::non_resident_attribute a, std::uint16_t flags, std::uint16_t unit_exponent,
                 std::uint64_t compressed_size) {
    a.flags = flags;
    a.compression_unit = unit_exponent;
    a.compressed_size = compressed_size;
    return a.build();
}

INSTANTIATE_TEST_SUITE_P(
    , NtfsWriterRecord,
    testing::Values(
        record_case{
            "Resident", {test::resident_attribute(0x80, data_value(700))}, recovery::outcome_written, data_value(700)},
        record_case{"ResidentEmpty", {test::resident_attribute(0x80, {})}, recovery::outcome_written, {}},
        record_case{"WholeSectorThenPartOfTheNext",
                    {data_attribute({{1, 200}}, 1000).build()},
                    recovery::outcome_written,
                    cat({sector_of_cluster(200), first(sector_of_cluster(200, 1), 488)})},
        // The next run is malformed: the file is complete before it is decoded.
        record_case{"EndsExactlyAtARunsEnd",
                    {raw_runlist_attribute(cat({test::encode_runlist({{1, 200}}, false), {std::byte{0x09}}}), 1024)},
                    recovery::outcome_written,
                    sectors(400, 2)},
        record_case{"FragmentsBackwards",
                    {data_attribute({{2, 300}, {1, -100}}, 3 * cluster - 1).build()},
                    recovery::outcome_written,
                    cat({sectors(600, 4), sector_of_cluster(200), first(sector_of_cluster(200, 1), 511)})},
        record_case{"HoleIsZeros",
                    {data_attribute({{1, 200}, {2, std::nullopt}, {1, 50}}, 4 * cluster).build()},
                    recovery::outcome_written,
                    cat({sectors(400, 2), bytes(2 * cluster, std::byte{0}), sectors(500, 2)})},
        record_case{"HoleAtTheEndCutAtTheSize",
                    {data_attribute({{1, 200}, {2, std::nullopt}}, cluster + 700).build()},
                    recovery::outcome_written,
                    cat({sectors(400, 2), bytes(700, std::byte{0})})},
        record_case{"InitializedSizeNotDataSize",
                    {data_attribute({{4, 200}}, 1500, 4 * cluster).build()},
                    recovery::outcome_written,
                    first(sectors(400, 3), 1500)},
        record_case{"NothingInitialized", {raw_runlist_attribute({std::byte{0x09}}, 0)}, recovery::outcome_written, {}},
        record_case{"RunlistEndsEarly",
                    {data_attribute({{1, 200}}, 3000).build()},
                    recovery::outcome_corrupt_runlist,
                    sectors(400, 2)},
        record_case{
            "MalformedRunAfterData",
            {raw_runlist_attribute(cat({test::encode_runlist({{1, 200}}, false), {std::byte{0x91}, std::byte{1}}}),
                                   3000)},
            recovery::outcome_corrupt_runlist,
            sectors(400, 2)},
        // Run lengths whose sector count wraps 64 bits (2^63 + 1 clusters of two
        // sectors read as one cluster): corrupt, not a short run followed by the next.
        record_case{"RunLengthOverflowsTheSectorCount",
                    {data_attribute({{(std::uint64_t{1} << 63) + 1, 200}, {1, 100}}, 2 * cluster).build()},
                    recovery::outcome_corrupt_runlist,
                    {}},
        record_case{
            "HoleLengthOverflowsTheSectorCount",
            {data_attribute({{1, 200}, {(std::uint64_t{1} << 63) + 1, std::nullopt}, {1, 100}}, 3 * cluster).build()},
            recovery::outcome_corrupt_runlist,
            sectors(400, 2)},
        // A run outside the volume (clusters 0 .. 4095) is corrupt: it is not read, and
        // what came before stays written.
        record_case{"RunFarPastTheVolume",
                    {data_attribute({{1, 200}, {1, far_lcn}}, 4 * cluster).build()},
                    recovery::outcome_corrupt_runlist,
                    sectors(400, 2)},
        record_case{"RunReachingPastTheVolumeEnd",
                    {data_attribute({{70, 4030}}, 70 * cluster).build()},
                    recovery::outcome_corrupt_runlist,
                    {}},
        record_case{"RunEndingAtTheVolumeEnd",
                    {data_attribute({{66, 4030}}, 66 * cluster).build()},
                    recovery::outcome_written,
                    sectors(8060, 132)},
        // Only the clusters the size needs must lie on the volume.
        record_case{"TailBeyondTheSizePastTheVolumeEnd",
                    {data_attribute({{70, 4030}}, 66 * cluster).build()},
                    recovery::outcome_written,
                    sectors(8060, 132)},
        // Long runs are read in chunks; the last one ends at the file size.
        record_case{"RunOfManyChunks",
                    {data_attribute({{100, 200}}, 100 * cluster - 5).build()},
                    recovery::outcome_written,
                    first(sectors(400, 200), 100 * cluster - 5)},
        record_case{"NoData",
                    {test::resident_attribute(0x10, test::standard_info_value(1))},
                    recovery::outcome_no_data_attribute,
                    {}},
        // Compressed (flags exactly 1): the unit is decompressed.
        record_case{"CompressedFlag",
                    {with_flags(data_attribute({{2, 400}, {14, std::nullopt}}, 10000), 0x0001, exponent, 2 * cluster)},
                    recovery::outcome_written,
                    first(compressible(unit, 20), 10000)},
        // Sparse and compressed together is not the compressed path: the stored
        // clusters are written as they are.
        record_case{"SparseAndCompressedFlagsReadPlain",
                    {with_flags(data_attribute({{2, 400}}, 2 * cluster), 0x8001, exponent, 2 * cluster)},
                    recovery::outcome_written,
                    packed_unit()}),
    [](const testing::TestParamInfo<record_case>& info) { return std::string(info.param.name); });

// The source ends inside the volume, in the run's second chunk: the copy holds every
// sector before the first one that cannot be read, no more.
TEST(NtfsWriterRecordRead, ReadFailsInsideAChunk) {
    writer_volume v;
    const std::uint64_t number = v.add({data_attribute({{70, 3000}}, 70 * cluster).build()});
    v.img.image.resize((6000 + 132) * sector_size);
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_record(*d, number);
    EXPECT_EQ(r.outcome, recovery::outcome_ntfs_read_failed);
    EXPECT_TRUE(same_bytes(r.data, sectors(6000, 132)));
}

// The progress bar moves once per whole sector written; the last partial one does not.
TEST(NtfsWriterRecordProgress, OneStepPerWholeSector) {
    for (const auto& [size, steps] : {std::pair<std::uint64_t, std::uint64_t>{3 * cluster - 1, 5},
                                      std::pair<std::uint64_t, std::uint64_t>{3 * cluster, 6}}) {
        SCOPED_TRACE(size);
        writer_volume v;
        const std::uint64_t number = v.add({data_attribute({{2, 300}, {1, -100}}, size).build()});
        auto d = v.open();
        ASSERT_TRUE(d);
        const result r = write_record(*d, number);
        EXPECT_EQ(r.outcome, recovery::outcome_written);
        EXPECT_EQ(r.data.size(), size);
        EXPECT_EQ(r.steps, steps);
    }
}

TEST(NtfsWriterRecordValue, ResidentValuePastTheRecordIsNotRead) {
    writer_volume v;
    bytes a = test::resident_attribute(0x80, data_value(16));
    test::put_u32(a, 16, 2000);  // value length reaching past the record
    const std::uint64_t number = v.add({a});
    auto d = v.open();
    ASSERT_TRUE(d);
    const result r = write_record(*d, number);
    EXPECT_NE(r.outcome & recovery::outcome_written, recovery::outcome_written);
    EXPECT_TRUE(r.data.empty());
}

}  // namespace
}  // namespace kestrova
