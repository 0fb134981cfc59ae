// The notice a list fill shows when evaluating NTFS chances takes a second or more.
#include "ntfs/cluster_bitmap.hpp"
#include "ntfs_builder.hpp"
#include "recovery/ntfs_chances.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using namespace std::chrono_literals;

constexpr std::uint64_t cluster = 4096;

struct notice_recorder : ScanUi {
    std::vector<std::string> opened;
    int closed = 0;
    void open_notice(std::string_view text) override { opened.emplace_back(text); }
    void close_notice() override { ++closed; }
};

// MFT in clusters 4-11, $Bitmap (record 6) in cluster 300, file record 16 with 400
// clusters at 1000, none of them marked in use.
std::unique_ptr<test::open_ntfs> open_volume() {
    test::ntfs_boot b;
    b.total_sectors = 16384;
    test::ntfs_image img(b, 16384 * 512);
    auto put = [&](std::uint64_t n, std::vector<test::run_spec> runs, std::uint64_t clusters) {
        test::non_resident_attribute a;
        a.runlist = test::encode_runlist(runs);
        a.last_vcn = clusters - 1;
        a.allocated_size = a.data_size = a.initialized_size = clusters * cluster;
        test::mft_record r;
        r.attributes.push_back(test::resident_attribute(0x30, test::file_name_value(5, u"f", 1)));
        r.attributes.push_back(a.build());
        img.put(4 * cluster + n * 1024, r.build());
    };
    put(0, {{8, 4}}, 8);
    put(6, {{1, 300}}, 1);
    put(16, {{400, 1000}}, 400);
    auto d = test::open_memory_ntfs(img.image);
    if (!d) return nullptr;
    std::string subcode;
    if (load_mft_layout(d->nv(), subcode) != 0) return nullptr;
    if (prepare_cluster_bitmap(d->nv(), *d->vol->current_drive) != 1) return nullptr;
    return d;
}

CCatalogueRecord file_record() {
    CCatalogueRecord r;
    r.kind = kind_deleted_file;
    r.size = 400 * cluster;
    r.record_sector = 4 * 8 + 16 * 2;  // record 16 of 1024 bytes, 512-byte sectors
    return r;
}

TEST(ChanceNotice, OpensOnceAfterASecondAndClosesWithTheFill) {
    struct Case {
        const char* what;
        std::chrono::milliseconds per_reading;
        bool opened;
    };
    const Case cases[] = {
        {"a fast fill", 0ms, false},
        {"a fill that takes seconds", 150ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = open_volume();
        ASSERT_TRUE(d);
        notice_recorder ui;
        const auto start = std::chrono::steady_clock::now();
        int readings = 0;
        std::string chance;
        {
            recovery::ChanceEvaluation eval(ui, [&] { return start + c.per_reading * readings++; });
            chance = recovery::ntfs_chance_text(d->nv(), file_record(), eval);
            EXPECT_EQ(ui.closed, 0);
        }
        EXPECT_EQ(chance, "good");
        // 400 clusters tested one by one: a reading at k = 0, 50, ..., 350 until it opens.
        if (c.opened) {
            ASSERT_EQ(ui.opened.size(), 1u);
            EXPECT_EQ(ui.opened[0], "Evaluating recovery chances...");
            EXPECT_EQ(ui.closed, 1);
            EXPECT_EQ(readings, 1 + 7);  // the start, then readings until 7 x 150 ms >= 1 s
        } else {
            EXPECT_TRUE(ui.opened.empty());
            EXPECT_EQ(ui.closed, 0);
            EXPECT_EQ(readings, 1 + 8);
        }
    }
}

}  // namespace
}  // namespace kestrova
