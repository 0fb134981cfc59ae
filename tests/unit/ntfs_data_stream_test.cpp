// Gathered streams: the runs of several extents are re-encoded as one runlist that
// decode_run reads back run for run (sparse runs, LCNs that go back, repeat or jump
// far, lengths of every width); stream rows are named "file:stream" in the catalogue
// and "file_stream" on the destination.
#include "ntfs/data_stream.hpp"
#include "ntfs/runlist.hpp"
#include "recovery/output_names.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace kestrova {
namespace {

TEST(EncodeRunlist, DecodesBackRunForRun) {
    const std::vector<decoded_run> runs = {
        {8, 0x34, false},
        {1, 0x24, false},          // back by 16
        {0x100, 0x24, false},      // the same LCN again: an offset of 0, not sparse
        {16, 0, true},             // sparse
        {0x12345, 0x8024, false},  // forward by 0x8000: its top bit needs a third byte
        {1, 0x10, false},          // far back
        {0xFFFFFFFFFFull, 0x123456789ABCll, false},
        {3, 0x123456789ABCll - 0x80, false},  // back by exactly 128: one signed byte is not enough
    };
    const std::vector<std::byte> encoded = encode_runlist(runs);
    run_cursor c(encoded);
    for (const decoded_run& want : runs) {
        const int rc = decode_run(c);
        ASSERT_EQ(rc, want.sparse ? run_sparse : run_decoded);
        EXPECT_EQ(c.length, want.length);
        if (!want.sparse) {
            EXPECT_EQ(c.lcn, want.lcn);
        }
    }
    EXPECT_EQ(decode_run(c), run_end);
    EXPECT_EQ(c.remaining(), 0u);
}

TEST(EncodeRunlist, NoRunsIsTheEndAlone) {
    EXPECT_EQ(encode_runlist({}), std::vector<std::byte>{std::byte{0}});
}

struct stream_name_case {
    const char* name;
    std::uint8_t stream_length;
    const char* stream;
    const char* written;
};

TEST(StreamRows, NamedInTheCatalogueAndOnTheDestination) {
    const stream_name_case cases[] = {
        {"mult1.dat:ADS", 3, "ADS", "mult1.dat_ADS"},
        {"mult1.dat", 0, "", "mult1.dat"},
        // A name with a colon of its own (POSIX names may have one): only the stream's
        // separator changes.
        {"a:b.txt:s", 1, "s", "a:b.txt_s"},
        // A length that does not fit the name names no stream.
        {"x", 5, "", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCatalogueRecord r;
        r.name = c.name;
        r.stream_name_length = c.stream_length;
        EXPECT_EQ(stream_name(r), c.stream);
        EXPECT_EQ(recovery::output_record(r).name, c.written);
    }
    CCatalogueRecord wide;
    wide.name = "___.txt:_";
    wide.stream_name_length = 1;
    wide.unicode_name = std::u16string(u"日本語.txt:α");
    EXPECT_EQ(std::u16string(recovery::output_record(wide).unicode_name.view()), u"日本語.txt_α");
}

}  // namespace
}  // namespace kestrova
